/*
 * Sends key colours, key states and single bytes to the host as vendor-specific calls, and answers
 * the vendor-specific requests the host makes. AskHost stores the host's answer in takes_, which
 * gates SendVendorSpecific, the one path the notifications share. The answering side is static and
 * uses none of that state: it splits a request's index into a family and a code and picks the
 * reply from those.
 */
#include "vst2/NKSHostNotifier.h"

#include "Log.h"
#include "vst2/ControllerWorkLock.h"

#include <cstring>
#include <vector>

namespace Norvak {

namespace vst2 = WrapperLib::vst2;

namespace {
constexpr int32_t kSend = 0x4B490000;
constexpr int32_t kQuery = 0x4E49;
constexpr int32_t kDescription = 0x4E69;
constexpr int32_t kNotification = 0x6E69;

// Copies bytes, so ptr needs no alignment for T; callers name T because it fixes how many bytes
// are written.
template <class T>
void Store(void* ptr, T value)
{
    std::memcpy(ptr, &value, sizeof value);
}
} // namespace

void NKSHostNotifier::AskHost()
{
    char what[] = "NIMKPIVendorSpecificCallbacks";
    // A null effect or host ends the test before the call and leaves takes_ false.
    takes_ = effect_ && host_ && host_(effect_, vst2::host::kCanDo, 0, 0, what, 0.0f) != 0;
}

bool NKSHostNotifier::IsHostSupportingNKS() const { return takes_; }

bool NKSHostNotifier::SendVendorSpecific(int32_t code, const void* payload, size_t size)
{
    if (!takes_) return false;
    const auto* bytes = static_cast<const uint8_t*>(payload);
    // The call may run after the caller's payload array is gone, so it owns a copy of the bytes
    // and captures host and effect by value. Code 20 gives index 0x4B490014; a code must fit the
    // low 16 bits to leave the upper half intact.
    WrapperLib::ControllerWorkLock::AfterUnlock(
        [host = host_, effect = effect_, index = kSend | code, copy = bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>()]() mutable {
            host(effect, vst2::host::kVendorSpecific, index, static_cast<vst2::IntPtr>(copy.size()), copy.data(), 0.0f);
        });
    return true;
}

bool NKSHostNotifier::NotifyKeyColour(uint8_t key, uint8_t colour)
{
    const uint8_t payload[2] = {key, colour};
    return SendVendorSpecific(20, payload, sizeof payload);
}

bool NKSHostNotifier::NotifyKeyState(uint8_t key, bool on)
{
    const uint8_t payload[2] = {key, static_cast<uint8_t>(on ? 1 : 0)};
    return SendVendorSpecific(19, payload, sizeof payload);
}

bool NKSHostNotifier::NotifyOneByte(uint8_t value) { return SendVendorSpecific(22, &value, 1); }

vst2::IntPtr NKSHostNotifier::HandleVendorSpecific(int32_t index, vst2::IntPtr value, void* ptr, float)
{
    // Shifted as unsigned so that no sign bits enter the family: 0x4E49001C gives family 0x4E49
    // and code 28.
    const int32_t family = static_cast<int32_t>(static_cast<uint32_t>(index) >> 16);
    const int32_t code = index & 0xFFFF;
    if (family == kQuery) {
        if (!ptr) return 0;
        switch (code) {
        case 12: Store<int32_t>(ptr, 3); return 1;
        case 13: Store<int32_t>(ptr, 0); return 1;
        case 28:
        case 29: Store<uint8_t>(ptr, 1); return 1;
        case 32: Store<int64_t>(ptr, 1); return 1;
        default: return 0;
        }
    }
    if (family == kDescription) {
        int64_t size = 0;
        uint8_t flag = 0;
        switch (code) {
        case 12: size = 4; break;
        case 13:
            size = 4;
            flag = 1;
            break;
        case 22:
        case 28: size = 1; break;
        case 32:
            size = 8;
            flag = 1;
            break;
        default: return 0;
        }
        // The reply takes nine bytes, the size in the first eight and the flag at offset 8. A null
        // ptr still gets 1 for a known code.
        if (ptr) {
            Store<int64_t>(ptr, size);
            Store<uint8_t>(static_cast<uint8_t*>(ptr) + 8, flag);
        }
        return 1;
    }
    if (family == kNotification && ptr) {
        // value must equal the byte count read from ptr, here 4 and below 8; a mismatch reads
        // nothing and returns 0.
        if (code == 13 && value == 4) {
            int32_t mode = 0;
            std::memcpy(&mode, ptr, sizeof mode);
            const char* name = mode == 2 ? "compact" : (mode == 1 ? "big" : "not embedded");
            CLog::Log("host", CLog::eInfo, "Set the plugin to ", name, " view");
            return 1;
        }
        if (code == 32 && value == 8) {
            uint64_t version = 0;
            std::memcpy(&version, ptr, sizeof version);
            CLog::Log("host", CLog::eInfo, "Current host version is: ", version);
            return 1;
        }
    }
    return 0;
}

} // namespace Norvak
