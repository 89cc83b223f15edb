#include "vst3/VstParam.h"

#include <utf8.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace Norvak {
namespace WrapperLib {

using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;

namespace {

constexpr size_t kMaxUnits = 127;

size_t Length16(const TChar* text)
{
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// int(x) for a double of any size: values beyond the int range saturate.
long long TruncateToInteger(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 9.0e18) return static_cast<long long>(9.0e18);
    if (x <= -9.0e18) return static_cast<long long>(-9.0e18);
    return static_cast<long long>(x);
}

} // namespace

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::u16string out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

std::string Utf16ToUtf8(const TChar* text)
{
    std::string out;
    if (!text) return out;
    const auto* begin = reinterpret_cast<const char16_t*>(text);
    const auto* end = begin + Length16(text);
    try {
        utf8::utf16to8(begin, end, std::back_inserter(out));
    } catch (const utf8::exception&) {
        out.clear(); // an unpaired surrogate: no text
    }
    return out;
}

void CopyToString128(const std::u16string& text, String128 out)
{
    std::memset(out, 0, sizeof(String128));
    const size_t n = text.size() < kMaxUnits ? text.size() : kMaxUnits;
    std::memcpy(out, text.data(), n * sizeof(TChar));
}

// ---- HostParameter ----

HostParameter::HostParameter(const Steinberg::Vst::ParameterInfo& info) : info(info) {}

bool HostParameter::setNormalized(Steinberg::Vst::ParamValue v)
{
    if (v > 1.0)
        v = 1.0;
    else if (v < 0.0)
        v = 0.0;
    if (v == valueNormalized.load(std::memory_order_acquire)) return false;
    valueNormalized.store(v, std::memory_order_release);
    NoteParamValueChanged();
    changed();
    return true;
}

void HostParameter::changed()
{
    ++changes;
    if (onChanged) onChanged(*this);
}

// ---- VstParam ----

namespace {

Steinberg::Vst::ParameterInfo MakeInfo(uint32_t id, const std::string& displayName, const std::string& unitText,
    float defaultValue, uint32_t flags, size_t itemCount, int32_t unitId)
{
    Steinberg::Vst::ParameterInfo info{};
    info.id = id;
    CopyToString128(Utf8ToUtf16(displayName), info.title);
    CopyToString128(Utf8ToUtf16(unitText), info.units);
    info.stepCount = itemCount > 1 ? static_cast<int32_t>(itemCount - 1) : 0;
    info.defaultNormalizedValue = defaultValue;
    info.unitId = unitId;
    info.flags = static_cast<int32_t>(flags);
    return info;
}

} // namespace

VstParam::VstParam(uint32_t id, bool discrete, const std::string& displayName, const std::string& unitText,
    float defaultValue, uint32_t vst3Flags, const std::vector<std::string>& itemTexts, int32_t vst3UnitId,
    const MappingTools::Mapping& mapping)
    : HostParameter(MakeInfo(id, displayName, unitText, defaultValue, vst3Flags, itemTexts.size(), vst3UnitId)),
      BaseParameter(id, displayName, discrete, itemTexts, unitText, defaultValue),
      mapping(mapping)
{
    setNormalized(defaultValue);
    CopyToString128(Utf8ToUtf16(displayName), info.shortTitle);
}

const ParamValue* VstParam::GetValue()
{
    value_.SetFloat(static_cast<float>(CurrentNormalized()));
    return &value_;
}

Steinberg::Vst::ParamValue VstParam::CurrentNormalized() const noexcept
{
    if (held.load(std::memory_order_acquire)) return heldValue.load(std::memory_order_acquire);
    return valueNormalized.load(std::memory_order_acquire);
}

void VstParam::HoldHostValue(Steinberg::Vst::ParamValue v) noexcept
{
    heldValue.store(v, std::memory_order_release);
    held.store(true, std::memory_order_release);
    NoteParamValueChanged();
}

bool VstParam::TakeHostValue(Steinberg::Vst::ParamValue& v) noexcept
{
    if (!held.exchange(false, std::memory_order_acq_rel)) return false;
    v = heldValue.load(std::memory_order_acquire);
    return true;
}

void VstParam::SetValue(const ParamValue& value, uint32_t origin)
{
    const float v = value.IsFloat() ? value.GetFloat() : 0.0f;
    if (origin == 0 || origin == 1) {
        valueNormalized.store(v, std::memory_order_release);
        NoteParamValueChanged();
    } else
        setNormalized(v);
}

void VstParam::SetName(const std::string& name)
{
    BaseParameter::SetName(name);
    const std::u16string title = Utf8ToUtf16(name);
    CopyToString128(title, info.title);
    CopyToString128(title, info.shortTitle);
}

Steinberg::Vst::ParamValue VstParam::toPlain(Steinberg::Vst::ParamValue normalized) const
{
    if (!IsDiscrete()) return mapping.NormalizedToPlain(static_cast<float>(normalized));
    const auto n = static_cast<long long>(ItemTexts().size());
    if (n <= 0) return 0.0;
    long long index = TruncateToInteger(static_cast<double>(n) * normalized);
    if (index > n - 1) index = n - 1;
    if (index < 1) index = 0;
    return static_cast<double>(index);
}

Steinberg::Vst::ParamValue VstParam::toNormalized(Steinberg::Vst::ParamValue plain) const
{
    if (!IsDiscrete()) return mapping.PlainToNormalized(static_cast<float>(plain));
    const auto d = static_cast<long long>(ItemTexts().size()) - 1;
    if (d <= 0) return 0.0;
    return static_cast<double>(TruncateToInteger(plain)) / static_cast<double>(d);
}

void VstParam::toString(Steinberg::Vst::ParamValue normalized, String128 string) const
{
    std::memset(string, 0, sizeof(String128));
    const double plain = toPlain(normalized);
    std::string text;
    if (IsDiscrete()) {
        const long long index = TruncateToInteger(plain);
        if (index >= 0 && static_cast<size_t>(index) < ItemTexts().size())
            text = ItemTexts()[static_cast<size_t>(index)];
        else
            text = std::to_string(index); // no items: the plain value
    } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*lf", 4, plain);
        text = buffer;
    }
    CopyToString128(Utf8ToUtf16(text), string);
}

bool VstParam::fromString(const TChar* string, Steinberg::Vst::ParamValue& normalized) const
{
    if (!string) return false;
    const size_t units = Length16(string);
    if (!IsDiscrete()) {
        const std::string text = Utf16ToUtf8(string);
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || errno == ERANGE || std::isnan(number)) return false;
        normalized = toNormalized(number);
        return true;
    }
    if (units == 0) return false;
    const std::vector<std::string>& items = ItemTexts();
    const size_t stepCount = static_cast<size_t>(info.stepCount);
    for (size_t i = 0; i <= stepCount && i < items.size(); ++i) {
        const std::string& item = items[i];
        if (item.size() != units) continue;
        bool same = true;
        for (size_t k = 0; k < units && same; ++k)
            same = string[k] == static_cast<TChar>(static_cast<signed char>(item[k]));
        if (same) {
            normalized = toNormalized(static_cast<double>(i));
            return true;
        }
    }
    // Not an item text: an item number, read as a decimal integer.
    std::string digits;
    for (size_t k = 0; k < units && k < kMaxUnits; ++k) {
        if (string[k] > 0x7F) return false;
        digits.push_back(static_cast<char>(string[k]));
    }
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(digits.c_str(), &end, 10);
    if (end == digits.c_str() || errno == ERANGE) return false;
    if (number < 0 || number > static_cast<long long>(stepCount)) return false;
    normalized = toNormalized(static_cast<double>(number));
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
