/*
 * Stores parameter descriptions per instrument and resolves them for the slots of a plug-in
 * instance. LoadOnce hands a new set to a fill function, which adds, links and binds descriptors,
 * and then publishes the set's pointer in its row. A proxy keeps one row number per slot, so a
 * lookup runs from slot to row to set to list entry. Within a set, an index with the top bit set
 * belongs to the internal list, and the name, controller and processor maps hold indexes in that
 * form. Descriptors must be added before they are linked or bound, because both steps need an
 * existing entry.
 */
#include "Params/ParameterDescriptors.h"

#include "Log.h"
#include "Params/ParamFaults.h"
#include "Preset/InstrumentCatalogue.h"

#include <stdexcept>

namespace Norvak {
namespace WrapperLib {

// The row table has a fixed size, so a catalogue that grows or shrinks stops the build here until
// kRows follows it.
static_assert(InstrumentParamDescArray::kRows == JuceNorvakLib::kInstrumentCount,
    "one description set per catalogue row");

namespace {

// The position in this table is the unit number, so the order must stay: a descriptor's default
// mUnit of 9 relies on "noUnit" being the tenth entry.
constexpr const char* kUnitNames[] = {"Hz", "%", "ms", "dB", "semitones", "cents", "octaves", "s", "s-ms", "noUnit", ":1"};

} // namespace

// The comparison is exact and case-sensitive: "ms" gives 2, while "MS" gives false and leaves
// outUnit as it was.
bool UnitFromName(const std::string& name, uint32_t& outUnit)
{
    for (uint32_t i = 0; i < std::size(kUnitNames); ++i) {
        if (name == kUnitNames[i]) {
            outUnit = i;
            return true;
        }
    }
    return false;
}

// ---- ParamDescriptor ----

ParamDescriptor::ParamDescriptor()
{
    // A fresh descriptor has a usable curve before any description is read into it; the other
    // defaults come from the member initialisers in the class.
    mMapping.curve = MappingTools::GetPotardMapping("linear");
}

// Declaring the copy operations suppresses the implicit moves, so a vector of descriptors that
// grows copies each element, strings and lists included.
ParamDescriptor::ParamDescriptor(const ParamDescriptor& other) = default;
ParamDescriptor& ParamDescriptor::operator=(const ParamDescriptor& other) = default;

// Divides 0..1 into equal steps, one per item. With four values, 0.5 scales to 2.0 and picks index
// 2, while 1.0 scales to 4.0 and is pulled back to index 3. Negative input picks the first item,
// and a descriptor without values answers 0.
int32_t ParamDescriptor::GetProcessorValue(float normalized) const noexcept
{
    const size_t n = mDiscreteProcessorValues.size();
    if (n == 0) return 0;
    const float scaled = static_cast<float>(n) * normalized;
    // int() of a value outside the int range is undefined: clamp in float first.
    long index = scaled >= static_cast<float>(n) ? static_cast<long>(n) : (scaled < 1.0f ? 0 : static_cast<long>(scaled));
    // The upper clamp above yields n itself, one past the last item, so the index still has to
    // come down by one.
    if (index > static_cast<long>(n) - 1) index = static_cast<long>(n) - 1;
    return mDiscreteProcessorValues[static_cast<size_t>(index)];
}

// The requested bit is set first and its side effects follow, so the order of calls matters: a
// later call can set a bit again that an earlier one cleared. From the default mask 11 (bits 0, 1
// and 3), kSavedInPrefFile gives 15, then 12 without the state and preset bits, then 28 with
// kNotSetModified.
void ParamDescriptor::SetStorageFlag(StorageFlag bit)
{
    mStorageFlags |= 1u << bit;
    const uint32_t stateAndPreset = (1u << kSavedInState) | (1u << kSavedInPreset);
    if (bit == kSavedInPrefFile) {
        mStorageFlags &= ~stateAndPreset;
        mStorageFlags |= 1u << kNotSetModified;
    } else if (bit == kNotSetModified) {
        mStorageFlags &= ~stateAndPreset;
    } else if (bit == kIsFileIndexer || bit == kIsAudioSampleObject) {
        mStorageFlags |= 1u << kVariableSize;
    }
}

void ParamDescriptor::SetIsMappingParam()
{
    mIsMappingParam = 1;
    // The bits are set directly, without SetStorageFlag, so a kNotSetModified or kSavedInPrefFile
    // bit set earlier stays in place.
    mStorageFlags |= (1u << kSavedInState) | (1u << kSavedInPreset);
    const uint32_t none = 0xFFFFFFFFu;
    mData.SetData(&none, 4);
}

// ---- InstrumentParamDesc ----

InstrumentParamDesc::InstrumentParamDesc() = default;

// For example, 0x80000001 reads internal entry 1 and 1 reads vst entry 1. kNoIndex also has the
// top bit, so it becomes internal index 0x7FFFFFFF and ends at the default description. The
// reference points into a vector, so adding descriptors can invalidate it.
const ParamDescriptor& InstrumentParamDesc::GetDescriptor(uint32_t index) const noexcept
{
    if (index & kInternalParamBit) {
        const uint32_t i = index & ~kInternalParamBit;
        if (i < mInternalParamDescriptors.size()) return mInternalParamDescriptors[i];
        NoteParamFault(ParamFault::InternalDescOutOfRange, i, -1);
        return mDefault;
    }
    if (index < mVstParamDescriptors.size()) return mVstParamDescriptors[index];
    NoteParamFault(ParamFault::VstIndexOutOfRange, index, -1);
    return mDefault;
}

// Vst and internal names share one map, so the result may carry the top bit and must be tested
// before it is used as a vst position. outIndex is unchanged when the name is unknown.
bool InstrumentParamDesc::FindParamIndexByName(const std::string& name, uint32_t& outIndex) const
{
    const auto it = mNameIndex.find(name);
    if (it == mNameIndex.end()) return false;
    outIndex = it->second;
    return true;
}

void InstrumentParamDesc::AddVstDescriptor(const ParamDescriptor& descriptor, bool isMidiHelper)
{
    // Taken before the push, the size is the position the new entry will get. A repeated name
    // keeps both entries in the list, but the name map then points to the later one.
    const auto count = static_cast<uint32_t>(mVstParamDescriptors.size());
    // Only the first helper sets this index. IsMidiCCHelperIndex treats the helpers as one
    // contiguous run from it, so they have to be added one after another.
    if (mFirstMIDIHelper == kNoIndex && isMidiHelper) mFirstMIDIHelper = count;
    mNameIndex[descriptor.mName] = count;
    mVstParamDescriptors.push_back(descriptor);
}

void InstrumentParamDesc::AddInternalDescriptor(const ParamDescriptor& descriptor)
{
    const auto count = static_cast<uint32_t>(mInternalParamDescriptors.size());
    mNameIndex[descriptor.mName] = count | kInternalParamBit;
    mInternalParamDescriptors.push_back(descriptor);
}

// A missing helper is logged but does not stop the call: the caller still receives kNoIndex and
// has to check for it.
uint32_t InstrumentParamDesc::GetFirstMIDICCHelperVstIndex() const
{
    if (mFirstMIDIHelper == kNoIndex) {
        CLog::LogAssert("internal", "mFirstMIDIHelper != static_cast<uint32_t>(~0)", NORVAK_LOG_FILE, __LINE__,
            "First midi helper index is not initialized ");
    }
    return mFirstMIDIHelper;
}

// The result is a status code, not a bool: 0 means found. On 1, outIndex keeps its old value.
int InstrumentParamDesc::GetMidiControllerAssignment(int32_t controllerNumber, uint32_t& outIndex) const
{
    const auto it = mControllerAssignments.find(controllerNumber);
    if (it == mControllerAssignments.end()) {
        CLog::Log("midi", CLog::eInfo,
            "BaseController::getMidiControllerAssignment : VST reserved not defined in parameter for steinberg id",
            controllerNumber);
        return 1;
    }
    outIndex = it->second;
    return 0;
}

void InstrumentParamDesc::LinkParamToSteinbergId(const std::string& name, int32_t controllerNumber, bool)
{
    uint32_t index = kNoIndex;
    // An unknown name ends the call without a log line and without an assignment.
    if (!FindParamIndexByName(name, index)) return;
    // Linking a controller number again replaces its earlier parameter.
    mControllerAssignments[controllerNumber] = index;
    // An internal parameter can be linked too, but the flag changes below apply to vst entries
    // only. The assignment replaces the whole flag word, so the default value 1 is dropped as
    // well.
    if (!(index & kInternalParamBit) && index < mVstParamDescriptors.size()) {
        // The host's MIDI controllers arrive here: hidden from its lists (kIsHidden).
        mVstParamDescriptors[index].mVst3Flags = 16;
        mVstParamDescriptors[index].mMidiAssignable = 0;
    }
}

// Records the binding in both directions: in the descriptor, for going from parameter to processor
// id, and in the map that FindIndexByProcessorParam reads. Both range checks return before
// anything is written, so a refused call changes nothing.
bool InstrumentParamDesc::SetDescriptorPlugInsBinding(uint32_t index, uint32_t processorParamId)
{
    if (index & kInternalParamBit) {
        const uint32_t i = index & ~kInternalParamBit;
        if (i >= mInternalParamDescriptors.size()) {
            CLog::Log("parameters", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, " [ ", __func__, " ] ",
                "out of range internal param index ", LogVar("param_index", i));
            return false;
        }
        mInternalParamDescriptors[i].mProcessorParamId = processorParamId;
    } else {
        if (index >= mVstParamDescriptors.size()) {
            CLog::Log("parameters", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, " [ ", __func__, " ] ",
                "out of range vst param index ", LogVar("inParamId", index));
            return false;
        }
        mVstParamDescriptors[index].mProcessorParamId = processorParamId;
    }
    // The index is stored with its top bit, so the reverse lookup can tell the lists apart. If two
    // parameters are bound to one processor id, the later one is found.
    mProcessorBindings[processorParamId] = index;
    return true;
}

bool InstrumentParamDesc::FindIndexByProcessorParam(uint32_t processorParamId, uint32_t& outIndex) const
{
    const auto it = mProcessorBindings.find(processorParamId);
    if (it == mProcessorBindings.end()) return false;
    outIndex = it->second;
    return true;
}

// ---- InstrumentParamDescArray ----

InstrumentParamDescArray::~InstrumentParamDescArray()
{
    // The rows own their sets, since LoadOnce released them from their unique_ptr. References
    // obtained through Find or a proxy end here.
    for (auto& row : rows_) delete row.exchange(nullptr);
}

const InstrumentParamDesc* InstrumentParamDescArray::LoadOnce(uint32_t row,
    const std::function<bool(InstrumentParamDesc&)>& fill)
{
    if (row >= kRows) {
        CLog::Log("description", CLog::eError, "instrument description row out of range ", row);
        return nullptr;
    }
    // The lock is held while fill runs, so a second loader waits and then finds the finished row.
    // For the same reason fill must not call LoadOnce itself: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(loaderMutex_);
    if (InstrumentParamDesc* existing = rows_[row].load(std::memory_order_acquire)) return existing;
    auto fresh = std::make_unique<InstrumentParamDesc>();
    // When fill refuses or throws, the unique_ptr frees the unfinished set and the row stays null,
    // so a later call can try again.
    if (!fill || !fill(*fresh)) return nullptr;
    InstrumentParamDesc* published = fresh.release();
    // The release store pairs with the acquire load in Find: a reader that sees the pointer also
    // sees everything fill wrote. The set must therefore be complete before this line.
    rows_[row].store(published, std::memory_order_release);
    return published;
}

const InstrumentParamDesc* InstrumentParamDescArray::Find(uint32_t row) const noexcept
{
    return row < kRows ? rows_[row].load(std::memory_order_acquire) : nullptr;
}

// The local static is built on the first call and shared by all callers, who must treat it as
// read-only.
const InstrumentParamDesc& InstrumentParamDescArray::Empty() noexcept
{
    static const InstrumentParamDesc empty;
    return empty;
}

// ---- InstrumentParamDescProxy ----

InstrumentParamDescProxy::InstrumentParamDescProxy()
{
    // Relaxed order is enough while no other thread can know this object. Every slot starts empty,
    // then slot 0 is mapped to the plug-in's own row 0.
    for (auto& slot : mSlotToDescriptorsIndex) slot.store(-1, std::memory_order_relaxed);
    mSlotToDescriptorsIndex[0].store(0, std::memory_order_release);
    InstrumentParamDescArray::GetInstance();
    // Builds the shared empty set now, so that its first-use construction does not fall into a
    // later lookup on the audio thread.
    InstrumentParamDescArray::Empty();
}

// The row need not be filled yet: until LoadOnce publishes it, lookups in this slot answer the
// shared empty set.
bool InstrumentParamDescProxy::SetInstrumentIndexForSlot(uint32_t slot, int32_t arrayIndex)
{
    if (slot >= kSlotCount) {
        CLog::Log("internal", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, " [ ", __func__, " ] ", "out of range slot id ",
            LogVar("inSlotId", slot), LogVar("mSlotToDescriptorsIndex.size()", kSlotCount));
        return false;
    }
    // The cast keeps the comparison signed. Against the unsigned kRows, -1 would turn into a huge
    // number and an empty slot would be refused. Accepted values are -1 to 28.
    if (arrayIndex < -1 || arrayIndex >= static_cast<int32_t>(InstrumentParamDescArray::kRows)) {
        CLog::Log("internal", CLog::eError, "instrument description row out of range ", arrayIndex);
        return false;
    }
    mSlotToDescriptorsIndex[slot].store(arrayIndex, std::memory_order_release);
    return true;
}

int32_t InstrumentParamDescProxy::GetInstrumentIndexForSlot(uint32_t slot) const noexcept
{
    return slot < kSlotCount ? mSlotToDescriptorsIndex[slot].load(std::memory_order_acquire) : -1;
}

// Separates two states that callers treat differently: null means that nothing is mapped, while a
// mapped row without a set gives the empty one. Exists() is asked first, so a lookup does not
// create the array.
const InstrumentParamDesc* InstrumentParamDescProxy::FindSlotDesc(uint32_t slot) const noexcept
{
    const int32_t row = GetInstrumentIndexForSlot(slot);
    if (row < 0) return nullptr;
    const InstrumentParamDescArray* array = InstrumentParamDescArray::Exists() ? InstrumentParamDescArray::GetInstance() : nullptr;
    const InstrumentParamDesc* desc = array ? array->Find(static_cast<uint32_t>(row)) : nullptr;
    return desc ? desc : &InstrumentParamDescArray::Empty();
}

const InstrumentParamDesc& InstrumentParamDescProxy::GetInstrumentParamDesc(uint32_t slot) const
{
    // Checked before the lookup because FindSlotDesc answers null for an unknown slot as well, and
    // the two errors have different messages. A mapped but unfilled row does not throw; it returns
    // the empty set.
    if (slot >= kSlotCount) {
        CLog::Log("parameters", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, " [ ", __func__, " ] ", "out of range slot id ",
            LogVar("inSlotId", slot), LogVar("mSlotToDescriptorsIndex.size()", kSlotCount));
        CLog::Flush();
        throw std::out_of_range("out of range slot id");
    }
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    if (!desc) {
        CLog::Log("parameters", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, " [ ", __func__, " ] ", "slot ", slot,
            " is not mapped to an InstrumentParamDesc");
        CLog::Flush();
        throw std::out_of_range("empty slot");
    }
    return *desc;
}

const InstrumentParamDesc* InstrumentParamDescProxy::GetInstrumentParamDescAt(int32_t arrayIndex) const noexcept
{
    // Row 0 is refused along with negative rows. Unlike FindSlotDesc, an unfilled row gives null
    // here, not the empty set.
    if (arrayIndex <= 0 || !InstrumentParamDescArray::Exists()) return nullptr;
    return InstrumentParamDescArray::GetInstance()->Find(static_cast<uint32_t>(arrayIndex));
}

uint32_t InstrumentParamDescProxy::GetVstParamCount(uint32_t slot) const noexcept
{
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    return desc ? static_cast<uint32_t>(desc->mVstParamDescriptors.size()) : 0;
}

uint32_t InstrumentParamDescProxy::GetInternalParamCount(uint32_t slot) const noexcept
{
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    return desc ? static_cast<uint32_t>(desc->mInternalParamDescriptors.size()) : 0;
}

const ParamDescriptor& InstrumentParamDescProxy::GetDescriptor(uint32_t slot, uint32_t index) const noexcept
{
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    if (!desc) return mDefault;
    // The range check takes the bare index and the list choice separately, and counts a fault
    // together with its slot. It looks the slot up anew, but the call below checks the index again
    // within the set already held.
    if (IsOutOfRange(slot, index & ~kInternalParamBit, !(index & kInternalParamBit))) return mDefault;
    return desc->GetDescriptor(index);
}

// Splits the id into slot, index and list: 120005 is slot 2, vst index 5, and 0x80000000 + 60004
// is slot 1, internal index 4.
const ParamDescriptor& InstrumentParamDescProxy::GetDescriptor(uint32_t id) const noexcept
{
    const uint32_t slot = SlotOfParamId(id);
    const uint32_t index = IndexOfParamId(id);
    const bool isVst = !IsInternalParamId(id);
    if (IsOutOfRange(slot, index, isVst)) return mDefault;
    // IndexOfParamId removed the top bit, so it is put back for the set to choose the internal
    // list.
    return FindSlotDesc(slot)->GetDescriptor(isVst ? index : (index | kInternalParamBit));
}

// Checks the slot only, not whether the index exists. outSlot is written even on failure: id
// 180000 gives 3 and false.
bool InstrumentParamDescProxy::GetSlotIdFromParamId(uint32_t id, uint32_t& outSlot) const
{
    outSlot = SlotOfParamId(id);
    if (outSlot < kSlotCount) return true;
    CLog::Log("internal", CLog::eError, NORVAK_LOG_FILE, ":", __LINE__, " [ ", __func__, " ] ", "out of range slot id ",
        LogVar("outSlotId", outSlot), LogVar("mSlotToDescriptorsIndex.size()", kSlotCount));
    return false;
}

// Expects index without the top bit. A mapped but unfilled row has empty lists, so any index there
// is out of range and is counted as a fault, unlike an index in an empty slot.
bool InstrumentParamDescProxy::IsOutOfRange(uint32_t slot, uint32_t index, bool isVst) const noexcept
{
    if (slot >= kSlotCount) {
        NoteParamFault(ParamFault::SlotOutOfRange, slot);
        return true;
    }
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    if (!desc) return true; // an empty slot is no fault
    if (isVst) {
        if (index < desc->mVstParamDescriptors.size()) return false;
        NoteParamFault(ParamFault::VstIndexOutOfRange, index, slot);
        return true;
    }
    if (index < desc->mInternalParamDescriptors.size()) return false;
    NoteParamFault(ParamFault::InternalDescOutOfRange, index, slot);
    return true;
}

// The index is relative to the slot; MakeParamId or the same arithmetic is needed to get a full
// id.
bool InstrumentParamDescProxy::FindParamIndexByName(uint32_t slot, const std::string& name, uint32_t& outIndex) const
{
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    return desc && desc->FindParamIndexByName(name, outIndex);
}

bool InstrumentParamDescProxy::FindIdByProcessorParam(uint32_t slot, uint32_t processorParamId, uint32_t& outId) const
{
    const InstrumentParamDesc* desc = FindSlotDesc(slot);
    uint32_t index = 0;
    if (!desc || !desc->FindIndexByProcessorParam(processorParamId, index)) return false;
    const bool isVst = !(index & kInternalParamBit);
    if (IsOutOfRange(slot, index & ~kInternalParamBit, isVst)) return false;
    // The top bit of an internal index survives the addition, because slot and index together stay
    // far below it. Slot 1 with internal index 4 gives 60000 + 0x80000004 = 0x8000EA64.
    outId = slot * kParamsPerSlot + index;
    return true;
}

// Asks slot 0 only. A set without helpers answers kNoIndex, which becomes -1 in the cast, the same
// result as for an empty slot.
int32_t InstrumentParamDescProxy::GetFirstMIDICCHelperVstIndex() const
{
    const InstrumentParamDesc* desc = FindSlotDesc(0);
    return desc ? static_cast<int32_t>(desc->GetFirstMIDICCHelperVstIndex()) : -1;
}

int InstrumentParamDescProxy::GetMidiControllerAssignment(int32_t controllerNumber, uint32_t& outIndex) const
{
    const InstrumentParamDesc* desc = FindSlotDesc(0);
    return desc ? desc->GetMidiControllerAssignment(controllerNumber, outIndex) : 1;
}

bool IsMidiCCHelperIndex(uint32_t first, uint32_t index) noexcept
{
    // The sum is made in 64 bits because first may be kNoIndex, where a 32-bit sum would wrap
    // round. With first = 100 the helpers are 100 to 2179.
    return first <= index && static_cast<uint64_t>(index) < static_cast<uint64_t>(first) + kMidiCcHelperCount;
}

std::string SlotQualifiedName(uint32_t slot, const std::string& name)
{
    // The prefix keeps equal names from different slots apart: "Cutoff" in slot 1 becomes
    // "_Slot1_Cutoff".
    if (slot == 0) return name;
    return "_Slot" + std::to_string(slot) + "_" + name;
}

} // namespace WrapperLib
} // namespace Norvak
