// The value interface that the edit controller and the processor both implement, so
// that parameter actions, preset managers and the wrapper's own code read and set
// parameters without knowing which side they run on. Its base part carries what both
// sides share: the slot-aware descriptor proxy, the owner's current preset, the
// per-slot ids of the parameters the wrapper addresses by name, and the links that
// carry a slot-0 MIDI controller parameter (or "Panic") on to the hosted instruments
// of slots 1 and 2.
//
// Threads: the tables are written on the message thread when a slot changes
// (ResolveReservedParamIds, SetupSlotMidiAssignments), which also precomputes the
// slot links and publishes them in one atomic step. GetLinkedSlotParamIds and
// GetReservedVstParamId are called from the audio thread: they read atomics only,
// and never allocate, lock, throw or log.
#pragma once

#include "Params/StateSync.h"

#include "Params/ParameterDescriptors.h"
#include "Preset/PresetData.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

constexpr size_t kWellKnownParamCount = 36;
constexpr size_t kReservedVstParamCount = 14;
constexpr size_t kReservedInternalParamCount = 10;
constexpr size_t kMidiControllerParamCount = 14;

// Name lists; a null entry names no parameter.
extern const std::array<const char*, kWellKnownParamCount> WellKnownParamNames;
extern const std::array<const char*, kReservedVstParamCount> ReservedVstParamNames;
extern const std::array<const char*, kReservedInternalParamCount> ReservedInternalParamNames;
extern const std::array<const char*, kMidiControllerParamCount> MidiControllerParamNames;
// The VST3 controller numbers of the MidiControllerParamNames, in the same order.
extern const std::array<int32_t, kMidiControllerParamCount> MidiControllerNumbers;

// At most two linked ids (one per hosted slot).
struct LinkedSlotParamIds {
    std::array<uint32_t, 2> ids{};
    uint32_t count = 0;
};

class IParametersModifier {
public:
    // Reads a MIDI preferences file into controller number -> parameter index of
    // the hosted instrument (-1: unassigned). False when the file cannot be read.
    using MidiPrefsReader = std::function<bool(const std::string& path, std::map<int32_t, int32_t>& assignments)>;

    IParametersModifier();
    virtual ~IParametersModifier();
    IParametersModifier(const IParametersModifier&) = delete;
    IParametersModifier& operator=(const IParametersModifier&) = delete;

    virtual float GetVstParameterValue(uint32_t id) = 0;
    virtual void SetVstValue(uint32_t id, float value, uint32_t origin) = 0;
    virtual void GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes) = 0;
    virtual bool SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin) = 0;

    // A vst id: its value. An internal id: its float when it holds 4 bytes, else -1.
    float GetParamValueAsFloat(uint32_t id);

    // Resolves the slot's well-known, reserved vst and reserved internal ids by name
    // (-1 when absent or the slot is empty); slots above 2 are ignored.
    void ResolveReservedParamIds(uint32_t slot);
    // True and the id when the slot has the reserved vst parameter `index` (0..13).
    bool GetReservedVstParamId(uint32_t index, int32_t& outId, uint32_t slot) const noexcept;
    int32_t GetWellKnownParamId(uint32_t index, uint32_t slot) const noexcept;
    int32_t GetReservedInternalParamId(uint32_t index, uint32_t slot) const noexcept;
    int32_t GetLinkedControllerId(uint32_t index, uint32_t slot) const noexcept;

    // Links the 14 controller parameters of slot 0 to parameters of the instrument in
    // slot 1 or 2: its own parameter of the same name, else the parameter that the
    // product's MIDI preferences file assigns to the controller number.
    void SetupSlotMidiAssignments(uint32_t slot, const std::string& productName);
    void SetMidiPrefsReader(MidiPrefsReader reader) { midiPrefsReader_ = std::move(reader); }
    // The folder that holds "Norvak/<product>/..."; the system data folder of
    // Resources unless set.
    void SetProgramDataFolder(const std::string& folder) { programDataFolder_ = folder; }

    // The parameters of slots 1 and 2 that a change of the slot-0 parameter `id`
    // also reaches (audio-thread safe).
    LinkedSlotParamIds GetLinkedSlotParamIds(uint32_t id);
    // Recomputes and publishes the slot links from the tables and the proxy.
    void RebuildSlotLinks();

    InstrumentParamDescProxy& Proxy() { return proxy_; }
    const InstrumentParamDescProxy& Proxy() const { return proxy_; }
    JuceNorvakLib::PresetData& CurrentPresetData() { return presetData_; }

private:
    struct Source {
        uint32_t id = kNoIndex; // slot-0 id of the source parameter
        std::array<int32_t, 2> target{-1, -1}; // per hosted slot
        std::array<int32_t, 2> transferId{-1, -1}; // "SlotTransfer<i>_<name>", controllers only
    };
    struct LinkTable {
        std::array<Source, kMidiControllerParamCount + 1> sources; // the 14 controllers, then "Panic"
    };
    template <size_t N>
    using IdTable = std::array<std::array<std::atomic<int32_t>, N>, kSlotCount>;

    int32_t ResolveName(uint32_t slot, const char* name) const;

    IdTable<kWellKnownParamCount> wellKnownIds_;
    IdTable<kReservedVstParamCount> reservedVstIds_;
    IdTable<kReservedInternalParamCount> reservedInternalIds_;
    IdTable<kMidiControllerParamCount> linkedControllerIds_;
    InstrumentParamDescProxy proxy_;
    JuceNorvakLib::PresetData presetData_;
    MidiPrefsReader midiPrefsReader_;
    std::string programDataFolder_;
    std::atomic<const LinkTable*> links_{nullptr};
    std::vector<std::unique_ptr<const LinkTable>> linkTables_; // every table published, freed with the owner
};

// When the log category "state" is at debug level: writes the preset's text archive
// to <resources folder>/<fileName>. Never fails its caller.
void DumpStateToFile(const JuceNorvakLib::PresetData& preset, const std::string& fileName);

} // namespace WrapperLib
} // namespace Norvak
