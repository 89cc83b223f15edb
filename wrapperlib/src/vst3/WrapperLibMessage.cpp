/*
 * Packs parameter values and controller handles into binary message attributes, and checks and
 * unpacks them on the receiving side. A parameter value is written by SendInternalParamMessage,
 * checked by ReadInternalParamMessage and then handed to ApplyReceivedParam, which passes it to
 * the modifier. A controller travels as a number: Register gives out a handle, the handle goes
 * through a message, and Lookup turns it back into the pointer. The handle table is shared by the
 * whole process; a mutex orders its writers, while readers rely on atomics alone. Integers are
 * written byte by byte, so the layout does not depend on the machine's byte order.
 */
#include "vst3/WrapperLibMessage.h"

#include "Log.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;

namespace {

// Each byte is widened to unsigned before its shift; a plain uint8_t would promote to int, and a
// top byte of 0x80 or more would reach the sign bit.
uint32_t ReadU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Lowest byte first, the mirror of ReadU32: 0x01020304 is stored as 04 03 02 01.
void WriteU32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

Steinberg::Vst::IAttributeList* CheckWrapperLibMessage(Steinberg::Vst::IMessage* message)
{
    const char* id = message ? message->getMessageID() : nullptr;
    if (!id) {
        CLog::Log("message", CLog::eError, "this message has no id");
        return nullptr;
    }
    if (std::strcmp(id, kWrapperLibMessageId) != 0) {
        CLog::Log("message", CLog::eError, "the msg id received is not correct");
        return nullptr;
    }
    Steinberg::Vst::IAttributeList* attributes = message->getAttributes();
    if (!attributes) CLog::Log("message", CLog::eError, "could not retrive attributes");
    return attributes;
}

// Only fills the message; delivering it is left to the caller. A null payload is accepted when n
// is 0, which gives an attribute of just the 8 header bytes. On a failure after the first check
// the message already carries our id.
bool SendInternalParamMessage(uint32_t id, const void* payload, uint32_t n, Steinberg::Vst::IMessage* message)
{
    if (!message || (!payload && n)) return false;
    message->setMessageID(kWrapperLibMessageId);
    Steinberg::Vst::IAttributeList* attributes = message->getAttributes();
    if (!attributes) {
        CLog::Log("message", CLog::eError, "could not retrive attributes");
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(n) + 8);
    WriteU32(bytes.data(), id);
    WriteU32(bytes.data() + 4, n);
    if (n) std::memcpy(bytes.data() + 8, payload, n);
    if (attributes->setBinary(kSetInternalParamAttr, bytes.data(), static_cast<Steinberg::uint32>(bytes.size())) != kResultOk) {
        CLog::Log("internal", CLog::eError, "set binary of vst3 message to processor failed: ");
        return false;
    }
    return true;
}

// `out` is written only on Ok. Its payload is not copied, so it must be used while the message's
// attribute data is still valid.
ReceiveResult ReadInternalParamMessage(Steinberg::Vst::IMessage* message, ReceivedParam& out)
{
    Steinberg::Vst::IAttributeList* attributes = CheckWrapperLibMessage(message);
    if (!attributes) return ReceiveResult::NotOurs;
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    if (attributes->getBinary(kSetInternalParamAttr, data, size) != kResultOk) {
        CLog::Log("internal", CLog::eInfo,
            "get binary of vst3 message to processor failed, maybe no attribute of this type ");
        return ReceiveResult::NoAttribute;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Both header words are read next, so 8 bytes must exist first; this also keeps `size - 8` in
    // the later log from wrapping.
    if (size < 8 || !bytes) {
        CLog::Log("message", CLog::eError, "incoherent data sizes ", LogVar("size", size));
        return ReceiveResult::BadSize;
    }
    const uint32_t id = ReadU32(bytes);
    const uint32_t n = ReadU32(bytes + 4);
    // The sum is made in 64 bits so that a huge n cannot wrap. The match must be exact: a float
    // with n = 4 needs an attribute of 12 bytes.
    if (static_cast<uint64_t>(n) + 8 != size) {
        CLog::Log("message", CLog::eError, "incoherent data sizes ", LogVar("size", size - 8), LogVar("uintdata[1]", n),
            LogVar("paramid", id));
        return ReceiveResult::BadSize;
    }
    out = {id, n, bytes + 8};
    return ReceiveResult::Ok;
}

// The float test comes first, so a float needs its 4 bytes even if it also has the variable-size
// flag. Other fixed-size data may be shorter than the description's size, but not longer.
bool PayloadFitsDescriptor(const ParamDescriptor& descriptor, uint32_t n)
{
    if (descriptor.mData.IsFloat()) return n >= 4;
    if (descriptor.HasStorageFlag(kVariableSize)) return true;
    return n <= descriptor.mData.GetDataSize();
}

bool ApplyReceivedParam(const ReceivedParam& received, IParametersModifier& modifier)
{
    const ParamDescriptor& descriptor = modifier.Proxy().GetDescriptor(received.id);
    bool applied = false;
    // The order of the conditions matters: the modifier sees the payload only after the name and
    // size tests pass. An empty descriptor name counts as a refusal in both branches.
    if (IsInternalParamId(received.id)) {
        applied = !descriptor.mName.empty() && PayloadFitsDescriptor(descriptor, received.size) &&
            modifier.SetInternalValue(received.id, received.size, received.payload, 2);
    } else if (received.size == 4 && !descriptor.mName.empty()) {
        float value;
        // Copied rather than cast, because the payload is a byte pointer with no promise of float
        // alignment.
        std::memcpy(&value, received.payload, 4);
        modifier.SetVstValue(received.id, value, 2);
        applied = true;
    }
    if (!applied)
        CLog::Log("message", CLog::eError, "could not process the paramdata (id:", received.id, ", name:", descriptor.mName, ")");
    return applied;
}

// ---- controller handles ----

namespace {

// A handle of 0 marks a free slot. The object pointer is not owned and only counts while the
// handle beside it is set.
struct HandleSlot {
    std::atomic<uint64_t> handle{0};
    std::atomic<void*> object{nullptr};
};

std::array<HandleSlot, ControllerRegistry::kCapacity> g_handles;
std::mutex g_handleMutex;
uint64_t g_nextHandle = 0; // guarded by g_handleMutex

} // namespace

// Takes the first free slot. The same controller registered twice gets two handles, and each holds
// its slot until it is unregistered.
uint64_t ControllerRegistry::Register(void* controller)
{
    if (!controller) return 0;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    for (HandleSlot& slot : g_handles) {
        if (slot.handle.load(std::memory_order_relaxed) != 0) continue;
        // Handles are never reused: a mix of a counter and a fixed odd pattern, so
        // small numbers and addresses are not handles.
        const uint64_t handle = (++g_nextHandle << 8) ^ 0x9E3779B97F4A7C15ull;
        // The object goes in before the handle: the release store pairs with the acquire load in
        // Lookup, so a reader that sees the new handle also sees its object. The first handle is
        // 0x100 ^ 0x9E3779B97F4A7C15 = 0x9E3779B97F4A7D15; the shift leaves the low byte at 0x15,
        // so no handle is 0.
        slot.object.store(controller, std::memory_order_relaxed);
        slot.handle.store(handle, std::memory_order_release);
        return handle;
    }
    CLog::Log("message", CLog::eError, "controller registry full");
    return 0;
}

void ControllerRegistry::Unregister(uint64_t handle)
{
    if (handle == 0) return;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    for (HandleSlot& slot : g_handles) {
        if (slot.handle.load(std::memory_order_relaxed) != handle) continue;
        // The handle is cleared first, so a Lookup that starts afterwards no longer matches this
        // slot. A handle that is not in the table changes nothing.
        slot.handle.store(0, std::memory_order_release);
        slot.object.store(nullptr, std::memory_order_release);
    }
}

// Scans the table without the mutex, so it never waits for Register or Unregister. It does not
// keep the object alive: the caller must make sure the controller outlives its use of the pointer.
void* ControllerRegistry::Lookup(uint64_t handle) noexcept
{
    if (handle == 0) return nullptr;
    for (const HandleSlot& slot : g_handles) {
        if (slot.handle.load(std::memory_order_acquire) != handle) continue;
        void* object = slot.object.load(std::memory_order_acquire);
        // Read the handle again: the slot may have been freed (and refilled) meanwhile.
        return slot.handle.load(std::memory_order_acquire) == handle ? object : nullptr;
    }
    return nullptr;
}

// Like SendInternalParamMessage, it only fills the message. The handle is written lowest byte
// first, with no header before it.
bool SendControllerHandleMessage(uint64_t handle, Steinberg::Vst::IMessage* message)
{
    if (!message) return false;
    message->setMessageID(kWrapperLibMessageId);
    Steinberg::Vst::IAttributeList* attributes = message->getAttributes();
    if (!attributes) {
        CLog::Log("message", CLog::eError, "could not retrive attributes");
        return false;
    }
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(handle >> (8 * i));
    return attributes->setBinary(kControllerHandleAttr, bytes, 8) == kResultOk;
}

// `outHandle` changes only on success. The value is not checked against the table here; a handle
// that is no longer registered shows up as null from Lookup.
bool ReadControllerHandle(Steinberg::Vst::IMessage* message, uint64_t& outHandle)
{
    Steinberg::Vst::IAttributeList* attributes = CheckWrapperLibMessage(message);
    if (!attributes) return false;
    const void* data = nullptr;
    Steinberg::uint32 size = 0;
    if (attributes->getBinary(kControllerHandleAttr, data, size) != kResultOk || !data) {
        CLog::Log("internal", CLog::eInfo,
            "get binary of ControllerToProcessor message failed, maybe no attribute of this type ");
        return false;
    }
    if (size != 8) {
        CLog::Log("message", CLog::eError, "incoherent data sizes ", LogVar("size", size));
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t handle = 0;
    for (int i = 0; i < 8; ++i) handle |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    outHandle = handle;
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
