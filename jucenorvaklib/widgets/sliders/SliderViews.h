// The drawing views of the composable sliders: a filled bar ("softbar"), a ring knob
// drawn as pie segments ("softknob") and one frame of an image strip per value
// ("imageslider"). Each replaces the smart component's paint body entirely and
// supplies the geometry and the four view hooks the features call.
#pragma once

#include "widgets/sliders/ISlider.h"

#include <limits>
#include <memory>

namespace Norvak::JuceNorvakLib {

class SoftBar : public ISlider {
public:
    static const std::string ELEMENT;
    SoftBar(const std::string& title, const ISliderAttribute& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int>& paramIds)
        : ISlider(title, settings, generator, paramIds)
    {
    }

    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    juce::Rectangle<float> GetValueBarBounds(float value, int size) override;
    void PaintValueRange(juce::Graphics& g, float start, float extent, const juce::Colour& colour,
        const juce::Colour& overlay) override;
    void PaintValueMarker(juce::Graphics& g, float value, const juce::Colour& colour,
        const juce::Colour& overlay) override;
    void RepaintValueChange(float oldValue, float newValue) override;
    void ReadViewSettings(const XmlNode* node, DeclarativeUI::UIBuilderContext& context) override;

    // The bar area in pixels.
    juce::Rectangle<float> BarArea() const;
    juce::Rectangle<float> MarkerLine(float value) const;

    float innerWidth = 1.0f;
    float innerHeight = 1.0f;
    bool bipolar = false;
    bool fullPosition = true;
};

class SoftKnob : public ISlider {
public:
    static const std::string ELEMENT;
    static constexpr float kDefaultAngle = 2.6703539f;
    SoftKnob(const std::string& title, const ISliderAttribute& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int>& paramIds)
        : ISlider(title, settings, generator, paramIds)
    {
    }

    void PaintSmartComponent(juce::Graphics& g) override;
    juce::Rectangle<float> GetValueBarBounds(float value, int size) override;
    void PaintValueRange(juce::Graphics& g, float start, float extent, const juce::Colour& colour,
        const juce::Colour& overlay) override;
    void PaintValueMarker(juce::Graphics& g, float value, const juce::Colour& colour,
        const juce::Colour& overlay) override;
    void RepaintValueChange(float oldValue, float newValue) override;
    void ReadViewSettings(const XmlNode* node, DeclarativeUI::UIBuilderContext& context) override;

    // The knob radius in pixels and the angle of a value (clockwise from 12 o'clock).
    float Radius() const;
    float AngleOf(float value) const;
    void PaintArc(juce::Graphics& g, float start, float span, juce::Colour colour, float scale, float thickness);
    juce::Path MakePointerPath(float value) const;

    float angle = kDefaultAngle;
    float ringThickness = 0.4f;
    float innerRingThickness = 0.133f;
    bool bipolar = false;
};

class ImageSlider : public ISlider {
public:
    static const std::string ELEMENT, ATTR_IMAGE, ATTR_MARKER_IMAGE;
    ImageSlider(const std::string& title, const ISliderAttribute& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int>& paramIds)
        : ISlider(title, settings, generator, paramIds)
    {
    }

    bool hitTest(int x, int y) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void SetParamIdxToPaint(int bindingIndex) override;
    void PaintValueMarker(juce::Graphics& g, float value, const juce::Colour& colour,
        const juce::Colour& overlay) override;
    void RepaintValueChange(float, float) override { repaint(GetMarkerBounds()); }
    void ReadViewSettings(const XmlNode* node, DeclarativeUI::UIBuilderContext& context) override;
    void UpdateViewFromModel(int32_t paramId) override;

    // The frame (from 1) for a value with `count` frames.
    static int FrameFor(float value, int count);
    static constexpr int kNoFrameCount = std::numeric_limits<int>::min();
    // The frame count a strip's file name gives ("knob_64.png": 64), or kNoFrameCount.
    static int FrameCountFromFileName(const std::string& path);
    juce::Rectangle<int> GetMarkerBounds() const;
    void PaintImageFrame(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
        juce::Colour learnColour);

    int32_t frameCount = 1;
    int32_t currentFrame = 0;
    int32_t markerFrameCount = 0;
    int32_t markerX = 0, markerY = 0, markerW = 0, markerH = 0;

private:
    void RefreshFrame();
    int32_t ReadFrameCount(const std::string& attribute, const std::string& path, const XmlNode* node,
        const XmlNode* style, DeclarativeUI::UIBuilderContext& context);
};

// The value as text ("textslider"). It drags like every slider; a press also arms
// it (keyboard focus, modal, corner brackets), and the first accepted key opens an
// editor over it where a number is typed and committed with Return. Escape, focus
// loss or a click elsewhere closes the editor without committing.
class TextSlider : public ISlider, public juce::TextEditor::Listener {
public:
    static const std::string ELEMENT, SLOT_DISPLAY_MAPPING;
    // The characters a typed number may hold, and at most how many.
    static constexpr const char* kNumberCharacters = "-0.123456789";
    static constexpr int kMaxTypedCharacters = 6;

    TextSlider(const std::string& title, const ISliderAttribute& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int>& paramIds)
        : ISlider(title, settings, generator, paramIds)
    {
    }
    ~TextSlider() override;

    bool keyPressed(const juce::KeyPress& key) override;
    void inputAttemptWhenModal() override { SetEditing(false); }
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void SetParamIdxToPaint(int bindingIndex) override;
    void ReadViewSettings(const XmlNode* node, DeclarativeUI::UIBuilderContext& context) override;
    bool HandleFeatureMouse(int kind, const juce::MouseEvent& e, int& paramId) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { SetEditing(false); }
    void textEditorFocusLost(juce::TextEditor&) override { SetEditing(false); }

    void SetEditing(bool on);
    // Whether the painted parameter's items are all numbers, and their order.
    void ClassifyItems();
    // The text shown for the painted parameter's current value.
    std::string ValueText();
    // Decimals for a plain value: fewer for larger values when adaptPrecision is on.
    int DecimalsFor(float x) const;
    // Commits the editor's text; false when nothing was committed.
    bool Commit();

    bool displayMapping = true;
    bool displayUnit = false;
    bool adaptPrecision = false;
    int32_t precisionDisplayed = 3;
    std::unique_ptr<juce::TextEditor> editor;
    bool editing = false;
    bool armed = false;
    bool itemsNumeric = false;
    int32_t itemOrder = 0; // 1 ascending, 2 descending, 0 neither
};

} // namespace Norvak::JuceNorvakLib
