/*
 * Puts a controller's view into the host's X window and acts as that view's frame. GetRect and
 * Open both get the view from MakeView, which keeps it in view_ until Close releases it, so asking
 * for the size first and opening later uses one view. Each of the host's requests takes the work
 * lock before it claims the message thread, then touches the view or the run loop.
 */
#include "vst2/Vst2Editor.h"

#include "Log.h"
#include "vst2/ControllerWorkLock.h"
#include "vst3/MessageThread.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <algorithm>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

using namespace Steinberg;

namespace {

constexpr char kX11Window[] = "X11EmbedWindowID";

// Saturates instead of wrapping: 40000 becomes 32767, not a negative edge.
int16_t Clamp16(int32 v)
{
    return static_cast<int16_t>(std::clamp<int32>(v, INT16_MIN, INT16_MAX));
}

} // namespace

Vst2Editor::Vst2Editor(vst2::Effect* effect, vst2::HostCallback host, Vst::IEditController* controller)
    : effect_(effect), host_(host), controller_(controller)
{
}

Vst2Editor::~Vst2Editor()
{
    // Runs while runLoop_ still exists, since members are destroyed after this body.
    Close();
}

void Vst2Editor::TakeHostThread()
{
    MessageThread& thread = MessageThread::Instance();
    if (!thread.IsMessageThread()) thread.Adopt();
}

void Vst2Editor::Idle()
{
    // Idle gives up rather than blocks when another thread has the lock.
    const ControllerWorkLock lock(ControllerWorkLock::kTryLock);
    if (!lock.Held()) return;
    TakeHostThread();
    runLoop_.Pump();
}

bool Vst2Editor::MakeView()
{
    if (view_) return true;
    if (!controller_) return false;
    view_ = controller_->createView(Vst::ViewType::kEditor);
    // A view that refuses X windows is released at once, so a non-null view_ has passed this
    // check.
    if (view_ && view_->isPlatformTypeSupported(kX11Window) != kResultOk) {
        CLog::Log("gui", CLog::eError, "The editor view does not take an X window");
        view_->release();
        view_ = nullptr;
    }
    return view_ != nullptr;
}

bool Vst2Editor::GetRect(vst2::Rect** rect)
{
    if (!rect) return false;
    *rect = nullptr;
    const ControllerWorkLock lock;
    TakeHostThread();
    if (!MakeView()) return false;
    ViewRect size{};
    if (view_->getSize(&size) != kResultOk) return false;
    rect_ = {Clamp16(size.top), Clamp16(size.left), Clamp16(size.bottom), Clamp16(size.right)};
    *rect = &rect_;
    return true;
}

bool Vst2Editor::Open(void* window)
{
    if (!window) return false;
    const ControllerWorkLock lock;
    TakeHostThread();
    // Opening again drops the old view and makes a new one; Close locks a second time, which the
    // recursive lock allows.
    if (open_) Close();
    if (!MakeView()) return false;
    // The frame is set before attaching so the view can already reach the run loop and resizeView
    // during attached(). On refusal the frame is withdrawn, but view_ stays for a later try.
    view_->setFrame(this);
    if (view_->attached(window, kX11Window) != kResultOk) {
        view_->setFrame(nullptr);
        return false;
    }
    open_ = true;
    return true;
}

void Vst2Editor::Close()
{
    const ControllerWorkLock lock;
    TakeHostThread();
    if (!view_) return;
    // A view made only for GetRect was never attached, so removed() is skipped for it.
    if (open_) view_->removed();
    open_ = false;
    view_->setFrame(nullptr);
    view_->release();
    view_ = nullptr;
}

tresult PLUGIN_API Vst2Editor::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The view finds the run loop by querying its frame, so this interface is passed on to
    // runLoop_.
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid)) return runLoop_.queryInterface(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API Vst2Editor::resizeView(IPlugView* view, ViewRect* rect)
{
    if (!view || !rect || view != view_) return kInvalidArgument;
    // If this thread holds the lock, the host call waits until after onSize; otherwise it comes
    // first.
    const int32 width = rect->right - rect->left, height = rect->bottom - rect->top;
    // Hosts that resize answer either way (some 0, some 1): the request is passed on.
    if (host_)
        ControllerWorkLock::AfterUnlock([host = host_, effect = effect_, width, height] {
            host(effect, vst2::host::kSizeWindow, width, height, nullptr, 0.0f);
        });
    // GetRect hands out a pointer to rect_, so a host that kept it sees the new size.
    rect_ = {0, 0, Clamp16(height), Clamp16(width)};
    ViewRect taken{0, 0, width, height};
    view->onSize(&taken);
    return kResultOk;
}

} // namespace WrapperLib
} // namespace Norvak
