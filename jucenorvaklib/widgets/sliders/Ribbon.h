// A spring-loaded touch strip bound to one parameter: while dragging, the value
// follows the horizontal movement from the press point, where it is 0.5, and on
// release it springs back to 0.5. A cursor image shows the position while the strip
// is touched or its parameter changes, and goes one second after the last change.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <string>

namespace Norvak::JuceNorvakLib {

class Ribbon : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kCursorMs = 1000;

    static Ribbon* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    Ribbon(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);
    ~Ribbon() override { stopTimer(); }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;

    // The cursor's travel: widget width minus cursor width; 0 or less when the
    // cursor is as wide as the strip, which then cannot be dragged.
    int Travel();
    // The cursor's x for the parameter's value.
    int CursorX();

    bool cursorVisible = false;
    int32_t pressX = -1;
    bool gestureOpen = false; // the press's host gesture
    bool pressTaken = false; // MIDI learn or the learn menu took the press

private:
    int Anchor();
};

} // namespace Norvak::JuceNorvakLib
