/*
 * Plays a stepped animation on one component, driven by a JUCE timer. Create checks the XML
 * attributes and builds a listener that hooks into its component on construction. A visibility
 * notification reaches Start, either directly or later through the TrigAnimation slot, while a
 * button's state change goes straight to timerCallback. That method handles one step and re-arms
 * the timer until currentStep reaches nb-step, when its closing branch ends the run. These paths
 * share currentStep, which is -1 before the first run and after a finished one, and
 * lastVisibility.
 */
#include "Animation.h"

#include "DeclarativeUI/Easing.h"
#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/SmartComponent.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/NorvakImageManager.h"
#include "SubstituteConstants.h"
#include "widgets/buttons/Button.h"
#include "xml_tools.h"

#include <algorithm>
#include <cstdlib>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

namespace {

bool ReadBool(const XmlNode* node, const char* name)
{
    const XmlAttribute* attribute = node->first_attribute(name);
    return attribute && xml_tools::GetAttributeBool(attribute, std::string(node->name(), node->name_size()));
}

// Files are numbered from 1. With 5 steps, i = 2 names file 2, or file 4 when reversed (5 - 2 +
// 1).
std::string FrameFile(const AnimationAttributes& d, int i)
{
    return d.imgPath + std::to_string(d.reverse ? d.nbStep - i + 1 : i) + d.imgExt;
}

} // namespace

AnimationAttributes Animation::GetAnimationAttributes(const XmlNode* node, const std::string& title,
    const UIBuilderContext& context)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::DeclarativeUI::Animation::GetAnimationAttributes";
    AnimationAttributes d;
    d.timeMs = ReadIntAttribute("time-ms", xml_tools::GetRequiredAttributeString(node, "time-ms"));
    d.nbStep = ReadIntAttribute("nb-step", xml_tools::GetRequiredAttributeString(node, "nb-step"));
    d.type = xml_tools::GetRequiredAttributeString(node, "type");
    // The steps are spread over nb-step - 1 periods.
    if (d.nbStep < 2)
        throw CException("Animation " + title + " needs at least 2 steps (nb-step " + std::to_string(d.nbStep) + ")",
            kMethod, __LINE__);
    // img-ext counts only together with img-path and is written without its dot, which is added
    // here. Constants are replaced in the path alone.
    if (const XmlAttribute* path = node->first_attribute("img-path")) {
        if (const XmlAttribute* ext = node->first_attribute("img-ext"))
            d.imgExt = "." + AttributeText(ext);
        d.imgPath = SubstituteConstants(AttributeText(path), context.stringConstants);
        // A missing frame fails at load time, not in the middle of a run. The reverse flag is not
        // read yet, but reversing only reorders these same files.
        for (int i = 1; i <= d.nbStep; ++i) {
            std::string resolved;
            const std::string file = FrameFile(d, i);
            if (!NorvakImageManager::Instance()->ResolveImagePath(file, resolved, false, false))
                throw CException("Can't find image " + file + " for animation. ", kMethod, __LINE__);
        }
    }
    d.reverse = ReadBool(node, "reverse");
    d.alphaFading = ReadBool(node, "alpha-fading");
    d.drawAsImage = ReadBool(node, "draw-as-image");
    d.trigOnSignal = ReadBool(node, "trig-on-signal");
    // These presets are merely the defaults of the two reads below, so an explicit alpha-begin or
    // alpha-end wins.
    if (d.alphaFading) {
        d.alphaBegin = d.type == "show" ? 0.0f : 1.0f;
        d.alphaEnd = d.type == "show" ? 1.0f : 0.0f;
    }
    // An opacity from 0 to 1; a negative one leaves the opacity as it is.
    d.alphaBegin = static_cast<float>(GetRealAttribute("alpha-begin", node, nullptr, d.alphaBegin, context, -1.0, 1.0));
    d.alphaEnd = static_cast<float>(GetRealAttribute("alpha-end", node, nullptr, d.alphaEnd, context, -1.0, 1.0));
    d.easing = EasingTypeFromName(AttributeText(node->first_attribute("easing")));
    return d;
}

// The caller owns the result. GetAnimationAttributes takes any type text, so the known types are
// enforced here.
Animation* Animation::Create(XmlNode* node, const std::string& title, SmartComponent* component,
    UIBuilderContext& context)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::DeclarativeUI::Animation::Create";
    AnimationAttributes d = GetAnimationAttributes(node, title, context);
    // Toggle animations play when a button changes state.
    if ((d.type == "on" || d.type == "off") && !dynamic_cast<Button*>(component))
        throw CException(title + " should be a button to have access to type on or off", kMethod, __LINE__);
    if (d.type != "show" && d.type != "hide" && d.type != "on" && d.type != "off")
        throw CException("Type not known for animation " + title + ". Enabled are show or hide", kMethod, __LINE__);
    return new Animation(title, component, std::move(d));
}

Animation::Animation(const std::string& title, SmartComponent* animated, AnimationAttributes attributes)
    : ISmartComponentListener(title), description(std::move(attributes)), component(animated)
{
    if (component) {
        component->AddSmartComponentListener(this);
        RegisterFrames();
    }
    RegisterSignal("AnimationStarted", &animationStarted);
    RegisterSignal("AnimationEnded", &animationEnded);
    RegisterSignal("AnimationLastStep", &animationLastStep);
    RegisterSlot<void()>("TrigAnimation", [this] {
        if (description.trigOnSignal)
            Start(pendingVisibility);
    });
}

// Unregistering keeps the component from calling a destroyed listener. The pointer is already null
// if the component went first.
Animation::~Animation()
{
    stopTimer();
    if (component)
        component->RemoveSmartComponentListener(this);
}

// Image keys count from 0 and files from 1, so step s finds its picture under key s. With three
// reversed steps, key 0 holds file 3.
void Animation::RegisterFrames()
{
    if (description.imgPath.empty())
        return;
    for (int i = 1; i <= description.nbStep; ++i)
        component->SetImage(GetListenerTitle() + "img-path" + std::to_string(i - 1), FrameFile(description, i), false);
}

// Needs at least 2 steps, as GetAnimationAttributes enforces; 1 would divide by zero. The
// remainder is dropped: 500 ms over 4 steps gives 166 ms.
int Animation::GetPeriodMs() const
{
    return std::max(1, description.timeMs / (description.nbStep - 1));
}

bool Animation::onSmartComponentVisibilityChanging(SmartComponent*, bool visible)
{
    // The first notification only records the starting visibility, so the initial state is not
    // animated.
    if (!initialised) {
        initialised = true;
        lastVisibility = visible;
        return true;
    }
    if (visible == lastVisibility)
        return false;
    if (!description.trigOnSignal)
        return Start(visible);
    pendingVisibility = visible;
    // Only the direction that a "show" or "hide" type animates waits for the slot; the opposite
    // one passes at once.
    const bool animated = (description.type == "show" && visible) || (description.type == "hide" && !visible);
    if (animated || (description.type != "show" && description.type != "hide"))
        return false;
    lastVisibility = visible;
    return true;
}

bool Animation::Start(bool visible)
{
    lastVisibility = visible;
    CLog::Log("gui", CLog::eNotice, "I'm visible ", visible ? 1 : 0, " :",
        component ? component->GetTitle() : std::string(), " for animation ", GetListenerTitle());
    // A run in progress is abandoned, and the new one begins at step 0, not at the opacity
    // reached.
    currentStep = 0;
    stopTimer();
    if (!component)
        return true;
    bool play = false;
    if (visible) {
        // The component must be visible before the first step, or a fade-in would not be seen. The
        // qualified call skips virtual dispatch, so no override runs.
        component->juce::Component::setVisible(true);
        if (description.type == "hide")
            return true;
        if (description.type != "show")
            return false;
        play = true;
    } else {
        if (description.type != "hide")
            return true;
        // The component stays visible while it fades; timerCallback hides it after the last step.
        play = true;
    }
    if (play) {
        if (description.drawAsImage)
            component->SetSnapshotMode(true);
        animationStarted();
        // Handles step 0 immediately instead of one period later.
        timerCallback();
    }
    return false;
}

void Animation::onSmartComponentStateChanged(SmartComponent* changed)
{
    const auto* button = dynamic_cast<Button*>(changed);
    if (!button || changed != component)
        return;
    if ((button->GetToggleState() && description.type == "on") || (!button->GetToggleState() && description.type == "off")) {
        currentStep = 0;
        stopTimer();
        timerCallback();
    }
}

// With 5 steps and 400 ms, steps 0 to 4 are due at 0, 100, 200, 300 and 400 ms, and the closing
// call at 500 ms.
void Animation::timerCallback()
{
    if (!component)
        return;
    const int n = description.nbStep, s = currentStep;
    if (s < 0)
        return;
    if (s >= n) {
        animationEnded();
        currentStep = -1;
        if (description.drawAsImage)
            component->SetSnapshotMode(false);
        stopTimer();
        // Carries out the hiding that Start put off.
        if (!lastVisibility)
            component->juce::Component::setVisible(false);
        component->DeletePaintBuffer();
        component->repaint();
        return;
    }
    if (s == n - 1)
        animationLastStep();
    // Dividing by n - 1 makes the last step land on alphaEnd: from 0 to 1 in 5 steps, step 2 gives
    // 0.5 before easing. One negative end is enough to leave the opacity alone.
    if (description.alphaBegin >= 0.0f && description.alphaEnd >= 0.0f) {
        const float p = description.alphaBegin + (description.alphaEnd - description.alphaBegin) * static_cast<float>(s) / static_cast<float>(n - 1);
        component->setAlpha(ApplyEasing(p, description.easing));
    }
    if (!description.imgPath.empty() && !description.drawAsImage) {
        // The step's frame stands in for the component's own painting.
        component->CreatePaintBuffer();
        const juce::Image* frame = component->GetImage(GetListenerTitle() + "img-path" + std::to_string(s));
        if (frame && frame->isValid())
            component->GetPaintBufferGraphics()->drawImage(*frame, component->GetPaintBuffer()->getBounds().toFloat(),
                juce::RectanglePlacement::stretchToFit);
    }
    component->repaint();
    currentStep = s + 1;
    startTimer(GetPeriodMs());
}

void Animation::onSmartComponentResized(SmartComponent*)
{
    if (component)
        RegisterFrames();
}

// Clearing the pointer keeps the destructor and later callbacks off the dead component.
void Animation::onSmartComponentDeleted(SmartComponent*)
{
    stopTimer();
    component = nullptr;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
