// Key colours and key states for hosts of the VST2 entry whose hardware keyboards
// show them: sent as vendor-specific requests when the host said it takes them
// (its canDo "NIMKPIVendorSpecificCallbacks", asked once by AskHost). A send is a
// host call: it follows ControllerWorkLock's rule for those. The static handler
// answers the host's own vendor-specific queries.
//
// Sends run on the controller's thread; the handler on the host's calling thread.
#pragma once

#include "vst2/Vst2Abi.h"
#include "vst3/KeyboardColours.h"

#include <cstddef>
#include <cstdint>

namespace Norvak {

class NKSHostNotifier : public WrapperLib::IKeyboardNotifier {
public:
    NKSHostNotifier(WrapperLib::vst2::Effect* effect, WrapperLib::vst2::HostCallback host) : effect_(effect), host_(host) {}

    virtual bool NotifyKeyColour(uint8_t key, uint8_t colour);
    virtual bool NotifyKeyState(uint8_t key, bool on);
    virtual bool NotifyOneByte(uint8_t value);
    // False when the host does not take the notifications (nothing sent); true when
    // sent, or held for the unlock (ControllerWorkLock::AfterUnlock).
    virtual bool SendVendorSpecific(int32_t code, const void* payload, size_t size);
    // Asks the host whether it takes the notifications; until then, and for a null
    // effect or host, none is sent. Made outside the controllers' work lock.
    void AskHost();
    virtual ~NKSHostNotifier() = default;

    bool IsHostSupportingNKS() const override;

    // IKeyboardNotifier
    void SetKeyPressed(uint8_t key, bool pressed) override { NotifyKeyState(key, pressed); }
    void SetKeyColour(uint8_t key, uint8_t colour) override { NotifyKeyColour(key, colour); }

    // The host's vendor-specific request: 0 when not handled. Writes only through a
    // non-null pointer.
    static WrapperLib::vst2::IntPtr HandleVendorSpecific(int32_t index, WrapperLib::vst2::IntPtr value, void* ptr,
        float opt);

private:
    WrapperLib::vst2::Effect* effect_;
    WrapperLib::vst2::HostCallback host_;
    bool takes_ = false; // the host's answer to AskHost
};

} // namespace Norvak
