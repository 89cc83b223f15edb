// The drawing views of the composable sliders: a filled bar ("softbar"), a ring knob
// drawn as pie segments ("softknob") and one frame of an image strip per value
// ("imageslider"). Each replaces the smart component's paint body entirely and
// supplies the geometry and the four view hooks the features call.
#pragma once

#include "widgets/sliders/ISlider.h"

#include <limits>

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

} // namespace Norvak::JuceNorvakLib
