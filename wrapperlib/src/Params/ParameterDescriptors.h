// The descriptions of the plug-in's parameters. A ParamDescriptor describes one
// parameter as read from an instrument's parameter description file; an
// InstrumentParamDesc holds all descriptions of one instrument; the process-wide
// InstrumentParamDescArray holds one description set per row of the instrument
// catalogue; an InstrumentParamDescProxy maps the three slots of one plug-in
// instance (0: the plug-in itself, 1 and 2: hosted instruments) onto array rows.
//
// Parameter ids: slot x 60000 + index for host-visible ("vst") parameters, the same
// with the top bit 0x80000000 for internal ones.
//
// Threads: an array row is filled once, under the array's loader mutex, and then
// published with a release store; a published set is never changed, moved or freed
// before the process ends (or the array is destroyed), so the audio thread reads it
// without a lock. The proxy's tolerant lookups (GetDescriptor, IsOutOfRange, the
// counts) never allocate, lock, throw or log: their faults are counted (ParamFaults).
// GetInstrumentParamDesc is the strict lookup for the message thread: it logs and
// throws std::out_of_range.
#pragma once

#include "Params/ParamValue.h"
#include "Singleton.h"
#include "math/mapping/PotardMappingUtils.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

constexpr uint32_t kInternalParamBit = 0x80000000u;
// Internal parameters the controller and the processor both name.
constexpr uint32_t kMidiAssignId = kInternalParamBit | 1u;
constexpr uint32_t kAssignmentChangedId = kInternalParamBit | 4u;
constexpr uint32_t kParamsPerSlot = 60000;
constexpr uint32_t kSlotCount = 3;
constexpr uint32_t kMidiCcHelperCount = 16 * 130;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Storage flag bits of a description.
enum StorageFlag : uint32_t {
    kSavedInState = 0,
    kSavedInPreset = 1,
    kSavedInPrefFile = 2,
    kTransmittedToProcessor = 3,
    kNotSetModified = 4,
    kIgnoreOnLoad = 5,
    kIsFileIndexer = 6,
    kIsAudioSampleObject = 7,
    kIsAudioSamplePath = 8,
    kResetOnLoad = 9,
    kVariableSize = 10,
    kOptimizeSave = 11,
    kOptimizeLoad = 12,
};

// The unit number of a unit name ("Hz" 0 ... "noUnit" 9, the ratio ":1" 10); false for
// another name.
bool UnitFromName(const std::string& name, uint32_t& outUnit);

struct ItemListVersion {
    std::string version;
    std::vector<std::string> itemTexts;
    std::vector<int32_t> processorValues;
};

class ParamDescriptor {
public:
    ParamDescriptor();
    ParamDescriptor(const ParamDescriptor& other);
    ParamDescriptor& operator=(const ParamDescriptor& other);
    virtual ~ParamDescriptor() = default;

    // The processor value of the item that a normalised value selects.
    int32_t GetProcessorValue(float normalized) const noexcept;

    bool HasStorageFlag(StorageFlag bit) const noexcept { return (mStorageFlags >> bit) & 1u; }
    // Sets a storage flag with its side effects: "savedinpreffile" clears the state
    // and preset bits and sets "notsetmodified"; "notsetmodified" clears the state and
    // preset bits; file indexers and sample objects also get "variablesize".
    void SetStorageFlag(StorageFlag bit);
    void ClearStorageFlag(StorageFlag bit) { mStorageFlags &= ~(1u << bit); }
    // Marks the description as a mapping parameter: state and preset bits, and a
    // default of 4 bytes 0xFF.
    void SetIsMappingParam();

    uint8_t mMidiAssignable = 1;
    uint8_t mMappable = 0;
    std::string mMappingParam;
    std::string mAmountParam;
    int32_t mMappingCount = 1;
    uint32_t mMappedSlot = kNoIndex;
    uint8_t mMapAssignable = 0;
    uint8_t mIsMappingParam = 0;
    uint8_t mIsMappingAmountParam = 0;
    uint8_t mIsMacroNameParam = 0;
    uint8_t mDiscrete = 0;
    std::vector<std::string> mItemTexts;
    std::vector<int32_t> mDiscreteProcessorValues;
    std::vector<ItemListVersion> mItemListVersions;
    ParamValue mData{0.5f};
    uint8_t mResetable = 0;
    float mResetValue = 0.5f;
    uint32_t mVst3Flags = 1;
    std::string mName;
    std::string mDisplayName;
    uint32_t mUnit = 9;
    std::string mUnitText;
    MappingTools::Mapping mMapping;
    uint32_t mSingleId = kNoIndex;
    uint32_t mVstUnitId = 0;
    uint32_t mStorageFlags = (1u << kSavedInState) | (1u << kSavedInPreset) | (1u << kTransmittedToProcessor);
    uint8_t mEngineListener = 0;
    uint8_t mHasStream = 0;
    uint32_t mStream = 0;
    int32_t mProcessorInstance = -1;
    std::string mProcessorParamName;
    // The processor parameter id the description names beside the name
    // ("processor_paramid"), needed where the processor repeats a name; -1: by name.
    int32_t mRequestedProcessorParamId = -1;
    uint32_t mProcessorParamId = kNoIndex;
    uint8_t mTransmittedToEngine = 1;
};

// The descriptions of one instrument. Filled by the content reader before the set
// is published; read-only afterwards.
class InstrumentParamDesc {
public:
    InstrumentParamDesc();

    // Index with the top bit: internal list, else vst list. Out of range: the
    // default description (the fault is counted, nothing is logged).
    const ParamDescriptor& GetDescriptor(uint32_t index) const noexcept;
    bool FindParamIndexByName(const std::string& name, uint32_t& outIndex) const;
    void AddVstDescriptor(const ParamDescriptor& descriptor, bool isMidiHelper);
    void AddInternalDescriptor(const ParamDescriptor& descriptor);
    // The first MIDI-CC helper's vst index; 0xFFFFFFFF (and an assertion log) when none.
    uint32_t GetFirstMIDICCHelperVstIndex() const;
    // 0 and the vst index when the controller number is linked, else 1 (logged).
    int GetMidiControllerAssignment(int32_t controllerNumber, uint32_t& outIndex) const;
    // Links a parameter found by name to a VST3 controller number; such a vst
    // parameter loses its automation and MIDI-learn flags.
    void LinkParamToSteinbergId(const std::string& name, int32_t controllerNumber, bool required);
    bool SetDescriptorPlugInsBinding(uint32_t index, uint32_t processorParamId);
    const std::string& GetVersionText() const { return mVersionText; }
    const ParamDescriptor& DefaultDescriptor() const noexcept { return mDefault; }
    // The vst (or internal) index bound to a processor parameter id.
    bool FindIndexByProcessorParam(uint32_t processorParamId, uint32_t& outIndex) const;

    std::vector<ParamDescriptor> mVstParamDescriptors;
    std::map<int32_t, uint32_t> mControllerAssignments;
    std::vector<ParamDescriptor> mInternalParamDescriptors;
    std::set<uint32_t> mEngineListenedParams;
    std::set<uint32_t> mStreamParams;
    std::string mVersionText;
    uint32_t mFirstMIDIHelper = kNoIndex;
    uint8_t mVersionMajor = 0;
    uint8_t mVersionMinor = 0;
    uint8_t mVersionBugfix = 0;
    std::map<std::string, uint32_t> mNameIndex;
    std::map<uint32_t, uint32_t> mProcessorBindings;

private:
    ParamDescriptor mDefault;
};

// One description set per instrument catalogue row (row 0: the plug-in's own).
class InstrumentParamDescArray : public CSingleton<InstrumentParamDescArray> {
public:
    static constexpr uint32_t kRows = 29;

    InstrumentParamDescArray() = default;
    ~InstrumentParamDescArray() override;

    // Fills row `row` once: under the loader mutex, when the row is still empty,
    // runs `fill` on a new set and publishes it when `fill` answers true. Returns the
    // row's published set (an earlier one when the row was already filled), or null
    // when the row is outside the table or `fill` refused.
    const InstrumentParamDesc* LoadOnce(uint32_t row, const std::function<bool(InstrumentParamDesc&)>& fill);
    // The published set of a row, or null (lock-free).
    const InstrumentParamDesc* Find(uint32_t row) const noexcept;
    // An empty set, answered for a mapped row that is not filled yet.
    static const InstrumentParamDesc& Empty() noexcept;

private:
    std::array<std::atomic<InstrumentParamDesc*>, kRows> rows_{};
    std::mutex loaderMutex_;
};

class InstrumentParamDescProxy {
public:
    InstrumentParamDescProxy();

    // Maps a slot to an array row (-1: empty). False (logged) for a slot outside
    // 0..2 or a row outside the table.
    bool SetInstrumentIndexForSlot(uint32_t slot, int32_t arrayIndex);
    int32_t GetInstrumentIndexForSlot(uint32_t slot) const noexcept;
    // Strict: logs and throws std::out_of_range ("out of range slot id", "empty slot").
    const InstrumentParamDesc& GetInstrumentParamDesc(uint32_t slot) const;
    // The row's set; null for row 0, a row outside the table or an unfilled row.
    const InstrumentParamDesc* GetInstrumentParamDescAt(int32_t arrayIndex) const noexcept;
    // The slot's set, or null for an empty or unknown slot (never throws or logs).
    const InstrumentParamDesc* FindSlotDesc(uint32_t slot) const noexcept;
    bool IsSlotMapped(uint32_t slot) const noexcept { return FindSlotDesc(slot) != nullptr; }

    uint32_t GetVstParamCount(uint32_t slot) const noexcept;
    uint32_t GetInternalParamCount(uint32_t slot) const noexcept;
    const ParamDescriptor& GetDescriptor(uint32_t slot, uint32_t index) const noexcept;
    const ParamDescriptor& GetDescriptor(uint32_t id) const noexcept;
    bool GetSlotIdFromParamId(uint32_t id, uint32_t& outSlot) const;
    bool IsOutOfRange(uint32_t slot, uint32_t index, bool isVst) const noexcept;
    bool FindParamIndexByName(uint32_t slot, const std::string& name, uint32_t& outIndex) const;
    bool FindIdByProcessorParam(uint32_t slot, uint32_t processorParamId, uint32_t& outId) const;
    int32_t GetFirstMIDICCHelperVstIndex() const;
    int GetMidiControllerAssignment(int32_t controllerNumber, uint32_t& outIndex) const;
    const ParamDescriptor& DefaultDescriptor() const noexcept { return mDefault; }

private:
    std::array<std::atomic<int32_t>, kSlotCount> mSlotToDescriptorsIndex;
    ParamDescriptor mDefault;
};

// first <= index < first + 2080.
bool IsMidiCCHelperIndex(uint32_t first, uint32_t index) noexcept;
// Slot 0: the name; slot n > 0: "_Slot" n "_" name.
std::string SlotQualifiedName(uint32_t slot, const std::string& name);

// Slot and index of an id (top bit cleared first).
inline uint32_t SlotOfParamId(uint32_t id) noexcept { return (id & ~kInternalParamBit) / kParamsPerSlot; }
inline uint32_t IndexOfParamId(uint32_t id) noexcept { return (id & ~kInternalParamBit) % kParamsPerSlot; }
inline bool IsInternalParamId(uint32_t id) noexcept { return (id & kInternalParamBit) != 0; }
// The id of index `index` of a slot's vst or internal list.
inline uint32_t MakeParamId(uint32_t slot, uint32_t index, bool internal) noexcept
{
    return (internal ? kInternalParamBit : 0u) | (slot * kParamsPerSlot + index);
}

} // namespace WrapperLib
} // namespace Norvak
