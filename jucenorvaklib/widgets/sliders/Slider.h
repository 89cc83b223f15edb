// The older continuous control of the editor, made for the elements "knob" and
// "fader" (synonyms: the "style" attribute alone decides the look). One class draws
// a rotary knob from an image strip, a vertical or horizontal fader (a cursor image
// moving along a track), a filled bar, a fader with a bar, a draggable number or a
// draggable icon glyph. It is bound to one parameter (the element may list more;
// the first stays the active one) and writes through the active binding.
//
// The displayed value is the parameter's normalised value, or 1 - value with
// "style-reverse". A drag adds pixels / sensitivity to the value taken at
// mouse-down (250 pixels for the whole range, 4000 while fine-tuning with Ctrl or
// the right button); a press on a fader or bar jumps to the pointer unless it lands
// on the cursor; a double click resets to the default; "automatic-reset-ms" ramps
// back to the default after release. Every change goes through SetGuiValue, which
// quantises to the display precision of the slider's mapping and emits
// "ValueScaledChanged" (parameter id, plain value).
//
// Message thread only; painting and mouse handling never throw.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/KnobMover.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include "math/mapping/PotardMappingUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

namespace Norvak::JuceNorvakLib {

enum SliderStyle : int32_t {
    kRotaryKnob = 0,
    kVerticalFader = 1,
    kVerticalBar = 2,
    kVerticalFaderAndBar = 3,
    kHorizontalFader = 4,
    kHorizontalBar = 5,
    kHorizontalFaderAndBar = 6,
    kDraggableText = 7,
    kDraggableIcon = 8,
};

// What Slider::Create reads from the element before construction.
struct SliderSettings {
    std::string image;
    int32_t imageNb = 0;
    int32_t style = kRotaryKnob;
    MappingTools::Mapping mapping;
    int32_t mappingPrecision = -1;
    int32_t mappingPrecisionFineTune = -1;
    int32_t automaticResetMs = -1;
    int32_t faderCursorSize = 0;
    bool styleReverse = false;
    bool mappingGiven = false;
    int32_t discreteValueOffset = 0;
    float origin = 0.0f;
    bool fineTune = true;
    bool followMouse = false;
    bool circular = false;
    bool showGhost = false;
    float innerWidth = 1.0f;
    int32_t shiftPx = 0;
    int32_t croppingMin = 0;
    int32_t croppingMax = 0;
};

class Slider;

// Ramps the value back to the default in steps of at most 10 ms after release.
class SliderTimerReset : public juce::Timer {
public:
    explicit SliderTimerReset(Slider* owner_) : owner(owner_) {}
    ~SliderTimerReset() override { stopTimer(); }

    void Start();
    // Stops a reset under way, closing its host gesture.
    void Stop();
    void timerCallback() override;

    Slider* owner;
    int32_t resetMs = 0;
    int32_t stepsLeft = 0;
    float startValue = 0.0f;
};

class Slider : public DeclarativeUI::SmartComponent,
               public DeclarativeUI::IViewControlled,
               public juce::TextEditor::Listener,
               public DeclarativeUI::IMovableKnob {
public:
    static const std::string ELEMENT_KNOB, ELEMENT_FADER, SIGNAL_VALUE_SCALED_CHANGED, IMAGE;
    // Pixels for the whole range: ordinary and fine-tuning drags.
    static constexpr float kPixelsPerRange = 250.0f;
    static constexpr float kFinePixelsPerRange = 4000.0f;

    static Slider* Create(const DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // The element's parameter attributes, the main parameter first in their ids.
    static DeclarativeUI::ParametersAttributes ReadParameters(const DeclarativeUI::XmlNode* node,
        const std::string& title, DeclarativeUI::UIBuilderContext& context);
    // Fills `settings` from the element (its predefined style as fallback).
    static void ReadSettings(const DeclarativeUI::XmlNode* node, DeclarativeUI::UIBuilderContext& context,
        SliderSettings& settings);
    // The style of a name; an unknown name logs and gives kRotaryKnob.
    static int32_t StyleFromName(const std::string& name);

    Slider(const std::string& title, const SliderSettings& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds);
    ~Slider() override;

    // Every value change of the widget: v in slider direction.
    virtual void SetGuiValue(float v);
    // Pixels for the whole range of a drag; sets fineTuneActive.
    virtual float GetDragSensitivity(const juce::MouseEvent& e);

    // Framework overrides.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    void inputAttemptWhenModal() override;
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;
    void ResizeToImage(const std::string& key) override;

    // The parameter facet.
    void UpdateViewFromModel(int32_t paramId) override;
    void SetGhostValue(int32_t paramId, float value) override;
    std::string GetValueString(int32_t paramId) override;

    // The text editor (style 7).
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void OpenTextEditor();
    void CloseTextEditor();
    juce::TextEditor* GetTextEditor() const { return textEditor.get(); }

    // What the knob mover reads.
    int GetKnobStyle() const override { return style; }
    bool IsKnobInverted() const override { return styleReverse; }
    int GetKnobFrameCount() const override { return frameCount; }
    std::string GetKnobImageKey() const override { return IMAGE; }

    // The parameter value in slider direction.
    float DisplayedValue();
    bool IsVertical() const;
    bool IsHorizontal() const;
    // Whether the active binding's MIDI-learn facet is in an assignment mode.
    bool IsInLearnMode();
    // Answers IsInLearnMode in place of the facet when set (a stand-in for tests and
    // for views whose facet is bound elsewhere).
    std::function<bool()> learnModeProbe;
    // Draws the learn state of the active binding's facet; true when the caller is
    // to fill its shape with the current colour.
    bool PaintLearnOverlay(juce::Graphics& g);

    // Painting, one part per style group.
    virtual void PaintKnobImage(juce::Graphics& g, const std::string& imageKey);
    void PaintBar(juce::Graphics& g);
    void PaintCursor(juce::Graphics& g, float v);
    void PaintText(juce::Graphics& g);
    void PaintIcon(juce::Graphics& g);

    int32_t frameCount;
    float discreteCount = -1.0f;
    float mGuiOldValueNormalized = 0.0f;
    int32_t style;
    bool styleReverse;
    bool circular;
    int32_t faderCursorSize;
    MappingTools::Mapping mapping;
    float fineTuneRemainder = 0.0f;
    bool gestureOpen = false; // the press's host gesture
    bool fineTuneActive = false;
    bool fineTuneEnabled = true;
    bool followMouse = false;
    SliderTimerReset resetTimer{this};
    // Set by a click-and-drag selector that drives several sliders with one drag:
    // the first makes this slider's own drag handling a no-op, the second (false)
    // makes a press jump to the pointer unconditionally.
    bool draggedBySelector = false;
    bool jumpOnlyOutsideCursor = true;
    int32_t discreteValueOffset;
    float origin;
    int32_t currentFrame = 1;
    int32_t croppingMin, croppingMax;
    Argb focusedBgColour = kColourNone;
    Argb focusedBorderColour = kColourNone;
    bool typeValue = false;
    bool showGhost;
    float ghostValue = -1.0f;
    int32_t ghostFrame = 1;
    float innerWidth;
    int32_t shiftPx;
    int32_t referenceHeight = 0;

protected:
    std::unique_ptr<DeclarativeUI::SignalDoubleDouble> valueScaledChanged;
    std::unique_ptr<juce::TextEditor> textEditor;

private:
    // The index of a discrete value v (0..1) of n values.
    static int DiscreteIndex(float v, float n);
    // Height / reference height (1 before the reference is known).
    float HeightRatio() const;
};

} // namespace Norvak::JuceNorvakLib
