/*
 * Shows the editor's component tree in a window supplied by a VST3 host and turns the host's calls
 * into work on that tree. The constructor prepares the view component, the toolbar and its
 * helpers; attached puts the view on the window, asks the root for OpenGL and connects the run
 * loop, and removed undoes these steps in reverse order. The fields root and editor may be null,
 * so the methods test them before use, while systemWindow tells setFrame and Rebuild whether a
 * window is attached. A "Rebuild" click travels from the toolbar listener through a timer to
 * Rebuild, and SetRoot takes in a replaced root.
 */
#include "editor/JucedBaseView.h"

#include "Log.h"
#include "editor/ControllerEditor.h"
#include "editor/EditorOpenGL.h"
#include "editor/JucedViewComp.h"
#include "vst3/BaseController.h"
#include "widgets/displays/AboutPanel.h"
#include "widgets/frame/DebugToolbar.h"

#include <cctype>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::DebugToolbar;
using JuceNorvakLib::DeclarativeUI::ISmartComponentListener;
using JuceNorvakLib::DeclarativeUI::SmartComponent;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

const std::string JucedBaseView::TITLE = "JUCE_BASE_VIEW";

// Rebuilds once, 100 ms after the "Rebuild" click (never inside the click itself,
// which belongs to a widget about to go).
class JucedBaseView::RebuildHelper : public juce::Timer {
public:
    explicit RebuildHelper(JucedBaseView& view) : view(view) {}
    void timerCallback() override
    {
        // A juce::Timer repeats until stopped, so it is stopped before the rebuild: one click
        // gives one rebuild, even if the rebuild throws.
        stopTimer();
        RunGuarded("the editor rebuild", [this] { view.Rebuild(); });
    }

private:
    JucedBaseView& view;
};

// The toolbar's buttons report here.
class JucedBaseView::ToolbarListener : public ISmartComponentListener {
public:
    explicit ToolbarListener(JucedBaseView& view) : ISmartComponentListener(TITLE), view(view) {}
    void onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&) override
    {
        RunGuarded("the debug toolbar", [&] {
            if (!view.root || !component) return;
            const std::string& title = component->GetTitle();
            if (title == "Rebuild_Button") {
                // Starting a timer that is already running restarts its countdown, so several
                // clicks less than 100 ms apart end in a single rebuild.
                view.rebuildHelper->startTimer(100);
            } else if (title == "Save_Button") {
                auto* builder = view.editor ? view.editor->Builder() : nullptr;
                if (!builder || !builder->GetContext().debugToolbar) return;
                // The cast holds because the view's constructor fills debugToolbar with a
                // DebugToolbar and nothing replaces it.
                auto& toolbar = static_cast<DebugToolbar&>(*view.debugToolbar);
                if (SmartComponent* current = toolbar.GetMover().GetSelection())
                    builder->SaveComponentBoundsInFile(current, builder->GetGuiFilePath());
                else
                    CLog::Log("gui", CLog::eError,
                        "Could not save the current component's position since no current component is set");
            }
        });
    }

private:
    JucedBaseView& view;
};

// ---- the view component

JucedBaseView::ViewComponent::ViewComponent(JucedBaseView& owner) : SmartComponent(TITLE), owner(owner) {}

void JucedBaseView::ViewComponent::paint(juce::Graphics& g)
{
    ++paintCount;
    SmartComponent::paint(g);
}

void JucedBaseView::ViewComponent::PaintOverSmartComponent(juce::Graphics& g)
{
    // The colour is ARGB: 0x5C is an alpha of 92 out of 255, so the red covers about 36 % and what
    // lies below stays visible.
    if (!owner.guiLoaded) g.fillAll(juce::Colour(kFailureOverlay));
}

// The toolbar follows the view's width but keeps its own position and height; a hidden toolbar is
// left as it is.
void JucedBaseView::ViewComponent::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (owner.debugToolbarShown && owner.debugToolbar)
        owner.debugToolbar->setBounds(owner.debugToolbar->getX(), owner.debugToolbar->getY(), getWidth(),
            owner.debugToolbar->getHeight());
}

// ---- construction

JucedBaseView::JucedBaseView(BaseController& controller, ControllerEditor* editor, JucedViewComp* root, bool guiLoaded)
    : controller(controller), editor(editor), root(root), guiLoaded(guiLoaded), viewComponent(*this),
      runLoop([this] { this->controller.OnTimer(); })
{
    // This reference keeps the controller alive as long as the view; the destructor gives it back
    // in its last statement.
    controller.addRef();
    rect = {0, 0, root ? root->getWidth() : 0, root ? root->getHeight() : 0};
    CLog::Log("gui", CLog::eDebug, "CTOR JucedBaseView");
    viewComponent.setBounds(0, 0, rect.right, rect.bottom);
    debugToolbar = std::make_unique<DebugToolbar>();
    toolbarListener = std::make_unique<ToolbarListener>(*this);
    rebuildHelper = std::make_unique<RebuildHelper>(*this);
    auto* builder = editor ? editor->Builder() : nullptr;
    // Runs after the toolbar and its listener exist, since ShowDebugToolbar dereferences the
    // toolbar whether it shows or hides it.
    ShowDebugToolbar(builder && builder->GetContext().debugToolbar);
}

// The order matters: the run loop goes first so that its timer callback no longer reaches the
// controller, and OpenGL is detached while the root still sits in the view. The members go after
// this body in reverse order of declaration, so guiUse, declared before the components, keeps the
// GUI running until they are destroyed.
JucedBaseView::~JucedBaseView()
{
    runLoop.Disconnect();
    if (root) root->DetachOpenGL();
    if (debugToolbarShown && editor && editor->Builder()) editor->Builder()->SetGlobalListener(nullptr);
    CLog::Log("gui", CLog::eDebug, "DTOR JucedBaseView");
    rebuildHelper->stopTimer();
    // toolbarListener is declared after debugToolbar and so is destroyed before it; without this
    // call the toolbar would be left pointing at a listener that is gone.
    static_cast<DebugToolbar&>(*debugToolbar).SetListener(nullptr);
    if (viewComponent.isOnDesktop()) viewComponent.removeFromDesktop();
    // The root may already name another view as its base view, and that link must stay.
    if (root && root->GetBaseView() == this) root->SetBaseView(nullptr);
    // Only unlinks the root: the view does not own it and must not delete it.
    if (root) viewComponent.removeChildComponent(root);
    if (editor) editor->ViewDestroyed(this);
    // Comes last because this may be the controller's final reference.
    controller.release();
}

// ---- FUnknown

tresult PLUGIN_API JucedBaseView::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (!obj) return Steinberg::kInvalidArgument;
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPlugView_iid) ||
        Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown_iid)) {
        // The caller receives a reference of its own and has to release it.
        addRef();
        *obj = static_cast<Steinberg::IPlugView*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::uint32 PLUGIN_API JucedBaseView::addRef()
{
    return static_cast<Steinberg::uint32>(++refCount);
}

Steinberg::uint32 PLUGIN_API JucedBaseView::release()
{
    // The count is kept in a local because the object, refCount included, no longer exists once it
    // has been deleted, yet the value is still returned.
    const int32_t left = --refCount;
    if (left == 0) {
        try {
            delete this;
        } catch (...) {
            CLog::Log("gui", CLog::eError, "non std exception caught in JucedBaseView::release");
        }
    }
    return static_cast<Steinberg::uint32>(left);
}

// ---- IPlugView

tresult JucedBaseView::Guarded(const char* where, const std::function<tresult()>& fn) noexcept
{
    // Stays kResultFalse when fn throws before it can deliver a result, which is how a caught
    // exception turns into a plain refusal.
    tresult result = kResultFalse;
    RunGuarded(where, [&] { result = fn(); });
    return result;
}

tresult PLUGIN_API JucedBaseView::isPlatformTypeSupported(Steinberg::FIDString type)
{
    return type && std::strcmp(type, kPlatformType) == 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API JucedBaseView::attached(void* parent, Steinberg::FIDString type)
{
    if (!parent || isPlatformTypeSupported(type) != kResultOk) return kResultFalse;
    return Guarded("JucedBaseView::attached", [&] {
        CLog::Log("gui", CLog::eNotice, "In : ", "JucedBaseView::attached");
        GuiSession::FollowMessageThread();
        // Covers a second attached without a removed in between: the component leaves its old
        // window before it enters the new one.
        if (viewComponent.isOnDesktop()) viewComponent.removeFromDesktop();
        platformType = type;
        viewComponent.setOpaque(true);
        viewComponent.setVisible(false);
        viewComponent.addToDesktop(0, parent);
        // From here on the view counts as attached: setFrame reconnects the run loop and Rebuild
        // asks for OpenGL only while this is set.
        systemWindow = parent;
        viewComponent.setVisible(true);
        if (root) {
            root->InitOpenGL();
            root->setVisible(true);
        }
        CLog::Log("gui", CLog::eNotice, "Out : ", "JucedBaseView::attached");
        // The result is ignored on purpose of the return value below: without a run loop the view
        // still reports success, and a later setFrame tries again.
        ConnectRunLoop();
        return kResultOk;
    });
}

tresult PLUGIN_API JucedBaseView::removed()
{
    return Guarded("JucedBaseView::removed", [&] {
        GuiSession::FollowMessageThread();
        // Disconnected before anything is taken down, so that the run loop does not drive a
        // half-removed window.
        runLoop.Disconnect();
        // Learning is the editor's: without it, every controller plays by its route.
        controller.EndMidiLearn();
        if (root) {
            // OpenGL is detached before the view leaves the desktop. The root stays a child of the
            // view, so a later attached can show it again.
            root->DetachOpenGL();
            root->setVisible(false);
        }
        if (viewComponent.isOnDesktop()) viewComponent.removeFromDesktop();
        viewComponent.setVisible(false);
        systemWindow = nullptr;
        return kResultOk;
    });
}

namespace {

// The plug-in SDK's virtual key codes and modifier bits (its key-code header is
// not part of the subset we build with).
enum VirtualKey : int {
    KEY_BACK = 1,
    KEY_TAB = 2,
    KEY_RETURN = 4,
    KEY_ESCAPE = 6,
    KEY_SPACE = 7,
    KEY_END = 9,
    KEY_HOME = 10,
    KEY_LEFT = 11,
    KEY_UP = 12,
    KEY_RIGHT = 13,
    KEY_DOWN = 14,
    KEY_PAGEUP = 15,
    KEY_PAGEDOWN = 16,
    KEY_ENTER = 19,
    KEY_DELETE = 22,
};
enum KeyModifier : int { kShiftKey = 1,
    kAlternateKey = 2,
    kCommandKey = 4,
    kControlKey = 8 };

// The framework's key for a VST3 key: a character, or a virtual key code.
juce::KeyPress KeyFor(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers)
{
    int mods = 0;
    if (modifiers & kShiftKey) mods |= juce::ModifierKeys::shiftModifier;
    if (modifiers & kAlternateKey) mods |= juce::ModifierKeys::altModifier;
    // Command and Control both become the framework's Ctrl: modifiers of 5 (Shift 1 + Command 4)
    // give Shift+Ctrl, the same as 9 (Shift 1 + Control 8).
    if (modifiers & kCommandKey) mods |= juce::ModifierKeys::ctrlModifier;
    if (modifiers & kControlKey) mods |= juce::ModifierKeys::ctrlModifier;
    int code = 0;
    juce::juce_wchar text = 0;
    switch (keyCode) {
    case KEY_BACK: code = juce::KeyPress::backspaceKey; break;
    case KEY_TAB: code = juce::KeyPress::tabKey; break;
    case KEY_RETURN:
    case KEY_ENTER: code = juce::KeyPress::returnKey; break;
    case KEY_ESCAPE: code = juce::KeyPress::escapeKey; break;
    // Space is the one virtual key here that also carries text, since it stands for a printable
    // character.
    case KEY_SPACE: code = juce::KeyPress::spaceKey, text = ' '; break;
    case KEY_DELETE: code = juce::KeyPress::deleteKey; break;
    case KEY_LEFT: code = juce::KeyPress::leftKey; break;
    case KEY_RIGHT: code = juce::KeyPress::rightKey; break;
    case KEY_UP: code = juce::KeyPress::upKey; break;
    case KEY_DOWN: code = juce::KeyPress::downKey; break;
    case KEY_HOME: code = juce::KeyPress::homeKey; break;
    case KEY_END: code = juce::KeyPress::endKey; break;
    case KEY_PAGEUP: code = juce::KeyPress::pageUpKey; break;
    case KEY_PAGEDOWN: code = juce::KeyPress::pageDownKey; break;
    default:
        // Neither a listed virtual key nor a character: the empty KeyPress is invalid, and
        // onKeyDown answers kResultFalse for it.
        if (key == 0) return {};
        text = static_cast<juce::juce_wchar>(key);
        // The key code of a letter is its capital while the text keeps the case: 'a' (97) gives
        // code 65 and text 'a'. From 128 up the value is used unchanged, as toupper is defined
        // only for unsigned char values and EOF.
        code = key < 128 ? std::toupper(static_cast<int>(key)) : static_cast<int>(key);
        break;
    }
    return juce::KeyPress(code, juce::ModifierKeys(mods), text);
}

} // namespace

tresult PLUGIN_API JucedBaseView::onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers)
{
    return Guarded("JucedBaseView::onKeyDown", [&] {
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        // Keyboard focus is shared by all the framework's windows in the process, so a key is
        // taken only when the focus is on this view or on a component nested anywhere inside it.
        if (!focused || (focused != &viewComponent && !viewComponent.isParentOf(focused))) return kResultFalse;
        juce::ComponentPeer* peer = viewComponent.getPeer();
        const juce::KeyPress press = KeyFor(key, keyCode, modifiers);
        if (!peer || !press.isValid()) return kResultFalse;
        // A key nobody used is answered with kResultFalse, which tells the host that it may handle
        // the key itself.
        return peer->handleKeyPress(press) ? kResultOk : kResultFalse;
    });
}

tresult PLUGIN_API JucedBaseView::getSize(Steinberg::ViewRect* size)
{
    if (!size || !root) return kResultFalse;
    *size = {0, 0, root->getWidth(), root->getHeight() + ToolbarHeight()};
    return kResultOk;
}

// Only records the host's rectangle; no component is resized, because the size is set by the root
// and canResize refuses.
tresult PLUGIN_API JucedBaseView::onSize(Steinberg::ViewRect* newSize)
{
    if (!newSize) return kResultFalse;
    rect = *newSize;
    return kResultOk;
}

// Keeps the proposed left and top and overwrites the other two edges. With an 800 x 600 root and
// the toolbar shown, a proposal at (10, 20) becomes right 810 and bottom 650 (20 + 600 + 30).
tresult PLUGIN_API JucedBaseView::checkSizeConstraint(Steinberg::ViewRect* r)
{
    if (!r || !root) return kResultFalse;
    r->right = r->left + root->getWidth();
    r->bottom = r->top + root->getHeight() + ToolbarHeight();
    return kResultOk;
}

tresult PLUGIN_API JucedBaseView::setFrame(Steinberg::IPlugFrame* frame)
{
    return Guarded("JucedBaseView::setFrame", [&] {
        plugFrame = frame;
        if (root) root->ResizeChildren();
        // A new frame may offer a different run loop, so an attached view connects again; before
        // attached there is nothing to drive, and attached connects by itself.
        if (systemWindow) ConnectRunLoop();
        return kResultOk;
    });
}

bool JucedBaseView::ConnectRunLoop()
{
    Steinberg::Linux::IRunLoop* loop = nullptr;
    if (plugFrame) plugFrame->queryInterface(Steinberg::Linux::IRunLoop_iid, reinterpret_cast<void**>(&loop));
    if (!loop && controller.HostContext())
        controller.HostContext()->queryInterface(Steinberg::Linux::IRunLoop_iid, reinterpret_cast<void**>(&loop));
    if (!loop) {
        // Drops the earlier connection too, so the view does not go on using a loop that the
        // present frame and host context no longer offer.
        runLoop.Disconnect();
        CLog::Log("gui", CLog::eWarning, "The host offers no run loop: the editor is not driven");
        return false;
    }
    // A controller that ticks on a timer of its own is not ticked again from here;
    // otherwise the window's frames tick it.
    const bool ok = runLoop.Connect(loop, !controller.TicksOnItsOwn(), &viewComponent);
    loop->release(); // the run loop keeps its own reference
    return ok;
}

// ---- the editor's side

int JucedBaseView::ShownCount() const
{
    int count = viewComponent.PaintCount();
    // With OpenGL the root's drawn frames replace its paints rather than add to them, so two
    // counts compare only if the mode did not change between them.
    if (root) count += root->GetOpenGL() ? root->GetOpenGL()->FramesDrawn() : root->PaintCount();
    return count;
}

// The old root is dereferenced here, so it must still be alive when a new root or null is set. The
// new one is only remembered: this method neither adds it as a child nor sets its base view.
void JucedBaseView::SetRoot(JucedViewComp* newRoot, bool loaded)
{
    if (root && root != newRoot) {
        root->DetachOpenGL();
        if (root->GetBaseView() == this) root->SetBaseView(nullptr);
        viewComponent.removeChildComponent(root);
    }
    root = newRoot;
    guiLoaded = loaded;
    // The failure overlay depends on guiLoaded, so the view is painted again to show or clear it.
    viewComponent.repaint();
}

void JucedBaseView::ShowDebugToolbar(bool show)
{
    auto& toolbar = static_cast<DebugToolbar&>(*debugToolbar);
    auto* builder = editor ? editor->Builder() : nullptr;
    if (show) {
        toolbar.SetListener(toolbarListener.get());
        toolbar.setBounds(0, 0, toolbar.getWidth(), toolbar.getHeight());
        toolbar.setVisible(true);
        viewComponent.addChildComponent(toolbar);
        // False raises the toolbar above the root without taking the keyboard focus.
        toolbar.toFront(false);
        if (builder) builder->SetGlobalListener(&toolbar.GetMover());
        debugToolbarShown = true;
    } else {
        viewComponent.removeChildComponent(&toolbar);
        debugToolbarShown = false;
    }
}

void JucedBaseView::Rebuild()
{
    if (!editor || !controller.PresetManager()) return;
    // A missing preset browser controller only means there are no browser views to
    // let go of: the rebuild goes on.
    editor->LoadGuiDescription();
    // root is read again after the load because SetRoot may have changed it or made it null. A
    // view that is not attached skips this, as attached makes the same call later.
    if (root && systemWindow) root->InitOpenGL();
}

bool JucedBaseView::OpenAboutBox(bool onlyCheck)
{
    // The about box is a component of the GUI description, when it has one.
    return editor && editor->Builder() && JuceNorvakLib::OpenAboutBox(*editor->Builder(), onlyCheck);
}

// The listener is kept as a plain pointer, so it must be unregistered before it is destroyed.
void JucedBaseView::RegisterStandaloneHostListener(IStandaloneHostNotifierListener* listener)
{
    standaloneListener = listener;
    if (root) root->setAudioSettingsEnabled(1);
}

void JucedBaseView::NotifyStandaloneHost(int64_t a, int64_t b)
{
    if (standaloneListener) standaloneListener->notify(a, b);
}

} // namespace WrapperLib
} // namespace Norvak
