/*
 * Moves parameter values between presets and the plug-in's parameters. SetSelection or a Prepare
 * method first fixes which storage flags count, and for writes the origin; GetParameterIds then
 * lists the matching ids, and ApplyParameter or FillParameter handles one id at a time. The two
 * mirror each other: a default left out by FillParameter is written back by ApplyParameter when it
 * finds no entry. Selection and origin persist between transfers, so each transfer must set what
 * it needs.
 */
#include "Params/PresetParamWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"

namespace Norvak {
namespace WrapperLib {

namespace {

// Three integers: one, then twice a skipped character and another ("2.0.0.1183" reads
// 2, 0, 0). Missing components read as 0.
void ReadVersion(const std::string& text, long (&out)[3])
{
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // A text that has ended must not be stepped over, or the pointer would pass its
            // terminator: "3" gives 3, 0, 0.
            if (*p == '\0') {
                out[i] = 0;
                continue;
            }
            ++p;
        }
        char* end = nullptr;
        // Without digits strtol yields 0 and leaves the pointer in place, so "2..5" reads 2, 0, 5.
        out[i] = std::strtol(p, &end, 10);
        p = end;
    }
}

} // namespace

PresetParamWrapper::PresetParamWrapper(JuceNorvakLib::IPresetManager& owner, IParametersModifier& modifier)
    : IPresetParamWrapper(owner), modifier_(modifier)
{
}

void PresetParamWrapper::SetSelection(std::initializer_list<StorageFlag> flags)
{
    selection_ = 0;
    // A flag is a bit position, so several flags add up to one mask.
    for (StorageFlag f : flags)
        selection_ |= 1u << f;
}

void PresetParamWrapper::PrepareStateTransfer()
{
    SetSelection({kSavedInState});
    // Only writes use the origin; gathering values does not look at it.
    origin_ = 1;
}

void PresetParamWrapper::PrepareLoad(const JuceNorvakLib::PresetData&, int32_t)
{
    SetSelection({kSavedInPreset});
    origin_ = 4;
}

void PresetParamWrapper::PrepareSave()
{
    SetSelection({kSavedInPreset});
    origin_ = 4;
}

bool PresetParamWrapper::IsVersionBefore(const std::string& a, const std::string& b)
{
    long x[3], y[3];
    ReadVersion(a, x);
    ReadVersion(b, y);
    // Strict and numeric: "1.9.0" is before "1.10.0", and equal versions are not before each
    // other. A fourth component is ignored.
    return std::lexicographical_compare(x, x + 3, y, y + 3);
}

std::vector<uint32_t> PresetParamWrapper::GetParameterIds(int32_t slot)
{
    std::vector<uint32_t> ids;
    // An empty selection must stop here: with a mask of 0 the test below would be true for every
    // parameter.
    if (selection_ == 0 || slot < 0 || static_cast<uint32_t>(slot) >= kSlotCount)
        return ids;
    const InstrumentParamDescProxy& proxy = modifier_.Proxy();
    const uint32_t first = static_cast<uint32_t>(slot);
    // Slot 0 stands for the whole plug-in and covers all slots; any other slot covers just itself.
    const uint32_t last = slot == 0 ? kSlotCount - 1 : first;
    for (uint32_t s = first; s <= last; ++s) {
        const InstrumentParamDesc* desc = proxy.FindSlotDesc(s);
        if (!desc)
            continue;
        // All selected flags must be present, not just one of them.
        const auto selected = [&](const ParamDescriptor& d) { return (d.mStorageFlags & selection_) == selection_; };
        // An id is the slot times kParamsPerSlot plus the index, so index 7 of slot 2 is 2 *
        // kParamsPerSlot + 7. Internal ids also carry kInternalParamBit, which keeps them apart
        // from host-visible ones of the same index.
        for (uint32_t i = 0; i < desc->mInternalParamDescriptors.size(); ++i)
            if (selected(desc->mInternalParamDescriptors[i]))
                ids.push_back((s * kParamsPerSlot + i) | kInternalParamBit);
        for (uint32_t i = 0; i < desc->mVstParamDescriptors.size(); ++i)
            if (selected(desc->mVstParamDescriptors[i]))
                ids.push_back(s * kParamsPerSlot + i);
    }
    return ids;
}

std::string PresetParamWrapper::GetParameterName(uint32_t id)
{
    return modifier_.Proxy().GetDescriptor(id).mName;
}

uint32_t PresetParamWrapper::GetParameterSingleId(uint32_t id)
{
    return modifier_.Proxy().GetDescriptor(id).mSingleId;
}

std::string PresetParamWrapper::GetInstrumentVersion(int32_t instrumentId)
{
    // The running instrument answers with a fixed text; others answer from their description, or
    // with an empty text when there is none. The sign check keeps a negative id from turning into
    // a large unsigned one.
    if (instrumentId >= 0 && static_cast<unsigned>(instrumentId) == JuceNorvakLib::GetCurrentInstrumentIndex())
        return "2.0.0.1183";
    const InstrumentParamDesc* desc = modifier_.Proxy().GetInstrumentParamDescAt(instrumentId);
    return desc ? desc->GetVersionText() : std::string();
}

void PresetParamWrapper::WriteDefault(uint32_t id, const ParamDescriptor& d)
{
    // With kOptimizeLoad, a float already at its default is not written again.
    if (d.mData.IsFloat() && d.HasStorageFlag(kOptimizeLoad) && modifier_.GetParamValueAsFloat(id) == d.mData.GetFloat())
        return;
    if (IsInternalParamId(id)) {
        const void* bytes = nullptr;
        uint64_t size = 0;
        d.mData.GetData(bytes, size);
        modifier_.SetInternalValue(id, size, bytes, origin_);
    } else {
        modifier_.SetVstValue(id, d.mData.GetFloat(), origin_);
    }
}

bool PresetParamWrapper::TranslateItem(const JuceNorvakLib::PresetData& preset, uint32_t slot,
    const ParamDescriptor& d, float& v)
{
    // Child n - 1 was saved with its own instrument version, which decides for slot n. Slot 0, or
    // a slot without a child, uses the preset's version, and a missing version counts as the
    // oldest.
    std::string written = preset.id.instrumentVersion;
    if (slot >= 1 && slot <= preset.children.size())
        written = preset.children[slot - 1].instrumentVersion;
    if (written.empty())
        written = "0.0.0";
    std::string text;
    for (const auto& list : d.mItemListVersions) {
        // Lists newer than the preset are skipped. Each later match replaces the text, so the last
        // list that qualifies decides, which relies on the lists running from old to new.
        if (IsVersionBefore(written, list.version) || list.itemTexts.empty())
            continue;
        const auto count = static_cast<int64_t>(list.itemTexts.size());
        // With 4 items, 0.5 gives item 2, while 1.0 gives 4 and is held to the last item, 3.
        int64_t i = std::min(static_cast<int64_t>(static_cast<float>(count) * v), count - 1);
        text = list.itemTexts[static_cast<std::size_t>(std::max<int64_t>(i, 0))];
    }
    // The caller must have checked that there is at least one list, as back() needs one.
    const auto& current = d.mItemListVersions.back().itemTexts;
    bool found = false;
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (current[index] != text)
            continue;
        found = true;
        // The item's present position becomes a value again: index 3 among 5 texts gives 3 / 4 =
        // 0.75. A single text gives 0, which avoids dividing by zero.
        v = d.mItemTexts.size() > 1 ? static_cast<float>(index) / static_cast<float>(d.mItemTexts.size() - 1) : 0.0f;
    }
    if (!found)
        CLog::Log("preset", CLog::eError, "This preset [", preset.id.name, "] Had value [", text, "] for parameter [",
            d.mName, "] which does not exist anymore.");
    return found;
}

void PresetParamWrapper::ApplyParameter(const JuceNorvakLib::PresetData& preset, uint32_t id)
{
    const InstrumentParamDescProxy& proxy = modifier_.Proxy();
    uint32_t slot = 0;
    if (!proxy.GetSlotIdFromParamId(id, slot))
        return;
    const ParamDescriptor& d = proxy.GetDescriptor(id);
    const std::string key = SlotQualifiedName(slot, d.mName);

    if (d.mData.IsFloat()) {
        const auto found = preset.values.find(key);
        if (found == preset.values.end()) {
            // The name exists but as data, so the parameter has changed its kind since the preset
            // was saved. It keeps its present value, not the default.
            if (preset.dataValues.count(key) != 0) {
                CLog::Log("preset", CLog::eNotice, "This preset [", preset.id.ToString(),
                    "] is deprecated. [Vst/Internal map has been changed to Float/Data]");
                return;
            }
            // Absent from the preset means default; leaving it alone would let the previous
            // preset's value live on.
            WriteDefault(id, d);
            return;
        }
        float v = found->second;
        if (!std::isfinite(v)) {
            CLog::Log("preset", CLog::eError, "Refused value ", v, " for parameter ", key, " in preset: ",
                preset.id.name, ", in bank: ", preset.id.pack, "; the parameter keeps its value");
            return;
        }
        if (d.HasStorageFlag(kResetOnLoad))
            v = d.mResetValue;
        // An item that no longer exists leaves the parameter as it is.
        if (d.mDiscrete && !d.mItemListVersions.empty() && !TranslateItem(preset, slot, d, v))
            return;
        // Host-visible values are held to 0..1; internal ones may have any finite value.
        if (!IsInternalParamId(id))
            v = std::clamp(v, 0.0f, 1.0f);
        // Compared after all adjustments, so what is tested is the value that would be written.
        if (d.HasStorageFlag(kOptimizeLoad) && modifier_.GetParamValueAsFloat(id) == v)
            return;
        if (IsInternalParamId(id))
            modifier_.SetInternalValue(id, sizeof v, &v, origin_);
        else
            modifier_.SetVstValue(id, v, origin_);
        return;
    }

    const auto found = preset.dataValues.find(key);
    if (found == preset.dataValues.end()) {
        WriteDefault(id, d);
        return;
    }
    const uint64_t expected = d.mData.GetDataSize();
    std::string bytes = found->second;
    // An empty entry stands for a block of zeros of the declared size.
    if (bytes.empty()) {
        bytes.assign(static_cast<std::size_t>(expected), '\0');
    } else if (bytes.size() != expected && !d.HasStorageFlag(kVariableSize)) {
        if (bytes.size() > expected)
            CLog::Log("preset", CLog::eError, "Data size too big for parameter ", key, " in preset: ", preset.id.name,
                ", in bank: ", preset.id.pack, ", expected:", expected, ", received: ", bytes.size());
        else
            CLog::Log("preset", CLog::eWarning, "Unexpected data size for parameter ", key, " in preset: ",
                preset.id.name, ", in bank: ", preset.id.pack, ", expected:", expected, ", received: ", bytes.size());
        // Fixed-size data is made to fit: with 8 bytes expected, 12 lose their last 4 and 5 gain 3
        // zeros.
        bytes.resize(static_cast<std::size_t>(expected), '\0');
    } else if (bytes.size() > kMaxPresetDataBytes) {
        // Reached by variable-size data, or data of the exact size, above the limit. It is refused
        // whole, as a cut block could not be told from a complete one.
        CLog::Log("preset", CLog::eError, "Data size too big for parameter ", key, " in preset: ", preset.id.name,
            ", in bank: ", preset.id.pack, ", at most:", kMaxPresetDataBytes, ", received: ", bytes.size(),
            "; the parameter keeps its value");
        return;
    }
    modifier_.SetInternalValue(id, bytes.size(), bytes.data(), origin_);
}

void PresetParamWrapper::FillParameter(JuceNorvakLib::PresetData& preset, uint32_t id)
{
    const InstrumentParamDescProxy& proxy = modifier_.Proxy();
    uint32_t slot = 0;
    if (!proxy.GetSlotIdFromParamId(id, slot))
        return;
    const ParamDescriptor& d = proxy.GetDescriptor(id);
    const std::string key = SlotQualifiedName(slot, d.mName);
    const bool optimize = d.HasStorageFlag(kOptimizeSave);

    if (d.mData.IsData()) {
        const void* bytes = nullptr;
        uint64_t size = 0;
        modifier_.GetInternalValue(id, size, bytes);
        // Size is compared first, so memcmp reads no further than the default's bytes, and a size
        // of 0 skips it.
        if (optimize && size == d.mData.GetDataSize() && (size == 0 || std::memcmp(bytes, d.mData.Bytes(), size) == 0)) {
            // Erased rather than just not written, because the preset passed in may still hold an
            // older entry under this key.
            preset.dataValues.erase(key);
            return;
        }
        preset.dataValues[key] = bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                                       : std::string();
        return;
    }
    float x = 0.0f;
    if (IsInternalParamId(id)) {
        const void* bytes = nullptr;
        uint64_t size = 0;
        modifier_.GetInternalValue(id, size, bytes);
        // An internal value that is missing or not the size of a float is recorded as 0.
        if (bytes && size == sizeof x)
            std::memcpy(&x, bytes, sizeof x);
    } else {
        x = modifier_.GetVstParameterValue(id);
    }
    // An exact comparison: even a tiny difference from the default is saved.
    if (optimize && x == d.mData.GetFloat())
        preset.values.erase(key);
    else
        preset.values[key] = x;
}

} // namespace WrapperLib
} // namespace Norvak
