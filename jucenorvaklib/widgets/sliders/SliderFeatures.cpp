/*
 * Implements optional slider behaviours as CRTP mixins: a movable cap, a ghost value, drag limits,
 * magnetic zones, hiding and fading, custom sensitivity and reset, and secondary, modulation and
 * feedback parameters. A mixin's Setup reads its attributes and throws CException on an unusable
 * combination; the Feature hooks then work from the stored settings. Hooks reach the concrete
 * slider through Self() and share its bindings, reverse flag and painting helpers. Mouse hooks may
 * redirect an event by rewriting paramId, and sensitivity hooks return kNoCustomSensitivity when
 * they have no opinion. The bodies live here, so the instantiations at the end decide which
 * sliders can link.
 */
#include "widgets/sliders/SliderFeatures.h"

#include "Skin/ALookAndFeel.h"

#include "ArithmeticExpression.h"
#include "Exception.h"
#include "Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

constexpr const char* kSource = "widgets/sliders/SliderFeatures";
// Tested with != 0, so Ctrl alone or the right button alone is enough to ask for fine tuning.
constexpr int kFineTuneMask = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::rightButtonModifier;

} // namespace

// ---- WithFader ---------------------------------------------------------------------

template <class Derived>
void WithFader<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    // Needs an image, a fader-size or both; with neither there is nothing to give the cap an
    // extent, so Setup throws.
    Derived& self = this->Self();
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const std::string imagePath = GetStringAttribute(kFaderImage, node, style, "", context);
    faderSize = static_cast<float>(
        GetDoubleAttribute("fader-size", node, style, 0.0, context, std::numeric_limits<float>::max()));
    // The image has to be set before GetImageSize can measure it below. Zero doubles as
    // "fader-size not given", which is why it is an error only when there is no image either.
    if (!imagePath.empty()) {
        if (!self.SetImage(kFaderImage, imagePath, true))
            throw CException("Fader image " + imagePath + " doesn't exists.", kSource, __LINE__);
    } else if (faderSize == 0.0f)
        throw CException("Fader " + title + " needs a " + kFaderImage + " or a fader-size", kSource, __LINE__);
    // An explicit fader-size wins over the image's own size. Otherwise the cap takes the image's
    // extent along the travel: a 20 x 40 image gives 20 for orientation 0 and 40 for the other
    // one.
    if (faderSize == 0.0f) {
        int w = 0, h = 0;
        if (!self.GetImageSize(kFaderImage, w, h))
            throw CException("Can't get size of image: " + imagePath, kSource, __LINE__);
        faderSize = static_cast<float>(self.orientation == 0 ? w : h);
    }
    faderColour = GetColourAttribute("fader-color", node, style, faderColour, context.stringConstants);
    jumpToMouse = GetBoolAttribute("jump-to-mouse", node, style, jumpToMouse, context);
    glow = GetBoolAttribute("fader-glow", node, style, glow, context);
}

// Scale of the current height against the height at load, so that a cap size given for the loaded
// layout follows a resize. It stays 1 while heightAtLoad is unset, which also avoids a division by
// zero.
template <class Derived>
float WithFader<Derived>::HeightRatio()
{
    const Derived& self = this->Self();
    return self.heightAtLoad > 0 ? static_cast<float>(self.getHeight()) / static_cast<float>(self.heightAtLoad) : 1.0f;
}

// Places the cap at the painted value. The scaled size is truncated to whole pixels: a fader-size
// of 15 in a slider grown from 100 to 150 high gives 22.5, so 22. FeatureMouse computes its size
// the same way, so keep the two in step or presses will miss the drawn cap.
template <class Derived>
juce::Rectangle<float> WithFader<Derived>::CapBounds()
{
    Derived& self = this->Self();
    const int s = static_cast<int>(HeightRatio() * faderSize);
    return self.GetValueBarBounds(self.PaintedValue(), s);
}

// Draws the cap from the image if there is a valid one, else as a filled rectangle. The learn
// colour belongs to the painted binding and is laid over the cap only when it isn't fully
// transparent.
template <class Derived>
void WithFader<Derived>::FeaturePaint(juce::Graphics& g)
{
    Derived& self = this->Self();
    const juce::Rectangle<float> cap = CapBounds();
    const juce::Colour learn = self.GetMidiLearnColour(self.GetParamIdFromIdx(self.paramIdxToPaint));
    if (const juce::Image* image = self.GetImage(kFaderImage); image && image->isValid()) {
        // The image is drawn on whole pixels, rounded outwards, so the area may be slightly larger
        // than the cap rectangle.
        const juce::Rectangle<float> area = cap.getSmallestIntegerContainer().toFloat();
        // JUCE draws images with the opacity of the current colour, so an opaque one is set first;
        // otherwise the opacity left by earlier painting would leak in.
        g.setColour(juce::Colours::white);
        g.drawImage(*image, area);
        if (learn.getAlpha() > 0) {
            g.setColour(learn);
            g.drawImage(*image, area);
        }
        return;
    }
    // A zero colour means no drawn cap at all: the glow and the learn overlay are skipped with it.
    if (faderColour == 0x00000000u)
        return;
    // The glow goes down before the fill so that the cap covers its inner part. Its radius grows
    // with the slider height: 17 at the loaded height, 34 at twice that.
    if (glow) {
        juce::Path path;
        path.addRectangle(cap);
        ALookAndFeel::GetInstance()->DrawGlowPath(g, path, 1.0f, 17.0f * HeightRatio(), juce::Colour(faderColour));
    }
    g.setColour(juce::Colour(faderColour));
    g.fillRect(cap);
    if (learn.getAlpha() > 0) {
        g.setColour(learn);
        g.fillRect(cap);
    }
}

// Makes a press beside the cap set the value under the pointer. It returns false on all paths,
// even after a jump, so the press still goes on to the ordinary handling.
template <class Derived>
bool WithFader<Derived>::FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId)
{
    Derived& self = this->Self();
    if (kind != ISlider::kMousePressed || !jumpToMouse || self.IsInAssignmentMode(paramId))
        return false;
    // The cap on screen shows the painted binding only, so a press already redirected to another
    // parameter must not jump.
    if (paramId != self.GetParamIdFromIdx(self.paramIdxToPaint))
        return false;
    const int s = static_cast<int>(HeightRatio() * faderSize);
    const juce::Rectangle<float> cap = self.GetValueBarBounds(self.GetParamValue(paramId), s);
    // A press on the cap keeps the value, so grabbing it doesn't make it leap. The right and
    // bottom edges count as outside: a cap from x = 40 to 60 holds 40 but not 60.
    const float x = e.position.x, y = e.position.y;
    if (x >= cap.getX() && x < cap.getRight() && y >= cap.getY() && y < cap.getBottom())
        return false;
    // The lower limit of 1 keeps the divisions below valid for a slider with no size yet.
    const float w = static_cast<float>(std::max(1, self.getWidth())), h = static_cast<float>(std::max(1, self.getHeight()));
    // Orientation 0 grows from left to right; the other one grows upwards, so y is turned round: y
    // = 30 in a height of 120 gives 0.75.
    const float v = self.orientation == 0 ? x / w : juce::jlimit(0.0f, 1.0f, 1.0f - y / h);
    self.SetValue(v, paramId);
    return false;
}

// Gives a vertical slider with discrete values a sensitivity tied to its height; for example 100
// pixels give 1 / 200 = 0.005. Horizontal or continuous sliders, and drags with a fine-tuning
// modifier, keep the default.
template <class Derived>
float WithFader<Derived>::FeatureSensitivity(const juce::MouseEvent& e, int paramId)
{
    Derived& self = this->Self();
    if ((e.mods.getRawFlags() & kFineTuneMask) != 0)
        return ISlider::kNoCustomSensitivity;
    if (self.GetParameterController(paramId)->GetNbDiscreteValues() > 0 && self.orientation == 1)
        return 1.0f / (2.0f * static_cast<float>(std::max(1, self.getHeight())));
    return ISlider::kNoCustomSensitivity;
}

// ---- WithGhost ---------------------------------------------------------------------

template <class Derived>
void WithGhost<Derived>::FeaturePaint(juce::Graphics& g)
{
    // Paints the stretch between the current value and the ghost value.
    Derived& self = this->Self();
    const float gv = self.ghostValue;
    // Written as a negated test so that NaN is rejected along with negative values, both meaning
    // that there is no ghost to show.
    if (!(gv >= 0.0f))
        return;
    float v = self.GetParameterController(-1)->GetValueNormalized();
    if (self.reverse)
        v = 1.0f - v;
    // The span is signed and starts at the current value: a value of 0.3 with a ghost at 0.8 gives
    // +0.5, with a ghost at 0.1 it gives -0.2. The learn colour is that of the first binding.
    self.PaintValueRange(g, v, gv - v, ghostColour, self.GetMidiLearnColour(self.GetParamIdFromIdx(0)));
}

// Stores the value and asks for a repaint; true tells the caller that the ghost value was taken. A
// negative value hides the ghost again, as FeaturePaint then draws nothing.
template <class Derived>
bool WithGhost<Derived>::FeatureGhostValue(float value)
{
    Derived& self = this->Self();
    self.ghostValue = value;
    self.repaint();
    return true;
}

// ---- WithParamConstrainer ----------------------------------------------------------

template <class Derived>
void WithParamConstrainer<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    // Looks up the limiting parameters by binding title. Either one may be absent and is then kept
    // as -1, but a slider with neither has nothing to constrain it and is refused.
    const Derived& self = this->Self();
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const auto find = [&self](const char* name) {
        for (size_t i = 0; i < self.bindingTitles.size(); ++i)
            if (self.bindingTitles[i] == name)
                return static_cast<int32_t>(i);
        return int32_t{-1};
    };
    upperIdx = find("constrain-upper");
    lowerIdx = find("constrain-lower");
    if (upperIdx == -1 && lowerIdx == -1)
        throw CException("(" + title + ") WithParamConstrainer requires at least a multiple-param with title \"constrain-upper\" or \"constrain-lower\"",
            kSource, 816);
    constexpr double kMax = std::numeric_limits<float>::max();
    upperMargin = static_cast<float>(GetDoubleAttribute("constrain-upper-margin", node, style, 0.0, context, kMax));
    lowerMargin = static_cast<float>(GetDoubleAttribute("constrain-lower-margin", node, style, 0.0, context, kMax));
}

// Value of a limiting parameter in slider direction, so that "upper" and "lower" refer to what the
// user sees: with reverse set, a parameter at 0.2 stands at 0.8.
template <class Derived>
float WithParamConstrainer<Derived>::Position(int32_t paramId)
{
    Derived& self = this->Self();
    const float v = self.GetParameterController(paramId)->GetValueNormalized();
    return self.reverse ? 1.0f - v : v;
}

// Refreshes the cached bound when its limiting parameter changes; drags read only the cache. With
// the upper parameter at 0.8 and a margin of 0.05, the slider can be dragged up to 0.75.
template <class Derived>
void WithParamConstrainer<Derived>::FeatureViewUpdate(int32_t paramId)
{
    Derived& self = this->Self();
    const int32_t u = upperIdx != -1 ? self.GetParamIdFromIdx(upperIdx) : -1;
    const int32_t l = lowerIdx != -1 ? self.GetParamIdFromIdx(lowerIdx) : -1;
    // The extra test against -1 keeps an update for id -1 from matching a limit that isn't bound,
    // which would otherwise call Position with an invalid id.
    if (paramId == u && u != -1)
        upperBound = Position(u) - upperMargin;
    else if (paramId == l && l != -1)
        lowerBound = Position(l) + lowerMargin;
}

// Returns the value to set, not a difference: start plus delta, held within the cached bounds. A
// drag that edits one of the limiting parameters itself is left unconstrained by returning
// kNoDragDelta.
template <class Derived>
float WithParamConstrainer<Derived>::FeatureDragDelta(float start, float delta, int paramId)
{
    Derived& self = this->Self();
    const int32_t u = upperIdx != -1 ? self.GetParamIdFromIdx(upperIdx) : -1;
    const int32_t l = lowerIdx != -1 ? self.GetParamIdFromIdx(lowerIdx) : -1;
    if (paramId == u || paramId == l)
        return this->kNoDragDelta;
    // The lower bound is applied last and therefore wins if the two cross: with an upper bound of
    // 0.4 and a lower one of 0.6 the result is 0.6.
    return std::max(std::min(start + delta, upperBound), lowerBound);
}

// ---- WithMagnetism -----------------------------------------------------------------

namespace {

// x = from, or from < x < to.
bool InTravel(const MagneticZone& z, float x) { return x == z.from || (z.from < x && x < z.to); }
// Same half-open rule as InTravel, but on values. The start is tested for equality separately so
// that a zone with a single value, where start and end coincide, can still match.
bool InValues(const MagneticZone& z, float v) { return v == z.valFrom || (z.valFrom < v && v < z.valTo); }

} // namespace

// Reads the zones, each of which maps a stretch of pointer travel (from, to) to a stretch of
// values (valFrom, valTo). The standard tooltip is switched off because GetZoneTooltip supplies
// the text.
template <class Derived>
void WithMagnetism<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    this->Self().showStandardTooltip = false;
    const std::string owner = "zone (" + title + ")";
    constexpr double kMax = std::numeric_limits<float>::max();
    for (const XmlNode* zone = node->first_node("zone"); zone; zone = zone->next_sibling("zone")) {
        MagneticZone z;
        z.from = static_cast<float>(GetRequiredDoubleAttribute("from", zone, nullptr, context, owner, kMax));
        z.to = static_cast<float>(GetRequiredDoubleAttribute("to", zone, nullptr, context, owner, kMax));
        // -100 stands for "val not given", and val-from and val-to then become mandatory. A given
        // val makes a flat zone, one that holds a single value over its whole travel.
        const double v = GetDoubleAttribute("val", zone, nullptr, -100.0, context, kMax);
        if (v != -100.0)
            z.valFrom = z.valTo = static_cast<float>(v);
        else {
            z.valFrom = static_cast<float>(GetRequiredDoubleAttribute("val-from", zone, nullptr, context, owner, kMax));
            z.valTo = static_cast<float>(GetRequiredDoubleAttribute("val-to", zone, nullptr, context, owner, kMax));
        }
        // A zone without travel can't spread over several values; refusing it here also means that
        // a value range always comes with a travel to interpolate over.
        if (z.from == z.to && z.valFrom != z.valTo)
            throw CException("(" + title + ") WithMagnetism: punctual zone can't have a val-from and a val-to", kSource, 560);
        // Equal ends are allowed and make a point zone, which matches at exactly one position.
        if (z.from > z.to)
            throw CException("(" + title + ") WithMagnetism: zone attribute 'to' must be greater than attribute 'from'.",
                kSource, 562);
        z.tooltip = GetStringAttribute("tooltip", zone, nullptr, "", context);
        zones.push_back(std::move(z));
    }
    // Zones equal in both keys keep their document order.
    std::stable_sort(zones.begin(), zones.end(), [](const MagneticZone& a, const MagneticZone& b) {
        // The lookups take the first match, so this order matters: where a point zone at 0.5 and a
        // zone from 0.5 to 1 meet, the point zone sorts first and gets position 0.5.
        return a.from < b.from || (a.from == b.from && a.to < b.to);
    });
}

// Converts a travel position to a value. A zone from 0 to 0.5 with values 0 to 0.2 turns 0.25 into
// 0.1, and a flat zone gives its one value throughout. A position outside the zones comes back
// unchanged, without clamping.
template <class Derived>
float WithMagnetism<Derived>::PositionToValue(float x) const
{
    for (const MagneticZone& z : zones)
        if (InTravel(z, x)) {
            if (z.from != z.to && z.valFrom != z.valTo)
                return z.valFrom + (x - z.from) / (z.to - z.from) * (z.valTo - z.valFrom);
            return z.valFrom;
        }
    return x;
}

// Finds the zone holding value v, or else the nearest one by value. The result is null only when
// there are no zones, and it points into the vector, so it must not be kept across a change of
// zones.
template <class Derived>
const MagneticZone* WithMagnetism<Derived>::FindZone(float v) const
{
    for (const MagneticZone& z : zones)
        if (InValues(z, v))
            return &z;
    const MagneticZone* below = nullptr;
    // Reached when v lies in a gap. It compares the distance to the next zone's start with the
    // distance to the end of the zone below: with values 0 to 0.2 and 0.6 to 1, a v of 0.5 picks
    // the upper zone (0.1 against 0.3) and 0.3 picks the lower. A tie goes to the lower.
    for (const MagneticZone& z : zones) {
        if (z.valFrom < v)
            below = &z;
        else if (!below || std::fabs(z.valFrom - v) < std::fabs(v - below->valTo))
            return &z;
    }
    return below;
}

// Adds the drag in travel space, not to the value: the start value is turned back into a position,
// moved by delta and converted again. Adding delta to the value directly would lose the zones'
// stretching and holding.
template <class Derived>
float WithMagnetism<Derived>::FeatureDragDelta(float start, float delta, int)
{
    const MagneticZone* z = FindZone(start);
    if (!z)
        return PositionToValue(start + delta);
    // A flat zone has the same value all along, so the original position can't be recovered and
    // its middle is taken. For a zone from 0.4 to 0.6 holding 0.5, a delta of 0.05 reaches 0.55
    // and the value stays; a delta of 0.15 reaches 0.65 and leaves the zone. The separate cases
    // also keep the last formula from dividing by zero.
    float p = 0.0f;
    if (z->from == z->to)
        p = z->from;
    else if (z->valFrom == z->valTo)
        p = (z->from + z->to) * 0.5f;
    else
        p = z->from + (start - z->valFrom) / (z->valTo - z->valFrom) * (z->to - z->from);
    return PositionToValue(p + delta);
}

// Builds the text of the zone at the current value, replacing each {expression} by its formatted
// result. Without a zone or a zone text, the IViewControlled text is used.
template <class Derived>
std::string WithMagnetism<Derived>::GetZoneTooltip()
{
    Derived& self = this->Self();
    float v = self.GetParameterController(-1)->GetValueNormalized();
    if (self.reverse)
        v = 1.0f - v;
    const MagneticZone* z = FindZone(v);
    if (!z || z->tooltip.empty())
        return self.IViewControlled::GetTooltipText();
    // Expressions may use nval, the value in slider direction, and zval, its place within the
    // zone: 0.3 in a zone with values 0.2 to 0.6 gives 0.25. A flat zone has no extent to divide
    // by, so zval is 1 there.
    const ArithmeticExpression::Constants variables = {{"nval", static_cast<double>(v)},
        {"zval", z->valTo != z->valFrom ? static_cast<double>((v - z->valFrom) / (z->valTo - z->valFrom)) : 1.0}};
    std::string t = z->tooltip;
    try {
        size_t open = t.find('{');
        while (open != std::string::npos) {
            // An opening brace without a closing one ends the replacement and stays in the text as
            // it is.
            const size_t close = t.find('}', open);
            if (close == std::string::npos)
                break;
            const double value = ArithmeticExpression::evaluate(t.substr(open + 1, close - open - 1), variables);
            const std::string text = self.FormatParamValue(static_cast<float>(value));
            t.replace(open, close - open + 1, text);
            // The search goes on after the inserted text, so a brace inside a formatted value is
            // never evaluated as an expression.
            open = t.find('{', open + text.size());
        }
    } catch (const CException&) {
        // One bad expression discards the whole zone text, so a half-replaced template never
        // reaches the user.
        CLog::Log("gui", CLog::eError, self.GetTitle(), "Failed to evaluate expression ", z->tooltip);
        return self.IViewControlled::GetTooltipText();
    }
    return self.GetTooltipName(-1) + ": " + t;
}

// ---- WithHideOnDefaultValue, WithVaryingColor ---------------------------------------

template <class Derived>
void WithHideOnDefaultValue<Derived>::Setup(const XmlNode* node, const std::string&, UIBuilderContext& context)
{
    // The attribute name is matched literally, spelling included; changing it here would make
    // existing elements fall back to the default colour.
    hidingColour = GetColourAttribute("hidding-color", node, GetPredefinedStyleNode(node, context), hidingColour,
        context.stringConstants);
}

// True while the painted parameter sits exactly on its default and nobody is using the slider. A
// held mouse button or keyboard focus, on the slider or on a child such as an editor, keeps it
// visible during an edit that passes through the default.
template <class Derived>
bool WithHideOnDefaultValue<Derived>::IsHidden()
{
    Derived& self = this->Self();
    const int32_t id = self.GetParamIdFromIdx(self.paramIdxToPaint);
    const float v = self.GetParameterController(id)->GetValueNormalized();
    const float d = self.GetParamDefaultValue(id);
    return v == d && !self.isMouseButtonDown() && !self.hasKeyboardFocus(true);
}

// Fills the slider's area whether hidden or not; only the colour changes, to hidingColour or
// kColourNone.
template <class Derived>
void WithHideOnDefaultValue<Derived>::FeaturePaint(juce::Graphics& g)
{
    Derived& self = this->Self();
    g.setColour(juce::Colour(IsHidden() ? hidingColour : kColourNone));
    const juce::Rectangle<float> area = self.getLocalBounds().toFloat();
    // cornerSize is a fraction of the width when OwnWidth is known, so 0.1 of 200 gives a radius
    // of 20; otherwise it is used directly as a radius.
    const float r = self.OwnWidth() > 0.0f ? self.OwnWidth() * self.cornerSize : self.cornerSize;
    if (r > 0.0f)
        g.fillRoundedRectangle(area, r);
    else
        g.fillRect(area);
}

template <class Derived>
void WithVaryingColor<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    minAlpha = static_cast<float>(GetDoubleAttribute("min-alpha", node, style, minAlpha, context));
    // These range checks are written in negated form so that NaN fails them too. The minimum has
    // to be read first, because the maximum is checked against it.
    if (!(minAlpha >= 0.0f && minAlpha <= 1.0f))
        throw CException("(" + title + ") WithVaryingColor: Invalid min alpha", kSource, 737);
    maxAlpha = static_cast<float>(GetDoubleAttribute("max-alpha", node, style, maxAlpha, context));
    if (!(maxAlpha <= 1.0f && maxAlpha >= minAlpha))
        throw CException("(" + title + ") WithVaryingColor: Invalid max alpha", kSource, 741);
    alphaOrigin = static_cast<float>(GetDoubleAttribute("alpha-origin", node, style, alphaOrigin, context));
    if (!(alphaOrigin >= 0.0f && alphaOrigin <= 1.0f))
        throw CException("(" + title + ") WithVaryingColor: Invalid alpha origin", kSource, 745);
    // The larger of the two distances serves as full scale in FeatureViewUpdate: alphas of 0.2 and
    // 1 with the origin at 0.5 give max(0.5, 0.3) = 0.5. It can't be negative, as the two
    // distances add up to maxAlpha - minAlpha.
    maxDistance = std::max(maxAlpha - alphaOrigin, alphaOrigin - minAlpha);
}

// Makes the background more opaque the further the painted value is from alphaOrigin, keeping its
// colour. With alphas 0.2 to 1, an origin of 0.5 and a full scale of 0.5, a value of 0.75 gives t
// = 0.5 and an alpha of 0.6.
template <class Derived>
void WithVaryingColor<Derived>::FeatureViewUpdate(int32_t paramId)
{
    Derived& self = this->Self();
    if (paramId != self.GetParamIdFromIdx(self.paramIdxToPaint))
        return;
    float v = self.GetParameterController(paramId)->GetValueNormalized();
    if (self.reverse)
        v = 1.0f - v;
    float t = std::fabs(v - alphaOrigin) / maxDistance;
    // If both alphas equal the origin, maxDistance is 0 and a value on the origin gives 0 / 0,
    // hence the NaN test. Other values then give infinity, which the limit brings down to 1.
    t = std::isnan(t) ? 0.0f : juce::jlimit(0.0f, 1.0f, t);
    self.backgroundColour = juce::Colour(self.backgroundColour).withAlpha(minAlpha + (maxAlpha - minAlpha) * t).getARGB();
    self.repaint();
}

// ---- WithMappedSensitivity ---------------------------------------------------------

template <class Derived>
void WithMappedSensitivity<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    // Both ends must be above zero, or the drag would stand still or run backwards. The named
    // curve decides how sensitivity moves between them as the value goes from 0 to 1.
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const double s0 = GetDoubleAttribute("min-sensitivity", node, style, ISlider::kSensitivity, context);
    if (!(s0 > 0.0))
        throw CException("(" + title + ") WithMappedSensitivity: Invalid min sensitivity", kSource, 782);
    const double s1 = GetDoubleAttribute("max-sensitivity", node, style, ISlider::kSensitivity, context);
    if (!(s1 > 0.0))
        throw CException("(" + title + ") WithMappedSensitivity: Invalid max sensitivity", kSource, 786);
    const auto* curve = MappingTools::GetPotardMapping(GetStringAttribute("sensitivity-mapping", node, style, "linear", context));
    sensitivityMapping = MappingTools::Mapping(static_cast<float>(s0), static_cast<float>(s1), curve, -1, -1);
}

// Looks up the sensitivity for the current value in slider direction, so it varies along the
// range. With limits of 0.002 and 0.01 on a linear curve, the middle gives 0.006.
template <class Derived>
float WithMappedSensitivity<Derived>::FeatureSensitivity(const juce::MouseEvent& e, int paramId)
{
    Derived& self = this->Self();
    float v = self.GetParameterController(paramId)->GetValueNormalized();
    if (self.reverse)
        v = 1.0f - v;
    float s = sensitivityMapping.NormalizedToPlain(v);
    // Fine tuning is applied here because a custom sensitivity replaces the default one. The
    // factor of 1/16 equals the ratio of 250 to 4000 pixels used by Slider: 0.006 becomes
    // 0.000375.
    if ((e.mods.getRawFlags() & kFineTuneMask) != 0)
        s *= 0.0625f;
    return s;
}

// ---- WithCustomResetValue ----------------------------------------------------------

template <class Derived>
void WithCustomResetValue<Derived>::Setup(const XmlNode* node, const std::string&, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    customResetValue = static_cast<float>(
        GetDoubleAttribute("custom-reset-value", node, style, 0.5, context, std::numeric_limits<float>::max()));
    // The slot switches the custom reset at run time; zero or a negative number turns it off. The
    // lambda holds this, so the slot must not be called after the slider is gone.
    this->Self().template RegisterSlot<void(int)>(kSlotUseCustomReset, [this](int on) { useCustomReset = on > 0; });
}

// Takes over a double click to set customResetValue, and returns true so that the ordinary reset
// doesn't follow. While the switch is off, with Ctrl held, or for a parameter that can't be reset,
// the event is left to others.
template <class Derived>
bool WithCustomResetValue<Derived>::FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId)
{
    Derived& self = this->Self();
    if (kind != ISlider::kMouseDoubleClick || !useCustomReset)
        return false;
    if (!self.GetParameterController(paramId)->IsResetable() || e.mods.isCtrlDown())
        return false;
    self.SetNormalizedValue(customResetValue, paramId, self.hasOwnMapping, false);
    return true;
}

// ---- WithSecondaryParam ------------------------------------------------------------

template <class Derived>
void WithSecondaryParam<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    // The "secondary" binding is mandatory, so the other methods use secondaryIdx without checking
    // it.
    const Derived& self = this->Self();
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const auto found = std::find(self.bindingTitles.begin(), self.bindingTitles.end(), "secondary");
    if (found == self.bindingTitles.end())
        throw CException("(" + title + ") WithSecondaryParam requires a multiple-param with title \"secondary\" ",
            kSource, 251);
    secondaryIdx = static_cast<int32_t>(found - self.bindingTitles.begin());
    hideSecondaryTooltip = GetBoolAttribute("hide-secondary-tooltip", node, style, hideSecondaryTooltip, context);
    showBothParams = GetBoolAttribute("show-both-params", node, style, showBothParams, context);
    secondaryColour = GetColourAttribute("secondary-color", node, style, secondaryColour, context.stringConstants);
}

// The secondary parameter follows the slider's reverse flag, so its marker runs in the same
// direction as the main value.
template <class Derived>
float WithSecondaryParam<Derived>::SecondaryValue()
{
    Derived& self = this->Self();
    const float v = self.GetParameterController(self.GetParamIdFromIdx(secondaryIdx))->GetValueNormalized();
    return self.reverse ? 1.0f - v : v;
}

// Redirects events to the secondary parameter by rewriting paramId. The choice is made at
// mouse-down and held in editingSecondary, so letting go of the modifier during a drag doesn't
// switch parameters halfway. It never consumes the event.
template <class Derived>
bool WithSecondaryParam<Derived>::FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId)
{
    Derived& self = this->Self();
    if (paramId != self.GetParamIdFromIdx(0))
        return false; // a forced binding, or an earlier feature took the event
    const bool secondaryPress = (e.mods.getRawFlags() & kSecondaryMask) != 0;
    const int32_t secondary = self.GetParamIdFromIdx(secondaryIdx);
    if (kind == ISlider::kMouseDown && secondaryPress) {
        editingSecondary = true;
        // With a single value on show, the slider displays the secondary one for the length of the
        // edit and returns to binding 0 at mouse-up. With both shown, the marker already displays
        // it.
        if (!showBothParams)
            self.SetParamIdxToPaint(secondaryIdx);
    }
    if (kind == ISlider::kMouseUp) {
        if (editingSecondary) {
            paramId = secondary; // the edit begun on it ends on it
            if (!showBothParams)
                self.SetParamIdxToPaint(0);
        }
        // A double click is judged by its own modifiers, since no secondary edit need be under way
        // when it arrives.
        editingSecondary = false;
    } else if (editingSecondary || (kind == ISlider::kMouseDoubleClick && secondaryPress))
        paramId = secondary;
    return false;
}

// Only Ctrl hands the secondary parameter back to the default handling. The right button also
// belongs to kFineTuneMask, but here a drag with it keeps the ordinary kSensitivity.
template <class Derived>
float WithSecondaryParam<Derived>::FeatureSensitivity(const juce::MouseEvent& e, int paramId)
{
    Derived& self = this->Self();
    if (paramId == self.GetParamIdFromIdx(secondaryIdx) && !e.mods.isCtrlDown())
        return ISlider::kSensitivity;
    return ISlider::kNoCustomSensitivity;
}

template <class Derived>
void WithSecondaryParam<Derived>::FeaturePaint(juce::Graphics& g)
{
    if (!showBothParams)
        return;
    Derived& self = this->Self();
    const juce::Colour overlay = self.GetMidiLearnColour(self.GetParamIdFromIdx(secondaryIdx));
    self.PaintValueMarker(g, SecondaryValue(), juce::Colour(secondaryColour), overlay);
}

// Tracks the secondary marker when both values are shown. The previous value is kept so that
// RepaintValueChange gets both the old and the new place; it must be overwritten only after that
// call.
template <class Derived>
void WithSecondaryParam<Derived>::FeatureViewUpdate(int32_t paramId)
{
    Derived& self = this->Self();
    if (paramId != self.GetParamIdFromIdx(secondaryIdx) || !showBothParams)
        return;
    const float v = SecondaryValue();
    if (v != lastSecondaryValue) {
        self.RepaintValueChange(lastSecondaryValue, v);
        lastSecondaryValue = v;
    }
}

// An empty string means that this feature adds nothing to the tooltip.
template <class Derived>
std::string WithSecondaryParam<Derived>::FeatureTooltip()
{
    if (hideSecondaryTooltip)
        return {};
    Derived& self = this->Self();
    const int32_t id = self.GetParamIdFromIdx(secondaryIdx);
    return self.GetParamDisplayName(id) + ": " + self.GetParamValueText(id);
}

// ---- WithModulationDisplay ---------------------------------------------------------

template <class Derived>
void WithModulationDisplay<Derived>::Setup(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    // The "mod-amount" binding is required. The current masks and colour are passed as defaults,
    // so attributes left out keep the members' initial values.
    Derived& self = this->Self();
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    modColour = GetColourAttribute("mod-color", node, style, modColour, context.stringConstants);
    amountClickMask = ISlider::ReadMouseModifiersAttribute("mod-amount-click", node, style, amountClickMask, context);
    baseClickMask = ISlider::ReadMouseModifiersAttribute("mod-base-click", node, style, baseClickMask, context);
    const auto found = std::find(self.bindingTitles.begin(), self.bindingTitles.end(), "mod-amount");
    if (found == self.bindingTitles.end())
        throw CException("(" + title + ") : WithModulationDisplay requires a multiple-param with title \"mod-amount\" ",
            kSource, 370);
    modAmountIdx = static_cast<int32_t>(found - self.bindingTitles.begin());
    modReverse = GetBoolAttribute("mod-reverse", node, style, modReverse, context);
    // The signal is registered by address, so hasModulationSignal has to stay in place for as long
    // as the registration is used.
    self.template RegisterSignal<void(int)>(kSignalHasModulation, &hasModulationSignal);
}

template <class Derived>
int32_t WithModulationDisplay<Derived>::AmountId() const
{
    return this->Self().GetParamIdFromIdx(modAmountIdx);
}

// Reports 1 when modulation is on and the amount is off centre, else 0. A normalised 0.5 means no
// modulation, and the comparison is exact. It emits on each call, even if the answer hasn't
// changed.
template <class Derived>
void WithModulationDisplay<Derived>::EmitHasModulation()
{
    Derived& self = this->Self();
    const int32_t id = AmountId();
    const bool set = modulationActive && id != -1 && self.GetParameterController(id)->GetValueNormalized() != 0.5f;
    hasModulationSignal(set ? 1 : 0);
}

template <class Derived>
void WithModulationDisplay<Derived>::SetModulationActive(bool on)
{
    if (on == modulationActive)
        return;
    // Set before EmitHasModulation, which reads the flag. Emitting here also catches up on amount
    // changes that FeatureViewUpdate ignored while modulation was off.
    modulationActive = on;
    this->Self().repaint();
    EmitHasModulation();
}

// Redirects an event to the modulation amount when its modifiers match amountClickMask. The kind
// of event isn't looked at and no state is kept: the decision comes from the flags of the event at
// hand.
template <class Derived>
bool WithModulationDisplay<Derived>::FeatureMouse(int, const juce::MouseEvent& e, int& paramId)
{
    if (!modulationActive)
        return false;
    const int m = e.mods.getRawFlags();
    // What remains of a mask after removing the pressed flags is what is missing, so zero means
    // that all required flags are down; further flags don't matter.
    if ((amountClickMask & ~m) != 0)
        return false;
    // Both masks can match at once. If the base needs one flag and the amount needs that flag plus
    // another, pressing both matches both, and the amount wins by 2 to 1.
    if ((baseClickMask & ~m) == 0) {
        const auto bits = [](int mask) { return __builtin_popcount(static_cast<unsigned>(mask)); };
        if (bits(baseClickMask) >= bits(amountClickMask))
            return false; // the more specific mask wins; a tie keeps the base value
    }
    if (const int32_t id = AmountId(); id != -1)
        paramId = id;
    return false;
}

// Applies to the amount parameter only. With modReverse the sign is turned so that the drag
// follows the reversed display; this includes the kNoCustomSensitivity marker, so a reader of the
// result has to expect it with either sign.
template <class Derived>
float WithModulationDisplay<Derived>::FeatureSensitivity(const juce::MouseEvent& e, int paramId)
{
    if (!modulationActive || paramId != AmountId())
        return ISlider::kNoCustomSensitivity;
    if ((e.mods.getRawFlags() & kFineTuneMask) != 0)
        return modReverse ? -ISlider::kNoCustomSensitivity : ISlider::kNoCustomSensitivity;
    return modReverse ? -kAmountSensitivity : kAmountSensitivity;
}

template <class Derived>
void WithModulationDisplay<Derived>::FeaturePaint(juce::Graphics& g)
{
    if (!modulationActive)
        return;
    Derived& self = this->Self();
    const int32_t id = AmountId();
    if (id == -1)
        return;
    float v = self.GetParamValue(id);
    // Spreads the amount around its centre to -1..1: 0.75 gives 0.5 and 0 gives -1. The range is
    // painted from the primary value by that signed length, and a zero amount draws nothing.
    float amount = (v - 0.5f) * 2.0f;
    if (modReverse)
        amount = -amount;
    if (amount == 0.0f)
        return;
    const juce::Colour overlay = self.GetMidiLearnColour(id);
    self.PaintValueRange(g, self.GetParamValue(self.PrimaryParamId()), amount, juce::Colour(modColour), overlay);
}

// While modulation is off, changes of the amount are neither drawn nor signalled.
template <class Derived>
void WithModulationDisplay<Derived>::FeatureViewUpdate(int32_t paramId)
{
    if (!modulationActive || paramId != AmountId())
        return;
    this->Self().repaint();
    EmitHasModulation();
}

template <class Derived>
std::string WithModulationDisplay<Derived>::FeatureTooltip()
{
    if (!modulationActive)
        return {};
    Derived& self = this->Self();
    const int32_t id = AmountId();
    if (id == -1)
        return {};
    std::string t = self.GetParamValueText(id);
    // Turns the sign in the formatted text to match the reversed display: "-12 %" becomes "12 %"
    // and "12 %" becomes "-12 %". strtod reads only the leading number, so a unit does no harm,
    // and zero or text without a number stays as it is.
    if (modReverse && !t.empty()) {
        if (t.front() == '-')
            t.erase(0, 1);
        else if (std::strtod(t.c_str(), nullptr) > 0.0)
            t.insert(0, "-");
    }
    return self.GetParamDisplayName(id) + ": " + t;
}

// ---- WithFeedback ------------------------------------------------------------------

template <class Derived>
void WithFeedback<Derived>::Setup(const XmlNode* node, const std::string&, UIBuilderContext& context)
{
    const Derived& self = this->Self();
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    feedbackColour = GetColourAttribute("feedback-color", node, style, feedbackColour, context.stringConstants);
    feedbackReverse = GetBoolAttribute("feedback-reverse", node, style, feedbackReverse, context);
    const auto found = std::find(self.bindingTitles.begin(), self.bindingTitles.end(), "feedback");
    // Unlike the secondary and modulation bindings, this one is optional: -1 turns off painting
    // and updates without an error.
    feedbackIdx = found == self.bindingTitles.end() ? -1 : static_cast<int32_t>(found - self.bindingTitles.begin());
}

// Must be called only when feedbackIdx isn't -1, as both callers check. The direction depends on
// feedbackReverse alone, independent of the slider's own reverse flag.
template <class Derived>
float WithFeedback<Derived>::FeedbackValue()
{
    Derived& self = this->Self();
    const float f = self.GetParamValue(self.GetParamIdFromIdx(feedbackIdx));
    return feedbackReverse ? 1.0f - f : f;
}

template <class Derived>
void WithFeedback<Derived>::FeaturePaint(juce::Graphics& g)
{
    if (feedbackIdx == -1)
        return;
    this->Self().PaintValueMarker(g, FeedbackValue(), juce::Colour(feedbackColour), juce::Colour(kColourNone));
}

// Repaints only when the feedback value really moved, and only the change from the last value to
// the new one, which keeps a frequently updated display cheap.
template <class Derived>
void WithFeedback<Derived>::FeatureViewUpdate(int32_t paramId)
{
    Derived& self = this->Self();
    if (feedbackIdx == -1 || paramId != self.GetParamIdFromIdx(feedbackIdx))
        return;
    const float f = FeedbackValue();
    if (f != lastFeedbackValue) {
        self.RepaintValueChange(lastFeedbackValue, f);
        lastFeedbackValue = f;
    }
}

// Explicit instantiations make these bodies available to other source files. A new slider class
// needs a line here for each mixin of this kind that it uses, or its methods will be unresolved at
// link time.
template class WithFader<FaderISlider>;
template class WithFader<FaderSoftBar>;
template class WithFader<FaderSoftKnob>;
template class WithFader<FaderImageSlider>;
template class WithFader<FaderTextSlider>;
template class WithGhost<GhostISlider>;
template class WithGhost<GhostSoftBar>;
template class WithGhost<GhostSoftKnob>;
template class WithGhost<GhostImageSlider>;
template class WithGhost<GhostTextSlider>;
template class WithGhost<GhostFaderISlider>;
template class WithGhost<GhostFaderSoftBar>;
template class WithGhost<GhostFaderSoftKnob>;
template class WithGhost<GhostFaderImageSlider>;
template class WithGhost<GhostFaderTextSlider>;
// A class combining two mixins is a separate Derived type, so the ghost lines above don't cover
// its fader part; it needs both.
template class WithFader<GhostFaderISlider>;
template class WithFader<GhostFaderSoftBar>;
template class WithFader<GhostFaderSoftKnob>;
template class WithFader<GhostFaderImageSlider>;
template class WithFader<GhostFaderTextSlider>;
template class WithParamConstrainer<ConstrainedISlider>;
template class WithParamConstrainer<ConstrainedSoftBar>;
template class WithParamConstrainer<ConstrainedSoftKnob>;
template class WithParamConstrainer<ConstrainedImageSlider>;
template class WithParamConstrainer<ConstrainedTextSlider>;
template class WithMagnetism<MagneticISlider>;
template class WithMagnetism<MagneticSoftBar>;
template class WithMagnetism<MagneticSoftKnob>;
template class WithMagnetism<MagneticImageSlider>;
template class WithMagnetism<MagneticTextSlider>;
// Hiding and varying colour come as a pair on these classes, so each class appears twice.
template class WithHideOnDefaultValue<HiddenAndVaryingISlider>;
template class WithVaryingColor<HiddenAndVaryingISlider>;
template class WithHideOnDefaultValue<HiddenAndVaryingSoftBar>;
template class WithVaryingColor<HiddenAndVaryingSoftBar>;
template class WithHideOnDefaultValue<HiddenAndVaryingSoftKnob>;
template class WithVaryingColor<HiddenAndVaryingSoftKnob>;
template class WithHideOnDefaultValue<HiddenAndVaryingImageSlider>;
template class WithHideOnDefaultValue<HiddenAndVaryingTextSlider>;
template class WithVaryingColor<HiddenAndVaryingImageSlider>;
template class WithVaryingColor<HiddenAndVaryingTextSlider>;
template class WithMappedSensitivity<MappedSensitivityISlider>;
template class WithMappedSensitivity<MappedSensitivitySoftBar>;
template class WithMappedSensitivity<MappedSensitivitySoftKnob>;
template class WithMappedSensitivity<MappedSensitivityImageSlider>;
template class WithMappedSensitivity<MappedSensitivityTextSlider>;
template class WithCustomResetValue<CustomResetISlider>;
template class WithCustomResetValue<CustomResetSoftBar>;
template class WithCustomResetValue<CustomResetSoftKnob>;
template class WithCustomResetValue<CustomResetImageSlider>;
template class WithCustomResetValue<CustomResetTextSlider>;

template class WithSecondaryParam<DoubleISlider>;
template class WithSecondaryParam<DoubleSoftBar>;
template class WithSecondaryParam<DoubleSoftKnob>;
template class WithSecondaryParam<DoubleImageSlider>;
template class WithSecondaryParam<DoubleTextSlider>;

// The modulation classes carry WithFeedback as well, and those with a cap add WithFader.
template class WithModulationDisplay<ModulationISlider>;
template class WithFeedback<ModulationISlider>;
template class WithModulationDisplay<ModulationSoftBar>;
template class WithFeedback<ModulationSoftBar>;
template class WithModulationDisplay<ModulationSoftKnob>;
template class WithFeedback<ModulationSoftKnob>;
template class WithModulationDisplay<ModulationImageSlider>;
template class WithFeedback<ModulationImageSlider>;
template class WithModulationDisplay<ModulationTextSlider>;
template class WithFeedback<ModulationTextSlider>;
template class WithModulationDisplay<ModulationFaderISlider>;
template class WithFeedback<ModulationFaderISlider>;
template class WithFader<ModulationFaderISlider>;
template class WithModulationDisplay<ModulationFaderSoftBar>;
template class WithFeedback<ModulationFaderSoftBar>;
template class WithFader<ModulationFaderSoftBar>;
template class WithModulationDisplay<ModulationFaderSoftKnob>;
template class WithFeedback<ModulationFaderSoftKnob>;
template class WithFader<ModulationFaderSoftKnob>;
template class WithModulationDisplay<ModulationFaderImageSlider>;
template class WithFeedback<ModulationFaderImageSlider>;
template class WithFader<ModulationFaderImageSlider>;
template class WithModulationDisplay<ModulationFaderTextSlider>;
template class WithFeedback<ModulationFaderTextSlider>;
template class WithFader<ModulationFaderTextSlider>;
template class WithModulationDisplay<DoubleAndModulationISlider>;
template class WithFeedback<DoubleAndModulationISlider>;
template class WithSecondaryParam<DoubleAndModulationISlider>;
template class WithModulationDisplay<DoubleAndModulationSoftBar>;
template class WithFeedback<DoubleAndModulationSoftBar>;
template class WithSecondaryParam<DoubleAndModulationSoftBar>;
template class WithModulationDisplay<DoubleAndModulationSoftKnob>;
template class WithFeedback<DoubleAndModulationSoftKnob>;
template class WithSecondaryParam<DoubleAndModulationSoftKnob>;
template class WithModulationDisplay<DoubleAndModulationImageSlider>;
template class WithFeedback<DoubleAndModulationImageSlider>;
template class WithSecondaryParam<DoubleAndModulationImageSlider>;
template class WithModulationDisplay<DoubleAndModulationTextSlider>;
template class WithFeedback<DoubleAndModulationTextSlider>;
template class WithSecondaryParam<DoubleAndModulationTextSlider>;
// The fullest combination: modulation, feedback, cap and secondary parameter, so four lines for
// each class.
template class WithModulationDisplay<DoubleModulationFaderISlider>;
template class WithFeedback<DoubleModulationFaderISlider>;
template class WithFader<DoubleModulationFaderISlider>;
template class WithSecondaryParam<DoubleModulationFaderISlider>;
template class WithModulationDisplay<DoubleModulationFaderSoftBar>;
template class WithFeedback<DoubleModulationFaderSoftBar>;
template class WithFader<DoubleModulationFaderSoftBar>;
template class WithSecondaryParam<DoubleModulationFaderSoftBar>;
template class WithModulationDisplay<DoubleModulationFaderSoftKnob>;
template class WithFeedback<DoubleModulationFaderSoftKnob>;
template class WithFader<DoubleModulationFaderSoftKnob>;
template class WithSecondaryParam<DoubleModulationFaderSoftKnob>;
template class WithModulationDisplay<DoubleModulationFaderImageSlider>;
template class WithFeedback<DoubleModulationFaderImageSlider>;
template class WithFader<DoubleModulationFaderImageSlider>;
template class WithSecondaryParam<DoubleModulationFaderImageSlider>;
template class WithModulationDisplay<DoubleModulationFaderTextSlider>;
template class WithFeedback<DoubleModulationFaderTextSlider>;
template class WithFader<DoubleModulationFaderTextSlider>;
template class WithSecondaryParam<DoubleModulationFaderTextSlider>;

} // namespace Norvak::JuceNorvakLib
