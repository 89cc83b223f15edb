// The editor a VST2 host opens: the controller's view, the same one a VST3 host
// embeds, attached to the X window the host passes with its open request.
//
// - The host's rectangle request answers the view's size (the view is made then
//   when none is yet, as a host asks for the size before it opens its window).
// - The view's resize requests go to the host as its size-window request (width,
//   height), once the request lets the controllers' work lock go; hosts answer
//   it either way, so the view takes the new size at once.
// - The host lends no run loop: this frame lends the view one (PumpedRunLoop),
//   which the host's idle requests pump. It serves the framework's descriptors
//   and timers and the controller's tick; nothing waits, no modal loop runs.
// - Close takes the view off the window and lets it go; the controller keeps its
//   editor for the next open.
//
// Host's user-interface thread only. That need not be the thread that made the
// effect (a host may make it on a loader's thread): each request makes its
// calling thread the controllers' message thread, as it is the one that pumps the
// editor's run loop. Closing the effect on another thread moves it there again.
// Each request holds the controllers' work lock (ControllerWorkLock): the
// rectangle, open and close wait while a chunk or program is being taken on
// another thread; an idle then passes.
#pragma once

#include "vst2/Vst2Abi.h"
#include "vst3/PumpedRunLoop.h"

#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg::Vst {
class IEditController;
}

namespace Norvak {
namespace WrapperLib {

class Vst2Editor : public Steinberg::IPlugFrame {
public:
    Vst2Editor(vst2::Effect* effect, vst2::HostCallback host, Steinberg::Vst::IEditController* controller);
    virtual ~Vst2Editor();
    Vst2Editor(const Vst2Editor&) = delete;
    Vst2Editor& operator=(const Vst2Editor&) = delete;

    // The editor's rectangle, kept until the next request; false when the
    // controller offers no view.
    bool GetRect(vst2::Rect** rect);
    // Shows the editor in the host's X window; false when there is no view or it
    // refuses the window.
    bool Open(void* window);
    void Close();
    // Pumps the run loop; passes while another thread's request is at the
    // controllers' work (see ControllerWorkLock).
    void Idle();
    // Makes the calling thread the message thread (see above); called by each
    // request, inside the request's hold of the lock.
    static void TakeHostThread();
    bool IsOpen() const { return open_; }
    const PumpedRunLoop& RunLoop() const { return runLoop_; }

    // ---- IPlugFrame (owned by the effect)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override;

private:
    bool MakeView();

    vst2::Effect* effect_;
    vst2::HostCallback host_;
    Steinberg::Vst::IEditController* controller_;
    Steinberg::IPlugView* view_ = nullptr;
    bool open_ = false;
    vst2::Rect rect_{};
    PumpedRunLoop runLoop_;
};

} // namespace WrapperLib
} // namespace Norvak
