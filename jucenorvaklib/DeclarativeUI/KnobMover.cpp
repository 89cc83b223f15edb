#include "KnobMover.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

FakeSlider::FakeSlider(SmartComponent* src, IMovableKnob* k, IViewControlled* v)
    : SmartComponent("Fake " + src->GetTitle()), source(src), knob(k), view(v)
{
}

// The position the knob shows, not the raw parameter value: an inverted knob at 0.2 gives 0.8.
// Without a source, view or controller it is the middle, 0.5.
float FakeSlider::SourceValue() const
{
    if (!source || !view)
        return 0.5f;
    IParameterController* controller = view->GetParameterController(-1);
    const float value = controller ? controller->GetValueNormalized() : 0.5f;
    return knob->IsKnobInverted() ? 1.0f - value : value;
}

void FakeSlider::PaintSmartComponent(juce::Graphics& g)
{
    if (!source)
        return;
    const int style = knob->GetKnobStyle();
    const int frames = knob->GetKnobFrameCount();
    const std::string key = knob->GetKnobImageKey();
    const float v = current;
    if (style == IMovableKnob::kRotaryKnob || ((style == IMovableKnob::kVerticalFader || style == IMovableKnob::kHorizontalFader) && frames > 0)) {
        // With 64 frames, 0.5 picks index 32, and 1.0 would give 64 and is held at 63.
        // GetImageStrip is asked for index + 1, so its frames are counted from 1.
        const int index = std::clamp(static_cast<int>(static_cast<float>(frames) * v), 0, std::max(0, frames - 1));
        const juce::Image frame = source->GetImageStrip(key, index + 1);
        if (frame.isValid())
            g.drawImage(frame, getLocalBounds().toFloat());
        return;
    }
    juce::Image* image = source->GetImage(key);
    // The divisions below use the image's width or height, so an empty image has to stop here.
    if (!image || !image->isValid() || image->getWidth() == 0 || image->getHeight() == 0)
        return;
    // A fader without frames draws its image as a cap, scaled to the width with its proportions
    // kept. In a 40 by 100 fader a 20 by 10 image becomes 40 by 20, leaving 80 of travel; a value
    // of 0.25 puts its top at 60, and 1 puts it at the top.
    if (style == IMovableKnob::kVerticalFader) {
        const int h = image->getHeight() * getWidth() / image->getWidth();
        g.drawImage(*image, juce::Rectangle<float>(0.0f, (1.0f - v) * static_cast<float>(getHeight() - h), static_cast<float>(getWidth()), static_cast<float>(h)));
    } else if (style == IMovableKnob::kHorizontalFader) {
        const int w = image->getWidth() * getHeight() / image->getHeight();
        g.drawImage(*image, juce::Rectangle<float>(static_cast<float>(getWidth() - w) * v, 0.0f, static_cast<float>(w), static_cast<float>(getHeight())));
    }
}

FakeComponent::FakeComponent(SmartComponent* src) : SmartComponent("Fake " + src->GetTitle()), source(src) {}

// Runs the source's own painting into this component's graphics, so the copy can have its own
// alpha while the source keeps its own.
void FakeComponent::PaintSmartComponent(juce::Graphics& g)
{
    if (source)
        source->PaintSmartComponent(g);
}

KnobMover* KnobMover::Create(XmlNode* node, const std::string& title, SmartComponent* container, UIBuilder& builder)
{
    const int timeMs = ReadIntAttribute("time-ms", xml_tools::GetRequiredAttributeString(node, "time-ms"));
    const int nbStep = ReadIntAttribute("nb-step", xml_tools::GetRequiredAttributeString(node, "nb-step"));
    const std::string type = xml_tools::GetRequiredAttributeString(node, "type");
    // The step period divides by the step count.
    if (nbStep < 1)
        NORVAK_THROW("Knob mover " + title + ": nb-step must be at least 1 (got " + std::to_string(nbStep) + ")");
    if (type != "show" && type != "hide")
        NORVAK_THROW("Invalid type for knob mover: valid types are 'show' and 'hide'.");
    // Held by a unique_ptr because GetComponents throws on a bad node or an unknown title; the
    // mover is then destroyed and detached from the container. On success the caller owns it.
    auto mover = std::make_unique<KnobMover>(title, container, timeMs, nbStep, type);
    mover->GetComponents(node, builder);
    return mover.release();
}

KnobMover::KnobMover(const std::string& title, SmartComponent* owner, int time, int steps, const std::string& kind)
    : ISmartComponentListener(title), container(owner), timeMs(time), nbStep(steps), type(kind)
{
    // Listening to the container is how the mover learns of its deletion and drops the pointer.
    if (container)
        container->AddSmartComponentListener(this);
    RegisterSignal("AnimationEnded", &animationEnded);
    RegisterSignal("AnimationLastStep", &animationLastStep);
    RegisterSlot<void()>("StartAnimation", [this] { StartAnimation(); });
    RegisterSlot<void()>("StopAnimation", [this] { stopTimer(); });
}

KnobMover::~KnobMover()
{
    stopTimer();
    DropFakes();
    if (container)
        container->RemoveSmartComponentListener(this);
}

// The fakes leave the container before they are destroyed. The mover owns them; the container only
// holds them as children.
void KnobMover::DropFakes()
{
    if (container) {
        for (auto& fake : knobs)
            container->removeChildComponent(fake.get());
        for (auto& fake : fading)
            container->removeChildComponent(fake.get());
    }
    knobs.clear();
    fading.clear();
}

void KnobMover::GetComponents(XmlNode* node, UIBuilder& builder)
{
    DropFakes();
    const auto& constants = builder.GetContext().stringConstants;
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string name(child->name(), child->name_size());
        if (name != "knob" && name != "smartcomponent")
            throw CException("[Fake Animator] Unknown node " + name,
                "Norvak::JuceNorvakLib::DeclarativeUI::KnobMover::GetComponents", __LINE__);
        const std::string title = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "title"), constants);
        // Looked up at once from the root, so the listed components must already exist when this
        // runs.
        SmartComponent* component = builder.GetRoot()->GetChild(title, true);
        SmartComponent* fake = nullptr;
        if (name == "knob") {
            // A knob must offer both its drawing details and a parameter binding. The cast of a
            // null component is null too, so an unknown title ends in the same error.
            auto* knob = dynamic_cast<IMovableKnob*>(component);
            auto* view = dynamic_cast<IViewControlled*>(component);
            if (!knob || !view)
                NORVAK_THROW("The child component " + title + " has not been found.");
            knobs.push_back(std::make_unique<FakeSlider>(component, knob, view));
            fake = knobs.back().get();
        } else {
            if (!component)
                NORVAK_THROW("The child component " + title + " has not been found.");
            fading.push_back(std::make_unique<FakeComponent>(component));
            fake = fading.back().get();
        }
        // Bounds are relative to a parent, so a fake covers its source only where the container
        // and the source's parent share the same origin.
        fake->setBounds(component->getBounds());
        if (container) {
            container->addChildComponent(fake);
            fake->toFront(false);
        }
        // The qualified call goes straight to the JUCE method and bypasses any override of
        // setVisible; the same form is used wherever the mover shows or hides something.
        fake->juce::Component::setVisible(false);
    }
    if (container)
        container->juce::Component::setVisible(false);
}

// Showing runs the knobs from 0.5 to their present value and the others from transparent to
// opaque; hiding does the reverse. Values and bounds are read again here because the sources may
// have changed since the fakes were made.
void KnobMover::StartAnimation()
{
    stopTimer();
    const bool show = type == "show";
    for (auto& fake : knobs) {
        const float value = fake->SourceValue();
        fake->start = fake->current = show ? 0.5f : value;
        fake->target = show ? value : 0.5f;
        if (fake->source && fake->getBounds() != fake->source->getBounds())
            fake->setBounds(fake->source->getBounds());
        fake->juce::Component::setVisible(true);
    }
    for (auto& fake : fading) {
        if (fake->source && fake->getBounds() != fake->source->getBounds())
            fake->setBounds(fake->source->getBounds());
        fake->juce::Component::setVisible(true);
        fake->setAlpha(show ? 0.0f : 1.0f);
    }
    if (container)
        container->juce::Component::setVisible(true);
    startTimer(GetPeriodMs());
}

// With 5 steps, four ticks each move a knob by a fifth of the distance and the fifth tick ends the
// run: from 0.5 towards 1.0 the fake reaches 0.9 before it is hidden. "AnimationLastStep" goes out
// on the fourth tick, one period before the end. With a single step the first tick ends the run
// and that signal is not sent.
void KnobMover::timerCallback()
{
    const int n = nbStep, s = step;
    if (s >= n - 1) {
        stopTimer();
        for (auto& fake : knobs)
            fake->juce::Component::setVisible(false);
        animationEnded();
        // StartAnimation does not set the step, so it returns to 0 here for the next run to count
        // from the beginning.
        step = 0;
        if (container)
            container->juce::Component::setVisible(false);
        return;
    }
    if (s == n - 2)
        animationLastStep();
    for (auto& fake : knobs)
        fake->current += (fake->target - fake->start) / static_cast<float>(n);
    // The alpha uses the step before it is advanced: over 5 steps a show runs 0, 0.2, 0.4, 0.6.
    const float a = type == "hide" ? 1.0f - static_cast<float>(s) / static_cast<float>(n)
                                   : static_cast<float>(s) / static_cast<float>(n);
    for (auto& fake : fading)
        fake->setAlpha(std::clamp(a, 0.0f, 1.0f));
    // Changing a fake's current value does not redraw it by itself; repainting the container also
    // redraws its children.
    if (container)
        container->repaint();
    step = s + 1;
}

// The fakes are removed while the container pointer is still set. Clearing it afterwards keeps the
// destructor from touching the deleted component.
void KnobMover::onSmartComponentDeleted(SmartComponent*)
{
    stopTimer();
    DropFakes();
    container = nullptr;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
