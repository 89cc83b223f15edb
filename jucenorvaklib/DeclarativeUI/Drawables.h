// Drawables: small painted items that are not components. Each keeps its place as
// fractions of a parent size and paints into its parent's graphics context.
//   IDrawable     the interface: name, parent size, paint, colour refresh
//   ADrawable     a rectangle with background colour or gradient, rounded corners,
//                 border and a text; every SmartComponent is one (its drawable layer)
//   DrawableImage an ADrawable that also draws an image file
//   DrawableLine  a line or arrow
#pragma once

#include "Skin/AColour.h"
#include "UIBuilderContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace Norvak::JuceNorvakLib {

class IDrawable {
public:
    explicit IDrawable(std::string name = {}) : name(std::move(name)) {}
    virtual ~IDrawable() = default;

    virtual void SetParentSize(int width, int height)
    {
        parentWidth = width;
        parentHeight = height;
    }
    virtual void Paint(juce::Graphics& g) = 0;
    virtual void RefreshColour(const std::string& skin) {}

    // Throws "Parent Component WIDTH (HEIGHT) of drawable <name> is null" while the
    // parent size is not known.
    void CheckParentBounds() const;

    const std::string& GetName() const { return name; }
    void SetName(const std::string& n) { name = n; }
    int GetParentWidth() const { return parentWidth; }
    int GetParentHeight() const { return parentHeight; }

protected:
    std::string name;
    int parentWidth = 0;
    int parentHeight = 0;
};

class ADrawable : public IDrawable {
public:
    // Corner flags: the sides whose corners are rounded.
    enum Corner { kTop = 1,
        kBottom = 2,
        kLeft = 4,
        kRight = 8,
        kAll = 15 };
    static constexpr int kCentred = 36; // juce::Justification::centred

    explicit ADrawable(std::string name = {});

    void SetParentSize(int width, int height) override;
    void Paint(juce::Graphics& g) override;
    void RefreshColour(const std::string& skin) override;
    virtual void SetText(const std::string& text) { this->text = text; }
    virtual void SetTextColour(Argb colour) { textColour = colour; }
    virtual void SetFont(const juce::Font& font);

    // Position and size in pixels of the parent.
    void SetRelBounds(int x, int y, int w, int h);
    juce::Font GetFont() const;
    void SetCornerSize(float pixels);
    void SetTextColourStyle(const std::string& style, const std::string& skin);

    void PaintBackground(juce::Graphics& g, bool pressed, bool hovered, Argb colour, bool gradient);
    void PaintBorder(juce::Graphics& g, Argb colour, float thickness, juce::Rectangle<float> area);
    void PaintText(juce::Graphics& g);
    void PaintGradientOutline(juce::Graphics& g, float x, float y, float w, float h, float radius, juce::Colour top,
        juce::Colour bottom, bool inverted);

    // Reads the drawable attributes of an element (its predefined style as fallback).
    // A component's own layer skips the position attributes.
    void GetDrawableAttribute(const rapidxml::xml_node<char>* element, DeclarativeUI::UIBuilderContext& context,
        bool skipPosition);
    int GetJustificationFromAttribute(const std::string& text) const;
    int GetCornerFromAttribute(const std::string& text) const;

    // The own area in pixels of the parent.
    juce::Rectangle<float> OwnArea() const;
    float OwnWidth() const { return parentWidth * relWidth; }
    float OwnHeight() const { return parentHeight * relHeight; }

    // Fields (attribute in brackets); colours are ARGB, kColourNone is transparent.
    juce::Font font{15.0f};
    float borderThickness = 0.0f; // fraction of the own width ("border-thickness")
    float cornerSize = 0.0f; // fraction of the own width, pixels before a parent size
    bool roundedBottom = true; // "border-bottom"
    float relX = 0.0f, relY = 0.0f, relWidth = 1.0f, relHeight = 1.0f;
    int cornerFlags = 0; // "rounded-corners"
    Argb backgroundColour = kColourNone; // "bg-color"
    bool gradientDown = false; // "grad-down"
    Argb gradientColour = kColourNone; // "gradient-color"
    float gradientSize = 1.0f; // "gradient-size", fraction of the own height
    bool gradientInverted = false; // "grad-invert-direction"
    bool gradientInvertedOnHover = false; // "grad-invert-hover"
    Argb gradientOutlineColour = kColourNone; // "grad-outline-color"
    Argb borderColour = kColourNone; // "border-color"
    bool border = false; // "border"
    bool textDisplay = true; // "text-display"
    std::string tooltip; // "tooltip" of a component
    float fontRatio = -1.0f; // font height / own height; negative: unset
    bool resizeFont = true; // "resize-font"
    int justification = kCentred; // "text-justify"
    std::string text; // "text"
    float textRotation = 0.0f; // radians ("text-rotate" in degrees)
    float textX = 0.0f, textY = 0.0f, textWidth = 0.0f, textHeight = 0.0f; // fractions of the parent
    bool multiline = false; // "text-multiline"
    bool fitted = false; // "text-fitted"
    int fittedMaxLines = 1000; // "fitted-max-lines"
    Argb textColour; // "text-color", default the named colour "sc-default-text"
    std::string textColourStyle; // "text-color-style"
    int uppercase = 0; // "uppercase"
};

class DrawableImage : public ADrawable {
public:
    explicit DrawableImage(std::string name = {}) : ADrawable(std::move(name)) {}
    void Paint(juce::Graphics& g) override;
    void GetDrawableImageAttribute(const rapidxml::xml_node<char>* element, DeclarativeUI::UIBuilderContext& context);
    bool SetImagePath(const std::string& path);
    void DrawImage(juce::Graphics& g);

    std::string imagePath;
    Argb foregroundColour = kColourNone;
};

class DrawableLine : public IDrawable {
public:
    explicit DrawableLine(std::string name = {}) : IDrawable(std::move(name)) {}
    void Paint(juce::Graphics& g) override;
    void GetDrawableLineAttribute(const rapidxml::xml_node<char>* element, DeclarativeUI::UIBuilderContext& context);
    void SetRelPoints(int x1, int x2, int y1, int y2);

    float relX1 = 0, relX2 = 0, relY1 = 0, relY2 = 0;
    float thickness = 1.0f;
    Argb colour = kColourNone;
    bool arrow = false;
    float arrowWidth = 0, arrowLength = 0;
};

} // namespace Norvak::JuceNorvakLib
