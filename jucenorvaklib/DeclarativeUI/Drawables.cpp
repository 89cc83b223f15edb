/*
 * Sizes, paints and reads from XML the boxes, images and lines of the GUI. Positions, corner
 * radius, border thickness and font height are kept as fractions of the parent's or the drawable's
 * own size, so a new parent size rescales the picture without reading the XML again. The attribute
 * readers therefore need a parent size first, and ADrawable sets its bounds before fonts, borders
 * and corners, which are measured against them. Painting goes from back to front: background,
 * image and tint where there is an image, border, then text.
 */
#include "Drawables.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Skin/AFont.h"
#include "Skin/JuceText.h"
#include "Skin/NorvakImageManager.h"
#include "SubstituteConstants.h"
#include "UIBuilderUtils.h"
#include "xml_tools.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::AttributeText;
using DeclarativeUI::FindAttribute;
using DeclarativeUI::UIBuilderContext;

namespace {

// The thickest line a drawable line draws, in pixels.
constexpr double kMaxLineThickness = 10000.0;

juce::Colour ToColour(Argb argb) { return juce::Colour(argb); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A rectangle with the corners the flags round, or the tab shape (rounded top,
// straight bottom) when the bottom is not rounded.
juce::Path CornerPath(juce::Rectangle<float> area, float radius, int flags, bool roundedBottom, bool closed)
{
    juce::Path path;
    if (flags == 0) {
        path.addRectangle(area);
        return path;
    }
    if (roundedBottom) {
        // The flags name sides, not corners, and a side rounds both of its corners. Top plus left
        // thus rounds three: top left, top right and bottom left, leaving only the bottom right
        // square.
        const bool top = flags & ADrawable::kTop, bottom = flags & ADrawable::kBottom;
        const bool left = flags & ADrawable::kLeft, right = flags & ADrawable::kRight;
        path.addRoundedRectangle(area.getX(), area.getY(), area.getWidth(), area.getHeight(), radius, radius,
            top || left, top || right, bottom || left, bottom || right);
        return path;
    }
    // Half the size is the limit, or the two top curves would overlap: a radius of 8 on a width of
    // 10 becomes 5 horizontally. Which flags are set no longer matters here; both top corners are
    // rounded.
    const float rx = std::min(radius, area.getWidth() / 2), ry = std::min(radius, area.getHeight() / 2);
    const float x = area.getX(), y = area.getY(), r = area.getRight(), b = area.getBottom();
    constexpr float k = 0.45f;
    path.startNewSubPath(x, b);
    path.lineTo(x, y + ry);
    path.cubicTo(x, y + ry * k, x + rx * k, y, x + rx, y);
    path.lineTo(r - rx, y);
    path.cubicTo(r - rx * k, y, r, y + ry * k, r, y + ry);
    path.lineTo(r, b);
    // A fill needs the closed outline. PaintBorder asks for the open one, so a tab's border has no
    // line along the bottom.
    if (closed)
        path.closeSubPath();
    return path;
}

} // namespace

// Zero stands for a size not set yet. The attribute readers call this first because they divide by
// both values.
void IDrawable::CheckParentBounds() const
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::IDrawable::CheckParentBounds";
    if (parentWidth == 0)
        throw CException("Parent Component WIDTH of drawable " + name + " is null", kMethod, __LINE__);
    if (parentHeight == 0)
        throw CException("Parent Component HEIGHT of drawable " + name + " is null", kMethod, __LINE__);
}

ADrawable::ADrawable(std::string name)
    : IDrawable(std::move(name)), textColour(AColour::GetInstance()->GetColour("sc-default-text"))
{
}

juce::Rectangle<float> ADrawable::OwnArea() const
{
    return {parentWidth * relX, parentHeight * relY, OwnWidth(), OwnHeight()};
}

void ADrawable::SetParentSize(int width, int height)
{
    const int previousWidth = parentWidth;
    IDrawable::SetParentSize(width, height);
    // A negative ratio means that none is known yet. It is taken from the first usable size: 12
    // points in a parent 100 high with relHeight 0.25 gives 12 / 25 = 0.48.
    if (fontRatio < 0 && width > 0 && height > 0 && relHeight > 0)
        fontRatio = font.getHeightInPoints() / (height * relHeight);
    // Until a parent width is known cornerSize holds pixels; here it becomes a fraction of the
    // drawable's width. A size of 10 with width 200 and relWidth 0.5 gives 0.1. The test of the
    // previous width keeps later resizes from dividing again.
    if (cornerSize > 0 && width > 0 && previousWidth == 0 && relWidth > 0)
        cornerSize = cornerSize / (width * relWidth);
}

// Takes pixels in the parent's coordinates and stores fractions. In a parent of 400 x 200 the
// bounds 100, 50, 200, 50 become 0.25, 0.25, 0.5 and 0.25. The font ratio and corner size are
// relative to these bounds, so both are adjusted along with them.
void ADrawable::SetRelBounds(int x, int y, int w, int h)
{
    if (parentWidth == 0 || parentHeight == 0)
        NORVAK_THROW("Parent Bounds should be defined before parsing the line");
    const float oldRelWidth = relWidth;
    relX = static_cast<float>(x) / parentWidth;
    relY = static_cast<float>(y) / parentHeight;
    relWidth = static_cast<float>(w) / parentWidth;
    relHeight = static_cast<float>(h) / parentHeight;
    if (h != 0)
        fontRatio = font.getHeightInPoints() / static_cast<float>(h);
    // Keeps the radius the same in pixels when the width changes: 0.1 at a relative width of 0.5
    // becomes 0.2 at 0.25. Without an earlier width the value is still in pixels and is divided by
    // the new one.
    if (oldRelWidth > 0 && relWidth > 0)
        cornerSize = oldRelWidth * cornerSize / relWidth;
    else if (w != 0)
        cornerSize = cornerSize / static_cast<float>(w);
}

// Scales the font with the drawable's height if resizing is on: a ratio of 0.48 at a height of 50
// gives 24 points. With no ratio or no height the font is returned as it was set.
juce::Font ADrawable::GetFont() const
{
    if (resizeFont && fontRatio >= 0 && OwnHeight() > 0)
        return font.withPointHeight(OwnHeight() * fontRatio);
    return font;
}

void ADrawable::SetFont(const juce::Font& newFont)
{
    font = newFont;
    // Stores the ratio against the present height so that GetFont gives back the same size until
    // the drawable is resized. Without a height the ratio stays as it is, and a negative one is
    // left for SetParentSize to fill in.
    if (parentHeight >= 1 && OwnHeight() > 0)
        fontRatio = font.getHeightInPoints() / OwnHeight();
}

void ADrawable::SetCornerSize(float pixels)
{
    // With no width to relate to, the pixels are stored as they are and SetParentSize or
    // SetRelBounds converts them later.
    cornerSize = parentWidth > 0 && relWidth > 0 ? pixels / OwnWidth() : pixels;
}

void ADrawable::SetTextColourStyle(const std::string& style, const std::string& skin)
{
    textColourStyle = style;
    RefreshColour(skin);
}

// Looks the style's colour up again, so it can be called for another skin. A drawable without a
// style keeps the colour it was given directly.
void ADrawable::RefreshColour(const std::string& skin)
{
    if (!textColourStyle.empty())
        SetTextColour(AColour::GetInstance()->GetColour(skin, textColourStyle));
}

void ADrawable::PaintBackground(juce::Graphics& g, bool pressed, bool hovered, Argb colour, bool gradient)
{
    const Argb fill = colour == kColourNone ? backgroundColour : colour;
    // A fully transparent fill ends the method here, which also leaves out the gradient and its
    // outline.
    if ((fill >> 24) == 0)
        return;
    const float radius = parentWidth > 0 && relWidth > 0 ? OwnWidth() * cornerSize : cornerSize;
    const juce::Rectangle<float> area = OwnArea();
    if (gradient) {
        juce::Colour c1, c2;
        if (gradientColour != kColourNone) {
            c1 = ToColour(gradientColour);
            c2 = ToColour(backgroundColour);
        } else {
            const juce::Colour base = ToColour(fill);
            // Without a gradient colour the two ends are derived from the fill, one 10 % brighter
            // and one 10 % darker, with brightness capped at 1.
            c1 = base.withBrightness(std::min(1.0f, base.getBrightness() * 1.1f));
            c2 = base.withBrightness(std::min(1.0f, base.getBrightness() * 0.9f));
        }
        if (gradientInverted)
            std::swap(c1, c2);
        // The two swaps are independent, so a gradient that is inverted and also inverts on hover
        // shows its normal direction while hovered.
        if (gradientInvertedOnHover && hovered)
            std::swap(c1, c2);
        // The gradient starts at the bottom edge and rises by gradientSize of the height. At y 0,
        // height 100 and size 0.25 it runs from 100 up to 75, and the part above has the second
        // colour throughout.
        const float a = area.getY() + OwnHeight(), b = area.getY() + (1.0f - gradientSize) * OwnHeight();
        g.setGradientFill(juce::ColourGradient(c1, 0.0f, a, c2, 0.0f, b, false));
    } else {
        g.setColour(ToColour(fill));
    }
    if (cornerFlags == 0)
        g.fillRect(area);
    else
        g.fillPath(CornerPath(area, radius, cornerFlags, roundedBottom, true));
    if (cornerFlags != 0 && gradient && gradientOutlineColour != kColourNone) {
        const juce::Colour outline = ToColour(gradientOutlineColour);
        PaintGradientOutline(g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), radius, outline,
            outline.withMultipliedBrightness(0.4f), gradientDown || pressed);
    }
}

void ADrawable::PaintGradientOutline(juce::Graphics& g, float x, float y, float w, float h, float radius,
    juce::Colour top, juce::Colour bottom, bool inverted)
{
    // The thickness is a fraction of the drawable's width and is at least 0.1 pixel when painted.
    // Without a border there is no outline either.
    const float t = border ? std::max(0.1f, OwnWidth() * borderThickness) : 0.0f;
    if (t <= 0.0f)
        return;
    if (inverted)
        std::swap(top, bottom);
    // A stroke is centred on its path, so the path is moved in by half the thickness to stay
    // inside the rectangle.
    const float l = x + t / 2, tp = y + t / 2, r = x + w - t / 2, b = y + h - t / 2;
    // The radius belongs to that inner path and can't exceed half of its size: for 100 x 20,
    // thickness 2 and radius 12 the candidates are 11, 49 and 9, so 9 is used.
    const float rr = std::max(0.0f, std::min({radius - t / 2, (w - t) / 2, (h - t) / 2}));
    constexpr float k = 0.45f;
    // The pressed look casts a shadow down and to the left from just inside the top and right
    // edges. It is drawn ahead of the four strokes so that they lie over it.
    if (inverted) {
        juce::Path band;
        band.startNewSubPath(l + rr + 1, tp + 1);
        band.lineTo(r - 1, tp + 1);
        band.lineTo(r - 1, b - rr - 2);
        juce::DropShadow(juce::Colour(0x7F000000u), 2, {-1, 1}).drawForPath(g, band);
    }
    const juce::PathStrokeType stroke(t);
    // Each of the four strokes ends with a corner, exactly where the next begins. The top and
    // bottom have a flat colour, and the sides blend between the two, so the edge has no visible
    // break in its path.
    juce::Path topEdge;
    topEdge.startNewSubPath(l + rr, tp);
    topEdge.lineTo(r - rr, tp);
    topEdge.cubicTo(r - rr * k, tp, r, tp + rr * k, r, tp + rr);
    g.setColour(top);
    g.strokePath(topEdge, stroke);
    juce::Path rightEdge;
    rightEdge.startNewSubPath(r, tp + rr);
    rightEdge.lineTo(r, b - rr);
    rightEdge.cubicTo(r, b - rr * k, r - rr * k, b, r - rr, b);
    g.setGradientFill(juce::ColourGradient(top, r, tp, bottom, r, b, false));
    g.strokePath(rightEdge, stroke);
    juce::Path bottomEdge;
    bottomEdge.startNewSubPath(r - rr, b);
    bottomEdge.lineTo(l + rr, b);
    bottomEdge.cubicTo(l + rr * k, b, l, b - rr * k, l, b - rr);
    g.setColour(bottom);
    g.strokePath(bottomEdge, stroke);
    juce::Path leftEdge;
    leftEdge.startNewSubPath(l, b - rr);
    leftEdge.lineTo(l, tp + rr);
    leftEdge.cubicTo(l, tp + rr * k, l + rr * k, tp, l + rr, tp);
    g.setGradientFill(juce::ColourGradient(bottom, l, b, top, l, tp, false));
    g.strokePath(leftEdge, stroke);
}

void ADrawable::PaintBorder(juce::Graphics& g, Argb colour, float thickness, juce::Rectangle<float> area)
{
    // An empty area stands for the drawable's own.
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        area = OwnArea();
    const float radius = parentWidth > 0 && relWidth > 0 ? OwnWidth() * cornerSize : cornerSize;
    // Half the thickness on each side keeps the stroke within the area: thickness 4 on a width of
    // 100 gives a path from 2 with a width of 96. The clamp to 0 covers areas thinner than the
    // border.
    const juce::Rectangle<float> inset(area.getX() + thickness / 2, area.getY() + thickness / 2,
        std::max(0.0f, area.getWidth() - thickness), std::max(0.0f, area.getHeight() - thickness));
    g.setColour(ToColour(colour));
    g.strokePath(CornerPath(inset, radius, cornerFlags, roundedBottom, false), juce::PathStrokeType(thickness));
}

void ADrawable::Paint(juce::Graphics& g)
{
    PaintBackground(g, false, false, kColourNone, false);
    if (border)
        PaintBorder(g, borderColour, std::max(OwnWidth() * borderThickness, 0.1f), OwnArea());
    PaintText(g);
}

void ADrawable::PaintText(juce::Graphics& g)
{
    if (text.empty() || !textDisplay)
        return;
    // Restores the caller's graphics state on every return, which matters above all for the
    // rotation added below.
    juce::Graphics::ScopedSaveState state(g);
    g.setColour(ToColour(textColour));
    juce::Font shown = GetFont();
    g.setFont(shown);
    juce::String str = ToJuceString(text);
    if (uppercase == 1)
        str = str.toUpperCase();
    const int W = parentWidth, H = parentHeight;
    // The text offset adds to the drawable's position, and an unset text width takes what remains
    // to the right. With a parent width of 400, relX 0.25, textX 0.125 and an own width of 200, x
    // is 150 and w is 150.
    const int x = static_cast<int>((relX + textX) * W), y = static_cast<int>((relY + textY) * H);
    const int w = static_cast<int>(textWidth > 0 ? W * relWidth * textWidth : OwnWidth() - textX * W);
    const int h = static_cast<int>(textHeight > 0 ? H * relHeight * textHeight : OwnHeight() - textY * H);
    if (textRotation != 0.0f)
        g.addTransform(juce::AffineTransform::rotation(textRotation, static_cast<float>(x + w / 2),
            static_cast<float>(y + h / 2)));
    const juce::Justification just(justification);
    if (multiline) {
        juce::GlyphArrangement layout;
        // Laid out with its baseline at 0 first, because the height of the block is known only
        // after wrapping. The block is then moved so that its top meets y, plus the vertical
        // justification: a block of 40 in a height of 100 moves by 30 when centred and by 60 at
        // the bottom.
        layout.addJustifiedText(shown, str, static_cast<float>(x), 0.0f, static_cast<float>(w), just);
        const auto bounds = layout.getBoundingBox(0, -1, true);
        float dy = y - bounds.getY();
        if (just.testFlags(juce::Justification::bottom))
            dy += h - bounds.getHeight();
        else if (just.testFlags(juce::Justification::verticallyCentred))
            dy += (h - bounds.getHeight()) / 2;
        layout.moveRangeOfGlyphs(0, -1, 0.0f, dy);
        layout.draw(g);
    } else if (fitted) {
        juce::Font working = shown;
        // Tries the layout with an ever smaller font, 0.1 at a time, until the lines fit the
        // maximum. Glyphs count as one line when their tops agree after truncation to whole
        // pixels. The floor of 8 ends the loop even if the text never fits.
        for (;;) {
            juce::GlyphArrangement layout;
            layout.addFittedText(working, str, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                static_cast<float>(h), just, fittedMaxLines, 0.0f);
            std::set<int> lines;
            for (int i = 0; i < layout.getNumGlyphs(); ++i)
                lines.insert(static_cast<int>(layout.getGlyph(i).getBaselineY() - working.getAscent()));
            if (static_cast<int>(lines.size()) <= fittedMaxLines || working.getHeight() <= 8.0f) {
                layout.draw(g);
                break;
            }
            working.setHeight(working.getHeight() - 0.1f);
        }
    } else {
        g.drawText(str, x, y, w, h, just, false);
    }
}

int ADrawable::GetJustificationFromAttribute(const std::string& value) const
{
    // A number is taken as JUCE's own flag value without a check. Base 0 also accepts hexadecimal,
    // so "36" and "0x24" both mean centred.
    if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-' || value[0] == '+'))
        return static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
    if (value.empty() || value.size() > 2)
        NORVAK_THROW("Bad justification type for drawable " + name + ": " + Quoted(value) + ".");
    int flags = 0, horizontal = 0, vertical = 0;
    for (const char c : value) {
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'l':
            flags |= juce::Justification::left;
            ++horizontal;
            break;
        case 'r':
            flags |= juce::Justification::right;
            ++horizontal;
            break;
        case 'j':
            flags |= juce::Justification::horizontallyJustified;
            ++horizontal;
            break;
        case 't':
            flags |= juce::Justification::top;
            ++vertical;
            break;
        case 'b':
            flags |= juce::Justification::bottom;
            ++vertical;
            break;
        // Adds nothing, because an axis without a letter is centred below: "c" centres both, "r"
        // is right and vertically centred, "tl" is top left. "lr" is refused for naming two
        // horizontal flags.
        case 'c':
            break;
        default:
            NORVAK_THROW("Unknown justification flag '" + std::string(1, c) + "' for drawable " + name + ": " + Quoted(value) + ".");
        }
    }
    if (horizontal > 1)
        NORVAK_THROW("2 horizontal flags in justification type for drawable " + name + ": " + Quoted(value) + ".");
    if (vertical > 1)
        NORVAK_THROW("2 vertical flags in justification type for drawable " + name + ": " + Quoted(value) + ".");
    if (!horizontal)
        flags |= juce::Justification::horizontallyCentred;
    if (!vertical)
        flags |= juce::Justification::verticallyCentred;
    return flags;
}

int ADrawable::GetCornerFromAttribute(const std::string& value) const
{
    if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        const int number = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
        // 1 is shorthand for all corners; other numbers are used as the flags themselves, so 0
        // gives square corners.
        return number == 1 ? kAll : number;
    }
    if (value.empty() || value.size() > 2)
        NORVAK_THROW("Bad corner flag for drawable " + name + ": " + Quoted(value) + ".");
    int flags = 0;
    for (const char c : value) {
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'a':
            flags |= kAll;
            break;
        case 't':
            flags |= kTop;
            break;
        case 'b':
            flags |= kBottom;
            break;
        case 'l':
            flags |= kLeft;
            break;
        case 'r':
            flags |= kRight;
            break;
        default:
            NORVAK_THROW("Unknown Corner flag '" + std::string(1, c) + "' for drawable " + name + ": " + Quoted(value) + ".");
        }
    }
    return flags;
}

void ADrawable::GetDrawableAttribute(const rapidxml::xml_node<char>* element, UIBuilderContext& context,
    bool skipPosition)
{
    using namespace DeclarativeUI;
    CheckParentBounds();
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    // Covers the element as well as its predefined style, so an attribute that only the style
    // carries counts as present.
    const auto has = [&](const char* attribute) { return FindAttribute(attribute, element, style) != nullptr; };
    const auto number = [&](const char* attribute, double fallback) {
        return GetDoubleAttribute(attribute, element, style, fallback, context);
    };
    const auto whole = [&](const char* attribute, int32_t fallback) {
        return GetIntAttribute(attribute, element, style, fallback, context);
    };
    const auto flag = [&](const char* attribute, bool fallback) {
        return GetBoolAttribute(attribute, element, style, fallback, context);
    };
    const auto colour = [&](const char* attribute, Argb fallback) {
        const XmlAttribute* a = FindAttribute(attribute, element, style);
        return a ? GetColourFromAttribute(a, context.stringConstants) : fallback;
    };
    // Has to come before the font, border and corner attributes, whose pixel values are divided by
    // the resulting size. A missing width or height takes the parent's.
    if (skipPosition)
        SetRelBounds(0, 0, parentWidth, parentHeight);
    else
        SetRelBounds(whole("x", 0), whole("y", 0), whole("w", parentWidth), whole("h", parentHeight));
    // The present value serves as the fallback for many attributes, so a second reading keeps what
    // the element does not mention. Others, such as gradient-size and the text offsets, go back to
    // their default.
    backgroundColour = colour("bg-color", backgroundColour);
    gradientDown = flag("grad-down", gradientDown);
    gradientColour = colour("gradient-color", gradientColour);
    gradientSize = static_cast<float>(number("gradient-size", 0));
    gradientOutlineColour = colour("grad-outline-color", gradientOutlineColour);
    gradientInvertedOnHover = flag("grad-invert-hover", gradientInvertedOnHover);
    gradientInverted = flag("grad-invert-direction", gradientInverted);
    if (context.recordUsedComponents) {
        for (const char* used : {"gradient-color", "grad-outline-color"})
            if (has(used))
                context.usedNames.insert(used);
    }
    if (has("text")) {
        SetText(GetStringAttribute("text", element, style, "", context));
        justification = kCentred;
    }
    if (has("uppercase"))
        uppercase = 1;
    justification = has("text-justify")
        ? GetJustificationFromAttribute(AttributeText(FindAttribute("text-justify", element, style)))
        : kCentred;
    // The cast to float keeps this from being an integer division, which would turn offsets
    // smaller than the parent into 0.
    textX = whole("text-x", 0) / static_cast<float>(parentWidth);
    textY = whole("text-y", 0) / static_cast<float>(parentHeight);
    textWidth = whole("text-w", 0) / static_cast<float>(parentWidth);
    textHeight = whole("text-h", 0) / static_cast<float>(parentHeight);
    if (has("font"))
        SetFont(AFont::GetInstance()->GetFont(GetStringAttribute("font", element, style, "", context)));
    // Size and style are changed on a copy and handed to SetFont once at the end, so the ratio is
    // computed from the final font.
    juce::Font working = GetFont();
    if (has("fontsize"))
        working = working.withPointHeight(static_cast<float>(number("fontsize", working.getHeightInPoints())));
    if (has("bold")) {
        const bool bold = flag("bold", false);
        if (bold) {
            // Bold is refused when the typeface lists no style of that name, ignoring case.
            // Switching it off needs no such check.
            const juce::StringArray styles = working.getAvailableStyles();
            bool offered = false;
            for (const auto& s : styles)
                offered = offered || s.equalsIgnoreCase("bold");
            if (!offered)
                NORVAK_THROW("Component: " + name + ", bold type not available for the following font : " + working.getTypefaceName().toStdString() + " " + juce::Font::getDefaultStyle().toStdString() + " Available: [" + styles.joinIntoString(", ").toStdString() + "]");
        }
        working.setBold(bold);
    }
    if (has("italic"))
        working.setItalic(flag("italic", false));
    if (has("underline"))
        working.setUnderline(flag("underline", false));
    resizeFont = flag("resize-font", resizeFont);
    SetFont(working);
    if (has("text-color"))
        SetTextColour(colour("text-color", textColour));
    // Comes after text-color, so a style wins over a plain colour when both are given.
    if (has("text-color-style"))
        SetTextColourStyle(GetStringAttribute("text-color-style", element, style, "", context), context.skin);
    textDisplay = flag("text-display", textDisplay);
    // The factor is pi / 180, as JUCE rotates in radians: 90 degrees become about 1.5708.
    if (has("text-rotate"))
        textRotation = static_cast<float>(GetRealAttribute("text-rotate", element, style, 0.0, context) * 0.017453292);
    const bool hasMultiline = has("text-multiline"), hasFitted = has("text-fitted");
    if (hasMultiline && hasFitted && flag("text-multiline", false) && flag("text-fitted", false))
        NORVAK_THROW("Component: " + name + ", text-multiline and text-fitted are exclusive.");
    if (hasMultiline) {
        multiline = flag("text-multiline", false);
        // The two modes exclude each other, so turning one on clears the other, which may still be
        // set from an earlier reading.
        if (multiline)
            fitted = false;
    } else if (hasFitted) {
        fitted = flag("text-fitted", false);
        // -1 stands for a missing attribute and keeps the former maximum.
        const int32_t maxLines = whole("fitted-max-lines", -1);
        if (maxLines >= 0)
            fittedMaxLines = maxLines;
        if (fitted)
            multiline = false;
    }
    border = flag("border", border);
    if (has("border-color")) {
        borderColour = colour("border-color", borderColour);
        border = true;
    }
    if (has("border-thickness")) {
        // Stored relative to the width, to match painting: 2 pixels on a width of 200 give 0.01.
        // Naming a colour or a thickness turns the border on by itself, and with no thickness it
        // is 1 pixel wide.
        borderThickness = static_cast<float>(number("border-thickness", 1) / OwnWidth());
        border = true;
    } else if (border) {
        borderThickness = 1.0f / OwnWidth();
    }
    if (has("rounded-corners"))
        cornerFlags = GetCornerFromAttribute(AttributeText(FindAttribute("rounded-corners", element, style)));
    if (has("rounded-corners-size")) {
        // A size alone rounds all corners; otherwise the flags just read apply.
        if (!has("rounded-corners"))
            cornerFlags = kAll;
        SetCornerSize(static_cast<float>(number("rounded-corners-size", 0)));
    }
    roundedBottom = flag("border-bottom", true);
}

// An empty path removes the image and counts as success. A path that can't be resolved returns
// false and leaves the former image in place.
bool DrawableImage::SetImagePath(const std::string& path)
{
    if (path.empty()) {
        imagePath.clear();
        return true;
    }
    std::string resolved;
    if (!NorvakImageManager::Instance()->ResolveImagePath(path, resolved, false, true))
        return false;
    imagePath = resolved;
    return true;
}

void DrawableImage::DrawImage(juce::Graphics& g)
{
    if (imagePath.empty())
        return;
    NorvakImageManager* images = NorvakImageManager::Instance();
    juce::Image* image = images->FindImage(imagePath);
    // A miss triggers one reload and a second lookup. If there is still no valid image, nothing is
    // drawn and the rest of the drawable is painted as usual.
    if (!image) {
        images->ReloadImage(imagePath);
        image = images->FindImage(imagePath);
    }
    if (!image || !image->isValid())
        return;
    g.drawImage(*image, OwnArea(), juce::RectanglePlacement::stretchToFit);
}

void DrawableImage::Paint(juce::Graphics& g)
{
    PaintBackground(g, false, false, kColourNone, false);
    DrawImage(g);
    // The foreground colour is laid over the image in the same corner shape as the background, so
    // a translucent one tints the picture.
    if (foregroundColour != kColourNone)
        PaintBackground(g, false, false, foregroundColour, false);
    if (border)
        PaintBorder(g, borderColour, std::max(OwnWidth() * borderThickness, 0.1f), OwnArea());
    PaintText(g);
}

void DrawableImage::GetDrawableImageAttribute(const rapidxml::xml_node<char>* element, UIBuilderContext& context)
{
    GetDrawableAttribute(element, context, false);
    const DeclarativeUI::XmlNode* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    if (const auto* image = FindAttribute("bg-image", element, style)) {
        const std::string path = SubstituteConstants(AttributeText(image), context.stringConstants);
        if (!SetImagePath(path))
            NORVAK_THROW("Can't find image " + path + " for drawable " + name);
    }
    if (const auto* fg = FindAttribute("fg-color", element, style))
        foregroundColour = GetColourFromAttribute(fg, context.stringConstants);
}

// Takes both x values before both y values. In a parent of 200 x 100 the line from (20, 10) to
// (100, 50) is passed as 20, 100, 10, 50 and stored as 0.1, 0.5, 0.1, 0.5.
void DrawableLine::SetRelPoints(int x1, int x2, int y1, int y2)
{
    if (parentWidth == 0 || parentHeight == 0)
        NORVAK_THROW("Parent Bounds should be defined before parsing the line");
    relX1 = static_cast<float>(x1) / parentWidth;
    relX2 = static_cast<float>(x2) / parentWidth;
    relY1 = static_cast<float>(y1) / parentHeight;
    relY2 = static_cast<float>(y2) / parentHeight;
}

void DrawableLine::GetDrawableLineAttribute(const rapidxml::xml_node<char>* element, UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    CheckParentBounds();
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    // Presence is checked before the value is read, since the reader's fallback of 0 would
    // otherwise pass for a coordinate.
    const auto required = [&](const char* attribute) {
        const XmlAttribute* a = FindAttribute(attribute, element, style);
        xml_tools::RequireAttribute(a, NORVAK_SOURCE_FILE, __LINE__, attribute, name);
        return GetIntAttribute(attribute, element, style, 0, context);
    };
    const int x1 = required("x1"), x2 = required("x2"), y1 = required("y1"), y2 = required("y2");
    SetRelPoints(x1, x2, y1, y2);
    if (const auto* c = FindAttribute("line-color", element, style))
        colour = GetColourFromAttribute(c, context.stringConstants);
    // Unlike the end points, the thickness stays in pixels and does not grow with the parent.
    thickness = static_cast<float>(GetRealAttribute("line-thickness", element, style, thickness, context, 0.0, kMaxLineThickness));
    const auto* w = FindAttribute("arrow-width", element, style);
    const auto* l = FindAttribute("arrow-length", element, style);
    // An arrow head needs both attributes. Its width is relative to the parent's width and its
    // length to the parent's height, matching the factors in Paint.
    if (w && l) {
        arrow = true;
        arrowWidth = static_cast<float>(ReadIntAttribute(w)) / parentWidth;
        arrowLength = static_cast<float>(ReadIntAttribute(l)) / parentHeight;
    }
}

void DrawableLine::Paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(colour));
    const juce::Line<float> line(parentWidth * relX1, parentHeight * relY1, parentWidth * relX2, parentHeight * relY2);
    if (arrow)
        g.drawArrow(line, thickness, parentWidth * arrowWidth, parentHeight * arrowLength);
    else
        g.drawLine(line, thickness);
}

} // namespace Norvak::JuceNorvakLib
