// A small parameter description set for the parameter model's tests, and a fake
// controller that implements the value interface over it.
//
// Slot 0 (row 0): 16 host-visible parameters (continuous with linear and curved
// mappings, discrete with item lists and an older item list version, a one-item and
// an item-less discrete, the "VST3_" controller parameters, "Panic", slot transfer
// switches, reserved names) and 8 internal ones (floats, fixed, small and variable
// data). Slot 1 (row 5) hosts an instrument with its own mod-wheel parameter and
// "Panic"; slot 2 (row 6) one without either, linked through a MIDI preferences file.
#pragma once

#include "Params/BaseParameter.h"
#include "Params/InternalParamValues.h"
#include "Params/ParameterDescriptors.h"
#include "actions/ParamActionHost.h"
#include "vst3/VstParam.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::test {

using namespace Norvak::WrapperLib;

constexpr uint32_t kSlot1Row = 5;
constexpr uint32_t kSlot2Row = 6;

// The range is in plain units but the default is a normalized value from 0 to 1. "Volume" has the
// range -60 to 6 and the default 0.8, which a linear curve puts at -60 + 0.8 * 66 = -7.2. The
// default is stored twice, as the current value and as the value a reset returns to.
inline ParamDescriptor Continuous(const std::string& name, float minimum, float maximum, const char* curve = "linear",
    float defaultValue = 0.5f)
{
    ParamDescriptor d;
    d.mName = d.mDisplayName = name;
    d.mMapping.min = minimum;
    d.mMapping.max = maximum;
    d.mMapping.curve = MappingTools::GetPotardMapping(curve);
    d.mData.SetFloat(defaultValue);
    d.mResetValue = defaultValue;
    return d;
}

// Items and processor values run in parallel: in "Mode", item 1 is "Normal" and its processor
// value is 20. Leaving the second list out gives a parameter without explicit processor values.
inline ParamDescriptor Discrete(const std::string& name, std::vector<std::string> items,
    std::vector<int32_t> processorValues = {})
{
    ParamDescriptor d;
    d.mName = d.mDisplayName = name;
    d.mDiscrete = 1;
    d.mItemTexts = std::move(items);
    d.mDiscreteProcessorValues = std::move(processorValues);
    return d;
}

// Only the size is given, with no source bytes. Without the variable flag the size counts as
// fixed.
inline ParamDescriptor Data(const std::string& name, uint64_t size, bool variable = false)
{
    ParamDescriptor d;
    d.mName = d.mDisplayName = name;
    d.mData.SetData(nullptr, size);
    if (variable) d.SetStorageFlag(kVariableSize);
    return d;
}

// The order of the calls is the data: a parameter's position in its list becomes the low part of
// its id, as the trailing numbers show. Host-visible and internal parameters are counted
// separately, so both lists start at 0. Add new parameters at the end of a list, or the ids after
// the insertion shift.
inline bool FillSlot0(InstrumentParamDesc& desc)
{
    desc.AddVstDescriptor(Continuous("Volume", -60.0f, 6.0f, "linear", 0.8f), false); // 0
    desc.AddVstDescriptor(Continuous("Cutoff", 20.0f, 20000.0f, "X(3)"), false); // 1
    ParamDescriptor mode = Discrete("Mode", {"Soft", "Normal", "Hard"}, {10, 20, 30}); // 2
    // The older list lacks "Normal", so "Hard" is item 1 there and item 2 in the current list,
    // while its processor value is 30 in both.
    mode.mItemListVersions.push_back({"1.0", {"Soft", "Hard"}, {10, 30}});
    desc.AddVstDescriptor(mode, false);
    desc.AddVstDescriptor(Discrete("Voices", {"One", "Two", "Three", "Four", "Five"}), false); // 3
    desc.AddVstDescriptor(Discrete("Split Mode", {"Off", "On"}), false); // 4
    const char* controllers[] = {"VST3_PitchBend", "VST3_CtrlModWheel", "VST3_CtrlSustainOnOff"}; // 5..7
    for (const char* name : controllers) desc.AddVstDescriptor(Continuous(name, 0.0f, 1.0f), false);
    desc.AddVstDescriptor(Discrete("Panic", {"Off", "On"}), false); // 8
    desc.AddVstDescriptor(Discrete("SlotTransfer1_VST3_PitchBend", {"Off", "On"}), false); // 9
    desc.AddVstDescriptor(Discrete("SlotTransfer2_VST3_PitchBend", {"Off", "On"}), false); // 10
    desc.AddVstDescriptor(Continuous("VST_ProgramChange", 0.0f, 127.0f), false); // 11
    desc.AddVstDescriptor(Continuous("VST_PresetLoading", 0.0f, 1.0f), false); // 12
    desc.AddVstDescriptor(Continuous("PresetLoading", 0.0f, 1.0f), false); // 13
    desc.AddVstDescriptor(Discrete("Single", {"Only"}), false); // 14
    desc.AddVstDescriptor(Discrete("Unlisted", {}), false); // 15

    desc.AddInternalDescriptor(Continuous("MIDI Assign", 0.0f, 1.0f, "linear", 0.0f)); // 0
    desc.AddInternalDescriptor(Continuous("CurrentParamIdSelectedForMidiCCAssignment", 0.0f, 1.0f)); // 1
    desc.AddInternalDescriptor(Data("Path", 16)); // 2
    desc.AddInternalDescriptor(Data("Blob", 24, true)); // 3
    desc.AddInternalDescriptor(Data("Tiny", 3)); // 4
    desc.AddInternalDescriptor(Continuous("StateSynchronisation", 0.0f, 1.0f, "linear", 0.0f)); // 5
    desc.AddInternalDescriptor(Data("MIDI Controller", 8)); // 6
    desc.AddInternalDescriptor(Continuous("Macro Edited", 0.0f, 1.0f)); // 7

    const char* names[] = {"VST3_PitchBend", "VST3_AfterTouch", "VST3_CtrlSustainOnOff", "VST3_CtrlSustenutoOnOff",
        "VST3_CtrlSoftPedalOnOff", "VST3_CtrlExpression", "VST3_CtrlModWheel"};
    const int32_t numbers[] = {129, 128, 64, 66, 67, 11, 1};
    // Names and numbers are paired by position, so both arrays must keep the same length and
    // order. Row 0 describes only three of these names (pitch bend, sustain and mod wheel); the
    // other four are linked without a parameter of that name in the row.
    for (size_t i = 0; i < std::size(names); ++i) desc.LinkParamToSteinbergId(names[i], numbers[i], true);
    return true;
}

inline bool FillSlot1(InstrumentParamDesc& desc)
{
    desc.AddVstDescriptor(Continuous("Gain", 0.0f, 1.0f), false);
    desc.AddVstDescriptor(Continuous("VST3_CtrlModWheel", 0.0f, 1.0f), false);
    desc.AddVstDescriptor(Discrete("Panic", {"Off", "On"}), false);
    desc.AddVstDescriptor(Continuous("Bend Target", 0.0f, 1.0f), false);
    return true;
}

// No name here carries the "VST3_" prefix, so a controller cannot be matched to a parameter by its
// usual name.
inline bool FillSlot2(InstrumentParamDesc& desc)
{
    desc.AddVstDescriptor(Continuous("Level", 0.0f, 1.0f), false);
    desc.AddVstDescriptor(Continuous("Pitch Wheel", 0.0f, 1.0f), false);
    desc.AddVstDescriptor(Continuous("Brightness", 0.0f, 1.0f), false);
    desc.AddInternalDescriptor(Data("Sample", 12));
    return true;
}

// Fresh process-wide descriptions: row 0 filled, rows 5 and 6 optional.
inline void ResetDescriptions(bool withSlotInstruments = true)
{
    // The old descriptions go first, so that the rows are filled anew and nothing a previous test
    // changed in them survives. Fetch descriptors again after this call, and build a controller's
    // slots only afterwards.
    InstrumentParamDescArray::Kill();
    InstrumentParamDescArray::GetInstance()->LoadOnce(0, FillSlot0);
    if (!withSlotInstruments) return;
    InstrumentParamDescArray::GetInstance()->LoadOnce(kSlot1Row, FillSlot1);
    InstrumentParamDescArray::GetInstance()->LoadOnce(kSlot2Row, FillSlot2);
}

// A controller over the fixture: one parameter object per description of the mapped
// slots, internal values per slot, and a record of the value calls it received.
// Host-visible values live in preallocated arrays, so that GetVstParameterValue and
// SetVstValue are safe on a real-time thread.
class FakeController : public IParametersModifier, public IParamActionHost {
public:
    struct Call {
        uint32_t id;
        // For an internal write this is the float only when exactly four bytes were passed,
        // otherwise 0.
        float value;
        uint32_t origin;
        bool internal;
    };

    // Needs the descriptions to be loaded already. A slot without one gets an empty value array,
    // and neither loop runs. Otherwise each parameter gets an object and a starting value from its
    // descriptor, under the id slot * kParamsPerSlot + position: "Gain" in slot 1 has the id
    // kParamsPerSlot + 0.
    void BuildSlot(uint32_t slot)
    {
        const InstrumentParamDesc* desc = Proxy().FindSlotDesc(slot);
        vstValues[slot].assign(desc ? desc->mVstParamDescriptors.size() : 0, 0.0f);
        if (desc) internalValues[slot].InitFromDescriptors(*desc);
        for (uint32_t i = 0; desc && i < desc->mVstParamDescriptors.size(); ++i) {
            const ParamDescriptor& d = desc->mVstParamDescriptors[i];
            const uint32_t id = slot * kParamsPerSlot + i;
            vstValues[slot][i] = d.mData.GetFloat();
            objects[id] = std::make_unique<VstParam>(id, d.mDiscrete, d.mDisplayName, d.mUnitText, d.mData.GetFloat(),
                d.mVst3Flags, d.mItemTexts, d.mVstUnitId, d.mMapping);
        }
        for (uint32_t i = 0; desc && i < desc->mInternalParamDescriptors.size(); ++i) {
            const ParamDescriptor& d = desc->mInternalParamDescriptors[i];
            // The internal bit keeps the two kinds apart in the shared object map; without it,
            // internal parameter 3 would replace host-visible parameter 3 of the same slot.
            const uint32_t id = (slot * kParamsPerSlot + i) | kInternalParamBit;
            objects[id] = std::make_unique<InternalParam>(id, d.mDiscrete, d.mDisplayName, d.mUnitText, d.mData, d.mItemTexts);
        }
        ResolveReservedParamIds(slot);
    }

    // IParametersModifier
    float GetVstParameterValue(uint32_t id) override
    {
        const uint32_t slot = SlotOfParamId(id), index = IndexOfParamId(id);
        // The slot is tested before it indexes the array. An unknown slot, an index past the end
        // and a slot not yet built read as 0.
        return slot < kSlotCount && index < vstValues[slot].size() ? vstValues[slot][index] : 0.0f;
    }
    void SetVstValue(uint32_t id, float value, uint32_t origin) override
    {
        const uint32_t slot = SlotOfParamId(id), index = IndexOfParamId(id);
        if (slot < kSlotCount && index < vstValues[slot].size()) vstValues[slot][index] = value;
        // The call is recorded even when the id was out of range and nothing was stored. The
        // parameter object in the map is not updated here.
        if (recordCalls) calls.push_back({id, value, origin, false});
    }
    void GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes) override
    {
        const uint32_t slot = SlotOfParamId(id);
        // Each slot has its own store, keyed by ids without the slot part, so the id is reduced to
        // its index and the internal bit is set again. An unknown parameter leaves size 0 and a
        // null pointer.
        const ParamValue* value = slot < kSlotCount ? internalValues[slot].GetValue(kInternalParamBit | IndexOfParamId(id)) : nullptr;
        outSize = 0;
        outBytes = nullptr;
        if (value) value->GetData(outBytes, outSize);
    }
    bool SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin) override
    {
        const uint32_t slot = SlotOfParamId(id);
        // Recording comes before the checks, so refused writes appear in the list too.
        if (recordCalls) {
            float v = 0.0f;
            // Copying the bytes avoids reading a float through a pointer that may not be aligned
            // for one. A write to the three-byte "Tiny" is recorded with the value 0.
            if (size == 4 && bytes) std::memcpy(&v, bytes, 4);
            calls.push_back({id, v, origin, true});
        }
        // This returns before anything is stored, so a later GetInternalValue does not show the
        // write.
        if (acceptAllInternal) return true;
        // The store takes a signed 32-bit size; a larger one would not survive the cast below.
        if (slot >= kSlotCount || size > 0x7FFFFFFF) return false;
        const uint32_t localId = kInternalParamBit | IndexOfParamId(id);
        return internalValues[slot].SetValue(localId, static_cast<int32_t>(size), bytes);
    }

    // IParamActionHost
    IParametersModifier& Modifier() override { return *this; }
    // The map keeps ownership, and an id that was not built gives null, which the two setters
    // below silently ignore.
    BaseParameter* GetParamInterface(uint32_t id) override
    {
        const auto it = objects.find(id);
        return it == objects.end() ? nullptr : it->second.get();
    }
    void SetParamName(uint32_t id, const std::string& name) override
    {
        if (BaseParameter* p = GetParamInterface(id)) p->SetName(name);
    }
    void SetParamDefaultValue(uint32_t id, float value) override
    {
        if (BaseParameter* p = GetParamInterface(id)) p->SetDefaultValue(value);
    }

    // Keyed by the full id, slot and internal bit included. Building a slot again replaces its
    // objects, so pointers from GetParamInterface do not outlive that.
    std::map<uint32_t, std::unique_ptr<BaseParameter>> objects;
    std::vector<float> vstValues[kSlotCount];
    InternalParamValues internalValues[kSlotCount];
    std::vector<Call> calls;
    // Appending to the list can allocate, so turn this off when SetVstValue is called on a
    // real-time thread.
    bool recordCalls = true;
    bool acceptAllInternal = false; // SetInternalValue records and accepts anything
};

} // namespace Norvak::test
