/*
 * Shows one parameter's progress in a child bar that exists only while needed. UpdateViewFromModel
 * stores the value and decides whether PutBar makes a new bar or the timer is started to drop the
 * current one. The bar reads the progress member itself, so values in between move it without
 * further calls.
 */
#include "StatusBar.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Skin/JuceText.h"
#include "Tooltip.h"

namespace Norvak::JuceNorvakLib {

const std::string StatusBar::ELEMENT = "statusbar";

StatusBar::StatusBar(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(name), IViewControlled(generator, paramId, this)
{
}

StatusBar::~StatusBar()
{
    stopTimer();
    if (bar)
        removeChildComponent(bar.get());
}

StatusBar* StatusBar::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto record = DeclarativeUI::GetParametersAttributes(element, title, context);
    auto* statusBar = new StatusBar(title, context.generator, record.paramId);
    DeclarativeUI::SetViewControlledAttributes(element, title, context, record, *statusBar, true);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(statusBar, statusBar);
    return statusBar;
}

void StatusBar::PaintSmartComponent(juce::Graphics& g)
{
    PaintBackground(g, false, false, kColourNone, false);
}

void StatusBar::PutBar(const std::string& text)
{
    // Cancels a pending removal, which would otherwise take away the new bar.
    stopTimer();
    if (bar)
        removeChildComponent(bar.get());
    // The bar keeps a reference to progress, not a copy, so the member must outlive its use.
    bar = std::make_unique<juce::ProgressBar>(progress);
    if (!text.empty())
        bar->setTextToDisplay(ToJuceString(text));
    bar->setBounds(0, 1, getWidth() - 1, getHeight() - 2);
    addAndMakeVisible(*bar);
}

void StatusBar::UpdateViewFromModel(int32_t paramId)
{
    DeclarativeUI::IParameterController* controller = GetParameterController(paramId);
    if (!controller)
        return;
    progress = controller->GetValueNormalized();
    const std::string text = controller->GetDataAsString();
    // A text wins over the value: at 1 with a text the bar is renewed and no removal is started.
    if (!text.empty()) {
        PutBar(text);
    } else if (progress == 0.0) {
        PutBar({});
    } else if (progress == 1.0) {
        repaint();
        startTimer(kLingerMs);
    }
    repaint();
}

void StatusBar::timerCallback()
{
    // The timer repeats by nature; stopping it makes the removal happen once.
    stopTimer();
    if (bar) {
        removeChildComponent(bar.get());
        bar.reset();
    }
}

} // namespace Norvak::JuceNorvakLib
