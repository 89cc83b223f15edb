/*
 * Tracks gestures as plain lists of ids searched one by one. A round is StartRound, then Tell for
 * each followed source; once End answers true the caller ends what TakeOpenSources hands over.
 */
#include "vst3/GestureSet.h"

#include <algorithm>
#include <utility>

namespace Norvak {
namespace WrapperLib {

namespace {

bool Holds(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

bool GestureSet::End(uint32_t id)
{
    const auto open = std::find(open_.begin(), open_.end(), id);
    if (open == open_.end()) return false;
    // Erases a single entry: with 7 held twice, the first End(7) answers false and the second
    // true.
    open_.erase(open);
    return open_.empty();
}

void GestureSet::Followed(uint32_t id, bool byHostProgram)
{
    const auto marked = std::find(byProgram_.begin(), byProgram_.end(), id);
    if (byHostProgram && marked == byProgram_.end())
        byProgram_.push_back(id);
    else if (!byHostProgram && marked != byProgram_.end())
        byProgram_.erase(marked); // a change of the user's since
}

void GestureSet::StartRound()
{
    // Marks made from here on wait for the next round.
    roundByProgram_ = std::exchange(byProgram_, {});
}

GestureSet::Wrap GestureSet::Tell(uint32_t id)
{
    if (Holds(roundByProgram_, id)) return Wrap::kNone;
    if (Holds(sources_, id)) return Wrap::kInside;
    if (open_.empty()) return Wrap::kShort;
    sources_.push_back(id);
    return Wrap::kOpen;
}

std::vector<uint32_t> GestureSet::TakeOpenSources()
{
    return std::exchange(sources_, {});
}

} // namespace WrapperLib
} // namespace Norvak
