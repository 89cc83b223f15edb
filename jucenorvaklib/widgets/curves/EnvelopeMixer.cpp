/*
 * Lets the user drag five linked points in a unit square that is shown turned by 45 degrees, as a
 * diamond. Each point is a pair of normalised parameters; the points array is the view's copy,
 * reread from the controllers after every write. Mouse positions are turned into model units
 * before any hit test or drag, and painting applies the inverse turn. A press opens the edits of
 * one point, drags write it, optionally with four weights derived from it, and the release closes
 * them.
 */
#include "widgets/curves/EnvelopeMixer.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string EnvelopeMixer::ELEMENT = "envelopemixer";

namespace {
// About pi / 4, an eighth of a turn; ToModel and ToScreen must use the same angle with opposite
// signs to stay inverse.
constexpr float kTheta = 0.785379f;
const char* const kAxes[] = {"X0", "Y0", "X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
} // namespace

EnvelopeMixer* EnvelopeMixer::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    // Read before the ids are checked, because it decides how many are needed: ten coordinates,
    // plus four weights when it is on.
    bool compute = false;
    if (const XmlAttribute* c = FindAttribute("compute-coeff", node, style))
        compute = xml_tools::GetAttributeBool(c, name);
    const std::vector<int32_t> ids = record.IdsOrParam();
    // Every point (and every weight written) needs its parameter in the list.
    const size_t needed = compute ? 14 : 10;
    if (ids.size() < needed)
        throw CException("envelopemixer " + name + " needs " + std::to_string(needed) + " parameters, " +
                std::to_string(ids.size()) + " given",
            "Norvak::JuceNorvakLib::EnvelopeMixer::Create", __LINE__);
    auto mixer = std::make_unique<EnvelopeMixer>(name, context.generator, ids, compute);
    mixer->normalPrecision = GetIntAttribute("mouse-precision", node, style, -1, context);
    mixer->finePrecision = GetIntAttribute("mouse-precision-finetune", node, style, -5, context);
    if (const XmlAttribute* c = FindAttribute("line-color", node, style))
        mixer->lineColour = GetColourFromAttribute(c, context.stringConstants);
    if (const XmlAttribute* c = FindAttribute("hl-line-color", node, style))
        mixer->highlightLineColour = GetColourFromAttribute(c, context.stringConstants);
    if (const XmlAttribute* prefix = FindAttribute("img-path", node, style)) {
        const std::string base = SubstituteConstants(AttributeText(prefix), context.stringConstants);
        mixer->imagePaths.clear();
        // Images come in pairs per point, even for idle and odd for selected: index 5 is the
        // prefix followed by "2On.png". Painting computes the same index.
        for (int i = 0; i < 10; ++i) {
            const std::string path = base + std::to_string(i / 2) + (i % 2 == 0 ? "Off.png" : "On.png");
            mixer->imagePaths.push_back(path);
            if (!mixer->SetImage("img-path" + std::to_string(i), path, true))
                throw CException("Can't find image " + path + " for envelopemixer " + name,
                    "Norvak::JuceNorvakLib::EnvelopeMixer::Create", __LINE__);
        }
    }
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(mixer.get(), mixer.get());
    return mixer.release();
}

EnvelopeMixer::EnvelopeMixer(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, bool compute)
    : SmartComponent(name), IViewControlled(generator, ids, this), paramIds(ids), computeCoefficients(compute)
{
    clickOnMouseDown = true;
    // Repeats the check for the ten coordinates, so a mixer built without Create also fails early,
    // and an id of -1 is refused with the name of its axis. The weights' ids are not looked at
    // here.
    for (size_t i = 0; i < 10; ++i)
        if (i >= paramIds.size() || paramIds[i] == -1)
            throw CException(std::string("EnvelopeMixer::Create : unable to find parameter attached to ") + kAxes[i],
                "Norvak::JuceNorvakLib::EnvelopeMixer::EnvelopeMixer", __LINE__);
    const std::string titles[] = {"1", "2", "3", "4"};
    for (int s = 0; s < 4; ++s) {
        // Slot names count from 1 and the array from 0: "segment-1-hl" sets entry 0, the line
        // between the first two points.
        RegisterSlot<void()>("segment-" + titles[s] + "-hl", [this, s] {
            highlightedSegments[static_cast<size_t>(s)] = true;
            repaint();
        });
        RegisterSlot<void()>("segment-" + titles[s] + "-no-hl", [this, s] {
            highlightedSegments[static_cast<size_t>(s)] = false;
            repaint();
        });
    }
    // Named with its class because a virtual call in a constructor would not reach an override
    // anyway. The points are thus filled before the first paint.
    EnvelopeMixer::UpdateViewFromModel(-1);
}

// One disabled ancestor at any depth is enough to block the mouse handlers.
bool EnvelopeMixer::Disabled() const
{
    for (const juce::Component* c = this; c; c = c->getParentComponent())
        if (!c->isEnabled())
            return true;
    return false;
}

// Scales the pixel to the visible part of the view, then turns it about the centre and stretches
// it by the square root of 2. With zoom 1 and offset 0, the middle of the left edge gives (0, 0),
// the top middle (1, 0), the right middle (1, 1) and the bottom middle (0, 1).
juce::Point<float> EnvelopeMixer::ToModel(juce::Point<float> m) const
{
    const float w = static_cast<float>(std::max(1, getWidth())), h = static_cast<float>(std::max(1, getHeight()));
    const float u = m.x / w * zoomX + offsetX - 0.5f, v = m.y / h * zoomY + offsetY - 0.5f;
    const float c = std::cos(kTheta), s = std::sin(kTheta);
    return {0.5f + 1.41421f * (u * c - v * s), 0.5f + 1.41421f * (u * s + v * c)};
}

// The inverse turn, shrunk by the square root of 2 so that the square's diagonal just spans the
// view. With zoom 1 and offset 0, the model point (0, 0) lands in the middle of the left edge.
juce::Point<int> EnvelopeMixer::ToScreen(juce::Point<float> model) const
{
    const float u = model.x - 0.5f, v = model.y - 0.5f;
    const float c = std::cos(-kTheta), s = std::sin(-kTheta);
    const float X = 0.5f + 0.707107f * (u * c - v * s), Y = 0.5f + 0.707107f * (u * s + v * c);
    return {static_cast<int>((X - offsetX) / zoomX * static_cast<float>(getWidth() - 1) + 0.5f),
        static_cast<int>((Y - offsetY) / zoomY * static_cast<float>(getHeight() - 1) + 0.5f)};
}

// Parameters 2k and 2k + 1 are the x and y of point k. The id is ignored, so callers pass -1 to
// mean a full refresh.
void EnvelopeMixer::UpdateViewFromModel(int32_t)
{
    for (size_t k = 0; k < 5; ++k)
        points[k] = {At(2 * k)->GetValueNormalized(), At(2 * k + 1)->GetValueNormalized()};
    repaint();
}

// Records the first image's size as a share of the component, so the point images grow with it: 20
// pixels in a width of 400 is 0.05, drawn as 40 once the width is 800. All points are drawn at
// this one image's size.
void EnvelopeMixer::UpdateAfterChildrenLoading()
{
    const juce::Image* image = GetImage("img-path0");
    const bool valid = image && image->isValid() && getWidth() > 0 && getHeight() > 0;
    imageWidthRatio = valid ? static_cast<float>(image->getWidth()) / static_cast<float>(getWidth()) : 0.0f;
    imageHeightRatio = valid ? static_cast<float>(image->getHeight()) / static_cast<float>(getHeight()) : 0.0f;
}

// Here k counts from 1, as selectedPoint does, so it must be at least 1.
void EnvelopeMixer::WritePoint(int k, float x, float y)
{
    const size_t i = static_cast<size_t>(k - 1);
    At(2 * i)->SetValueNormalized(x, false);
    At(2 * i + 1)->SetValueNormalized(y, false);
    if (computeCoefficients) {
        // Bilinear weights of the corners (0, 0), (1, 0), (1, 1) and (0, 1), in that order. They
        // add up to 1: x = 0.25 and y = 0.5 give 0.375, 0.125, 0.125 and 0.375.
        At(10)->SetValueNormalized((1 - x) * (1 - y), false);
        At(11)->SetValueNormalized(x * (1 - y), false);
        At(12)->SetValueNormalized(x * y, false);
        At(13)->SetValueNormalized((1 - x) * y, false);
    }
}

void EnvelopeMixer::mouseDown(const juce::MouseEvent& e)
{
    if (Disabled())
        return;
    // Distances are measured in model units, where the turn and the even stretch do not change
    // which point is nearest in a square view without uneven zoom.
    const juce::Point<float> m = ToModel(e.position);
    int best = -1;
    float bestDistance = 0.0f;
    for (int k = 0; k < 5; ++k) {
        const float d = points[static_cast<size_t>(k)].getDistanceSquaredFrom(m);
        if (best < 0 || d < bestDistance) {
            best = k + 1;
            bestDistance = d;
        }
    }
    // The nearest point counts only within the hit radius; otherwise -1 marks a press on empty
    // ground, which mouseDrag and mouseUp then pass on without writing.
    selectedPoint = bestDistance > kHitDistance2 ? -1 : best;
    if (selectedPoint > 0) {
        const size_t i = static_cast<size_t>(selectedPoint - 1);
        At(2 * i)->BeginEdit();
        At(2 * i + 1)->BeginEdit();
        // The value and the pointer are both kept from the press, so each drag event replaces the
        // previous result and does not add to it.
        dragStart = points[i];
        precision = (e.mods.getRawFlags() & 0x22) != 0 ? finePrecision : normalPrecision;
        pressPosition = m;
        repaint();
    }
    SmartComponent::mouseDown(e);
}

void EnvelopeMixer::mouseDrag(const juce::MouseEvent& e)
{
    if (Disabled())
        return;
    if (selectedPoint > 0 && precision != 0) {
        const juce::Point<float> m = ToModel(e.position);
        const float f = 1.0f / static_cast<float>(precision);
        // A negative precision makes the point follow the pointer: from 0.4, a model move of 0.2
        // gives 0.6 with -1 and 0.44 with -5. Because of the turn, a purely horizontal move of the
        // mouse changes x and y together.
        const float x = std::clamp(dragStart.x - (m.x - pressPosition.x) * f, 0.0f, 1.0f);
        const float y = std::clamp(dragStart.y - (m.y - pressPosition.y) * f, 0.0f, 1.0f);
        WritePoint(selectedPoint, x, y);
        UpdateViewFromModel(-1);
    }
    SmartComponent::mouseDrag(e);
}

void EnvelopeMixer::mouseUp(const juce::MouseEvent& e)
{
    if (Disabled())
        return;
    pressPosition = {};
    if (selectedPoint > 0) {
        const size_t i = static_cast<size_t>(selectedPoint - 1);
        At(2 * i)->EndEdit();
        At(2 * i + 1)->EndEdit();
        // Cleared only after both edits are closed, as their indices come from it; the repaint
        // then brings back the idle image.
        selectedPoint = -1;
        repaint();
    }
    SmartComponent::mouseUp(e);
}

void EnvelopeMixer::PaintSmartComponent(juce::Graphics& g)
{
    const float thickness = static_cast<float>(getHeight()) * 0.007f;
    int highlighted = -1;
    // Only the first flagged segment is shown highlighted. If the first and third are both set,
    // the third lights up only once the first is cleared.
    for (int s = 0; s < 4 && highlighted < 0; ++s)
        if (highlightedSegments[static_cast<size_t>(s)])
            highlighted = s;
    for (int s = 0; s < 4; ++s) {
        g.setColour(juce::Colour(s == highlighted ? highlightLineColour : lineColour));
        g.drawLine(juce::Line<float>(ToScreen(points[static_cast<size_t>(s)]).toFloat(),
                       ToScreen(points[static_cast<size_t>(s + 1)]).toFloat()),
            thickness);
    }
    const int w = static_cast<int>(static_cast<float>(getWidth()) * imageWidthRatio);
    const int h = static_cast<int>(static_cast<float>(getHeight()) * imageHeightRatio);
    for (int k = 0; k < 5; ++k) {
        const int index = 2 * k + (selectedPoint == k + 1 ? 1 : 0);
        const juce::Image* image = GetImage("img-path" + std::to_string(index));
        // A point without a valid image is skipped, while its lines are still drawn.
        if (!image || !image->isValid())
            continue;
        const juce::Point<int> p = ToScreen(points[static_cast<size_t>(k)]);
        g.drawImage(*image, p.x - w / 2, p.y - h / 2, w, h, 0, 0, image->getWidth(), image->getHeight());
    }
}

} // namespace Norvak::JuceNorvakLib
