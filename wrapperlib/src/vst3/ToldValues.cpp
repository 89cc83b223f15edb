#include "vst3/ToldValues.h"

#include <algorithm>
#include <iterator>

namespace Norvak {
namespace WrapperLib {

std::chrono::steady_clock::time_point ToldValues::ForgetExpired()
{
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    std::erase_if(values_, [now](const Value& v) { return now - v.when > kLife; });
    return now;
}

void ToldValues::Told(uint32_t id, double value)
{
    const auto now = ForgetExpired();
    const auto mine = [id](const Value& v) { return v.id == id; };
    if (static_cast<size_t>(std::count_if(values_.begin(), values_.end(), mine)) >= kKept)
        values_.erase(std::find_if(values_.begin(), values_.end(), mine));
    values_.push_back({id, value, now});
}

ToldValues::Back ToldValues::CameBack(uint32_t id, const std::function<bool(double told)>& isCopy)
{
    ForgetExpired();
    const auto mine = [id](const Value& v) { return v.id == id; };
    const auto match = std::find_if(values_.begin(), values_.end(),
        [&](const Value& v) { return v.id == id && isCopy(v.value); });
    if (match == values_.end()) return Back::kNotTold;
    const bool newer = std::any_of(std::next(match), values_.end(), mine);
    const auto end = std::next(match);
    values_.erase(std::remove_if(values_.begin(), end, mine), end);
    return newer ? Back::kOlder : Back::kLatest;
}

void ToldValues::Forget(uint32_t id)
{
    std::erase_if(values_, [id](const Value& v) { return v.id == id; });
}
} // namespace WrapperLib
} // namespace Norvak
