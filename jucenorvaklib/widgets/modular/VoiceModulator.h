// A container whose children stand for voices or slots: it lights a child (gives it
// the "active-color" as foreground colour) for 300 ms when a parameter points at it.
// With one parameter, every change lights the child its value selects (value x
// (children - 1), rounded); with a list of parameters (one per child, consecutive
// ids), a child lights while its parameter sits at 1 and for 300 ms after the last
// change of the child lit last. Changes while the widget is not on screen are
// ignored.
//
// XML: "voicemodulator" with "param" or a parameter list, "active-color" (on the
// element only) and at least one child. Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class VoiceModulator : public DeclarativeUI::SmartComponent,
                       public DeclarativeUI::IViewControlled,
                       public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kLitMs = 300;

    static VoiceModulator* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // `multiMode`: one parameter per child from the first of `paramIds` on.
    VoiceModulator(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, bool multiMode, Argb activeColour);
    ~VoiceModulator() override { stopTimer(); }

    // Takes the children as the voices; refuses a modulator without any.
    void UpdateAfterChildrenLoading() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;

    void LightChild(int k);
    void UnlightAll();

    bool IsLit(int k) const { return lit[static_cast<size_t>(k)]; }
    int LastLit() const { return lastLit; }
    const std::vector<DeclarativeUI::SmartComponent*>& Voices() const { return voices; }

    Argb activeColour;

private:
    Argb savedColour = 0;
    int32_t firstId;
    bool multiMode;
    int lastLit = -1;
    std::vector<bool> lit;
    std::vector<DeclarativeUI::SmartComponent*> voices;
};

} // namespace Norvak::JuceNorvakLib
