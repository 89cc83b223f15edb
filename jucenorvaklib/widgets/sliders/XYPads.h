// Two controls that set two parameters at once by a position in a rectangle, X on
// the first binding and Y on the second (the top is Y = 1).
//  - VocalFilterComponentXY ("vocalfilter"): a pad that draws its own round pin
//    and a ring through it around its centre; a drag puts the pin under the
//    pointer, kept inside a circle around the centre.
//  - XYParameterPin ("xyparameterpin"): a child component that is itself the pin;
//    it is dragged inside its parent, and when its values change from outside it
//    glides to its new place over "time-ms" milliseconds (ticks of 20 ms).
// A drag on either is one edit gesture per parameter, from the press to the release,
// with notified writes in between; the values stay in 0..1. The pin's glide moves
// only the pin and writes no values. Both need two parameters; fewer are refused at
// creation. Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class VocalFilterComponentXY : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    // Pin diameter at the height the pad had when loaded.
    static constexpr float kPinDiameter = 24.0f;

    static VocalFilterComponentXY* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    VocalFilterComponentXY(const std::string& name, const std::vector<int32_t>& paramIds,
        DeclarativeUI::IParameterControllerGenerator* generator);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void ResetToDefault(bool notify) override;

    // Current height over the height at load; 1 until the pad has loaded with a height.
    float Scale() const;

    std::vector<int32_t> paramIds;
    float padX = 0.5f; // 0..1 from the left
    float padY = 0.5f; // 1 - Y, 0..1 from the top
    bool dragging = false;
    bool pressTaken = false; // MIDI learn or the learn menu took the press
    int32_t heightAtLoad = 0;
    // A value changed while the pad was not showing: read at the next paint.
    bool valuesStale = false;

private:
    void ReadValues();
    // Children's sizes as fractions of the pad's, taken when the children were loaded.
    struct ChildSize {
        juce::Component::SafePointer<juce::Component> child;
        double fw, fh;
    };
    std::vector<ChildSize> childSizes;
};

class XYParameterPin;

// Drives the glide of its pin.
class XYParameterPinTimer : public juce::Timer {
public:
    explicit XYParameterPinTimer(XYParameterPin& pin_) : pin(pin_) {}
    ~XYParameterPinTimer() override { stopTimer(); }
    void timerCallback() override;

private:
    XYParameterPin& pin;
};

class XYParameterPin : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr int kTickMs = 20;

    static XYParameterPin* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    XYParameterPin(const std::string& name, const std::vector<int32_t>& paramIds,
        DeclarativeUI::IParameterControllerGenerator* generator);
    ~XYParameterPin() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void parentSizeChanged() override;
    void ResizeChildren() override;
    bool GetShouldSaveBounds() const override { return false; }
    void UpdateViewFromModel(int32_t paramId) override;

    // Reads both values and moves the pin to their place, gliding when asked and
    // the pin has a glide time and was placed before.
    void PlaceFromModel(bool animate);
    // A pin position inside the parent into xValue and yValue; an axis on which the
    // pin is as large as its parent has no free span and keeps its value.
    void PixelToValues(int x, int y);
    void StartGlide(int x, int y);
    void GlideStep();
    // Sets the glide time; a positive time creates the timer.
    void SetGlideTime(int32_t ms);
    bool IsGliding() const { return timer && timer->isTimerRunning(); }
    XYParameterPinTimer* GetTimer() const { return timer.get(); }

    DeclarativeUI::SmartComponent* parentArea = nullptr;
    std::vector<int32_t> paramIds;
    float xValue = 0.0f, yValue = 0.0f;
    int32_t timeMs = 0;
    int32_t glideFromX = 0, glideFromY = 0, glideToX = 0, glideToY = 0;
    int32_t placed = 0;
    int64_t glideStart = 0; // steady clock, nanoseconds
    int32_t pressX = 0, pressY = 0;
    bool dragging = false; // a press is in progress: its edit gesture is open

private:
    std::unique_ptr<XYParameterPinTimer> timer;
};

} // namespace Norvak::JuceNorvakLib
