/*
 * Finds parameters by name in each slot and caches their ids, so that later lookups are plain
 * reads of atomic tables. An id is the slot number times kParamsPerSlot plus the index inside the
 * slot, and -1 marks a parameter that is absent. ResolveReservedParamIds and
 * SetupSlotMidiAssignments fill the tables, and both finish with RebuildSlotLinks, which publishes
 * a new table of links from slot 0 to the other slots. GetLinkedSlotParamIds reads that table to
 * tell which parameters a slot 0 parameter drives.
 */
#include "Params/IParametersModifier.h"

#include "Log.h"
#include "Resources.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace Norvak {
namespace WrapperLib {

// A name's position is the index callers pass to GetWellKnownParamId, so entries must keep their
// places. The null entry holds position 9 open, which keeps "Size" at 10, and it resolves to -1.
const std::array<const char*, kWellKnownParamCount> WellKnownParamNames = {
    "KeyboardNote1", "NoteColor1", "SlotChoice1", "ControllerTabSelect1", "PresetLoading", "BuildNumber",
    "PresetMode", "EngineLoading", "StateSynchronisation", nullptr, "Size", "Anti-aliasing", "MapAssignModeOn",
    "MapControllerTab", "Macro Edited", "MacroAssignIndex", "CurrentMapAssignTargetParamId", "FirstPlayableNote",
    "MIDITakeOverMode", "Split Mode", "Split Point", "Bass On/Off", "Grey Keys", "Lower Split", "Upper Split",
    "MIDI Mode", "Slot1_LowNote", "Slot1_HighNote", "Slot1_MidiChannel", "Slot1_Transpose",
    "Slot1_TransposeOctave", "Slot2_LowNote", "Slot2_HighNote", "Slot2_MidiChannel", "Slot2_Transpose",
    "Slot2_TransposeOctave"};

const std::array<const char*, kReservedVstParamCount> ReservedVstParamNames = {"VST_ProgramChange",
    "VST_PresetLoading", "Select Preset Timeout", "Browse Preset", "Validate Preset", "Browse Filter",
    "Validate Filter", "Select Multi Filter", "Clear Filters", "Active Filter Preset", "Active Filter Category",
    "SendValuesToMIDIController", "Previous Preset", "Next Preset"};

const std::array<const char*, kReservedInternalParamCount> ReservedInternalParamNames = {"__Mapped__0",
    "__HW_Mapped__0", "MIDI Controller", "Hardware Display", nullptr, "BrowserFoldCharacteristics",
    "BrowserFoldTypes", "BrowserFoldPacks", "BrowserFoldInstruments", "BrowserFoldPlaylists"};

const std::array<const char*, kMidiControllerParamCount> MidiControllerParamNames = {"VST3_PitchBend",
    "VST3_AfterTouch", "VST3_CtrlSustainOnOff", "VST3_CtrlSustenutoOnOff", "VST3_CtrlSoftPedalOnOff",
    "VST3_CtrlExpression", "VST3_CtrlModWheel", "VST3_CtrlBreath", "VST3_CtrlAllNotesOff", "VST3_CtrlAllSoundsOff",
    "VST3_CtrlOmniModeOff", "VST3_CtrlOmniModeOn", "VST3_CtrlPolyModeOnOff", "VST3_CtrlPolyModeOn"};

// Runs parallel to MidiControllerParamNames: position 6 is the modulation wheel in both,
// controller 1. The values 128 and 129 lie above MIDI's 0 to 127 and are VST3's numbers for
// aftertouch and pitch bend.
const std::array<int32_t, kMidiControllerParamCount> MidiControllerNumbers = {
    129, 128, 64, 66, 67, 11, 1, 2, 123, 120, 124, 125, 126, 127};

namespace {

template <class Table>
void FillRow(Table& table, uint32_t slot, int32_t value)
{
    for (auto& entry : table[slot]) entry.store(value, std::memory_order_relaxed);
}

// An index or slot out of range gives the same -1 as an absent parameter, so callers need one test
// only. The acquire load pairs with the release stores of the code that fills the tables.
template <class Table>
int32_t ReadEntry(const Table& table, uint32_t index, uint32_t slot) noexcept
{
    if (slot >= kSlotCount || index >= table[0].size()) return -1;
    return table[slot][index].load(std::memory_order_acquire);
}

} // namespace

IParametersModifier::IParametersModifier()
{
    // Every entry starts as absent, so a lookup made before a slot is resolved answers -1 and not
    // id 0, which is a valid id.
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        FillRow(wellKnownIds_, slot, -1);
        FillRow(reservedVstIds_, slot, -1);
        FillRow(reservedInternalIds_, slot, -1);
        FillRow(linkedControllerIds_, slot, -1);
    }
}

IParametersModifier::~IParametersModifier() = default;

float IParametersModifier::GetParamValueAsFloat(uint32_t id)
{
    if (!IsInternalParamId(id)) return GetVstParameterValue(id);
    uint64_t size = 0;
    const void* bytes = nullptr;
    GetInternalValue(id, size, bytes);
    // An internal value of any size other than four bytes cannot be a float and yields -1.0f. A
    // caller cannot tell this from a stored -1.
    if (size != 4 || !bytes) return -1.0f;
    float value;
    std::memcpy(&value, bytes, 4);
    return value;
}

int32_t IParametersModifier::ResolveName(uint32_t slot, const char* name) const
{
    if (!name) return -1;
    uint32_t index = 0;
    if (!proxy_.FindParamIndexByName(slot, name, index)) return -1;
    const uint32_t id = index + slot * kParamsPerSlot;
    uint32_t foundSlot = 0;
    // The id is mapped back to its slot because an index too large for the slot's range would
    // produce an id that belongs to a different slot.
    if (!proxy_.GetSlotIdFromParamId(id, foundSlot) || foundSlot != slot) return -1;
    return static_cast<int32_t>(id);
}

void IParametersModifier::ResolveReservedParamIds(uint32_t slot)
{
    if (slot >= kSlotCount) return;
    // An unmapped slot has its three rows overwritten with -1, so ids of an earlier occupant do
    // not linger.
    const bool mapped = proxy_.IsSlotMapped(slot);
    auto resolve = [&](auto& table, const auto& names) {
        for (size_t i = 0; i < names.size(); ++i)
            table[slot][i].store(mapped ? ResolveName(slot, names[i]) : -1, std::memory_order_release);
    };
    resolve(wellKnownIds_, WellKnownParamNames);
    resolve(reservedVstIds_, ReservedVstParamNames);
    resolve(reservedInternalIds_, ReservedInternalParamNames);
    RebuildSlotLinks();
}

bool IParametersModifier::GetReservedVstParamId(uint32_t index, int32_t& outId, uint32_t slot) const noexcept
{
    // On a bad index or slot outId is left untouched, whereas for an absent parameter it is set to
    // -1; both return false.
    if (index >= kReservedVstParamCount || slot >= kSlotCount) return false;
    outId = ReadEntry(reservedVstIds_, index, slot);
    return outId != -1;
}

int32_t IParametersModifier::GetWellKnownParamId(uint32_t index, uint32_t slot) const noexcept
{
    return ReadEntry(wellKnownIds_, index, slot);
}

int32_t IParametersModifier::GetReservedInternalParamId(uint32_t index, uint32_t slot) const noexcept
{
    return ReadEntry(reservedInternalIds_, index, slot);
}

int32_t IParametersModifier::GetLinkedControllerId(uint32_t index, uint32_t slot) const noexcept
{
    return ReadEntry(linkedControllerIds_, index, slot);
}

void IParametersModifier::SetupSlotMidiAssignments(uint32_t slot, const std::string& productName)
{
    if (slot == 0 || slot >= kSlotCount) return;
    const std::string folder =
        programDataFolder_.empty() ? CSingleton<Resources>::GetInstance()->GetProgramDataFolder() : programDataFolder_;
    const std::string paths[] = {folder + "/Norvak/" + productName + "/tmp/plugin.prefmidi.xml",
        folder + "/Norvak/" + productName + "/resources/plugin.prefmidi.xml"};
    std::map<int32_t, int32_t> assignments; // controller number -> hosted parameter index
    for (const std::string& path : paths) {
        // The first file that opens decides, tmp before resources. If the reader rejects it, the
        // assignments are emptied and the second file is not tried.
        if (!std::ifstream(path).is_open()) continue;
        if (midiPrefsReader_ && !midiPrefsReader_(path, assignments)) assignments.clear();
        break;
    }
    const InstrumentParamDesc* slot0 = proxy_.FindSlotDesc(0);
    const uint32_t vstCount = proxy_.GetVstParamCount(slot);
    for (size_t i = 0; i < kMidiControllerParamCount; ++i) {
        const char* name = MidiControllerParamNames[i];
        uint32_t slot0Index = 0;
        if (!proxy_.FindParamIndexByName(0, name, slot0Index)) slot0Index = 0;
        int32_t linked = -1;
        uint32_t ownIndex = 0;
        // A parameter of the same name in the slot itself wins over the preferences file.
        if (proxy_.FindParamIndexByName(slot, name, ownIndex)) {
            linked = static_cast<int32_t>(slot * kParamsPerSlot + ownIndex);
        } else {
            int32_t controller = -1;
            if (slot0) {
                // Slot 0's assignments run from controller number to index, so they are searched
                // backwards for the number that leads to this parameter. That number is then the
                // key into the file's assignments.
                for (const auto& [number, index] : slot0->mControllerAssignments) {
                    if (index == slot0Index) {
                        controller = number;
                        break;
                    }
                }
            }
            if (controller < 0) {
                CLog::Log("midi", CLog::eInfo,
                    "BaseController::getMidiControllerAssignment : cannot found steinberg id for parameter", slot0Index);
            } else {
                const auto it = assignments.find(controller);
                // The index comes from a file, so it must be non-negative and below the slot's vst
                // parameter count before it becomes an id. For slot 2, index 5 becomes 2 *
                // kParamsPerSlot + 5.
                if (it != assignments.end() && it->second >= 0 && static_cast<uint32_t>(it->second) < vstCount)
                    linked = static_cast<int32_t>(slot * kParamsPerSlot + static_cast<uint32_t>(it->second));
            }
        }
        linkedControllerIds_[slot][i].store(linked, std::memory_order_release);
    }
    RebuildSlotLinks();
}

void IParametersModifier::RebuildSlotLinks()
{
    auto table = std::make_unique<LinkTable>();
    // The loop runs one step past the controller names; that last source is "Panic".
    for (size_t k = 0; k <= kMidiControllerParamCount; ++k) {
        const bool panic = k == kMidiControllerParamCount;
        const std::string name = panic ? "Panic" : MidiControllerParamNames[k];
        Source& source = table->sources[k];
        uint32_t index = 0;
        if (!proxy_.FindParamIndexByName(0, name, index)) continue;
        source.id = index;
        for (uint32_t slot = 1; slot < kSlotCount; ++slot) {
            if (!proxy_.IsSlotMapped(slot)) continue;
            // Panic is linked by its own name in each slot and skips the transfer lookup below, so
            // no transfer switch is recorded for it.
            if (panic) {
                uint32_t panicIndex = 0;
                if (proxy_.FindParamIndexByName(slot, "Panic", panicIndex))
                    source.target[slot - 1] = static_cast<int32_t>(slot * kParamsPerSlot + panicIndex);
                continue;
            }
            source.target[slot - 1] = linkedControllerIds_[slot][k].load(std::memory_order_relaxed);
            uint32_t transfer = 0;
            // The switch lives in slot 0, where index and id are equal. For slot 1 and the
            // modulation wheel its name is "SlotTransfer1_VST3_CtrlModWheel".
            if (proxy_.FindParamIndexByName(0, "SlotTransfer" + std::to_string(slot) + "_" + name, transfer))
                source.transferId[slot - 1] = static_cast<int32_t>(transfer);
        }
    }
    // The table is complete before this release store, so a reader that acquires the pointer sees
    // it fully filled. Published tables are not modified afterwards; a change means a new table.
    links_.store(table.get(), std::memory_order_release);
    linkTables_.push_back(std::move(table)); // a reader may still hold an older table
}

LinkedSlotParamIds IParametersModifier::GetLinkedSlotParamIds(uint32_t id)
{
    LinkedSlotParamIds result;
    const LinkTable* table = links_.load(std::memory_order_acquire);
    // Links lead only out of slot 0, so an id of another slot gets an empty result, as does a call
    // before the first table exists.
    if (!table || SlotOfParamId(id) != 0) return result;
    for (const Source& source : table->sources) {
        if (source.id != id) continue;
        for (size_t i = 0; i < 2; ++i) {
            if (source.target[i] == -1) continue;
            // Only a switch that reads exactly 0 blocks the link. With no switch the link is open,
            // and so it is when the switch cannot be read as a float, since that gives -1.0f.
            if (source.transferId[i] != -1 && GetParamValueAsFloat(static_cast<uint32_t>(source.transferId[i])) == 0.0f)
                continue;
            result.ids[result.count++] = static_cast<uint32_t>(source.target[i]);
        }
        break;
    }
    return result;
}

// Debugging aid that must not disturb its caller: every exception is swallowed, and nothing is
// serialized unless debug logging of "state" is on. The text is built in memory first, so a
// serialization that throws leaves an existing dump file untouched.
void DumpStateToFile(const JuceNorvakLib::PresetData& preset, const std::string& fileName)
{
    try {
        if (!CLog::IsEnabled("state", CLog::eDebug)) return;
        std::ostringstream text;
        JuceNorvakLib::SerializePresetData(text, preset);
        const std::string folder = CSingleton<Resources>::GetInstance()->GetResourcesFolder();
        std::ofstream out(folder + "/" + fileName, std::ios::binary | std::ios::trunc);
        out << text.str();
    } catch (...) {
    }
}

} // namespace WrapperLib
} // namespace Norvak
