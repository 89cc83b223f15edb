// A progress indicator bound to one parameter: its normalised value is the
// progress and its data text, when it has one, replaces the percentage. A bar
// appears when the value falls to 0 or a text arrives and goes one second after the
// value reaches 1. XML: "statusbar" with the parameter attributes. Message thread
// only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Norvak::JuceNorvakLib {

class StatusBar : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kLingerMs = 1000;

    StatusBar(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);
    ~StatusBar() override;

    static StatusBar* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;

    juce::ProgressBar* GetProgressBar() const { return bar.get(); }
    double GetProgress() const { return progress; }

private:
    void PutBar(const std::string& text);

    std::unique_ptr<juce::ProgressBar> bar;
    double progress = 0.0;
};

} // namespace Norvak::JuceNorvakLib
