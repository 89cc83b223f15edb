/*
 * Keeps a list of draggable handles in left-to-right order and turns their centres into two paths,
 * a line and the area under it. Mouse presses, handle callbacks and resizes change the handles
 * through AddPoint, RemovePoint and MovePoint, and RebuildCurve then derives both paths from the
 * centres and asks for a repaint. Painting draws the stored paths, so a move that isn't followed
 * by RebuildCurve leaves the old curve on screen. UpdateAfterChildrenLoading must run before
 * scaling means anything: it records the reference height and handle size and creates the two
 * starting points.
 */
#include "widgets/curves/BasicCurveEditor.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/ALookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string BasicCurveEditor::ELEMENT = "basiccurveeditor";

namespace {

const std::string kCurveImage = "bg-image";
const std::string kImageHover = "bg-image-hover";

// True exactly when the attribute is there and reads as the integer 1.
bool FlagOne(const rapidxml::xml_node<char>* node, const char* name)
{
    const XmlAttribute* attribute = node->first_attribute(name);
    if (!attribute)
        return false;
    char* end = nullptr;
    const std::string text = AttributeText(attribute);
    const long value = std::strtol(text.c_str(), &end, 10);
    // If strtol finds no digits it leaves end at the start, so "true" gives false. Text after the
    // number is ignored, so "1px" still counts as 1.
    return end != text.c_str() && value == 1;
}

} // namespace

BasicCurveSettings BasicCurveSettings::Read(const rapidxml::xml_node<char>* node)
{
    BasicCurveSettings s;
    s.seqXAxisConstraint = FlagOne(node, "seqxaxisconstraint");
    s.firstXAxisFixed = FlagOne(node, "firstxaxisfixed");
    s.lastXAxisFixed = FlagOne(node, "lastxaxisfixed");
    // Without the attribute the gap stays 0, which makes RebuildCurve draw one unbroken line.
    if (const XmlAttribute* gap = node->first_attribute("gap-size"))
        s.gapSize = ReadIntAttribute(gap);
    return s;
}

BasicCurveEditor* BasicCurveEditor::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext&)
{
    return new BasicCurveEditor(name, BasicCurveSettings::Read(node));
}

BasicCurveEditor::BasicCurveEditor(const std::string& name, const BasicCurveSettings& settings)
    : SmartComponent(name), seqXAxisConstraint(settings.seqXAxisConstraint),
      firstXAxisFixed(settings.firstXAxisFixed), lastXAxisFixed(settings.lastXAxisFixed), gapSize(settings.gapSize)
{
}

BasicCurveEditor::~BasicCurveEditor()
{
    ClearPoints();
}

// The vector owns the handles while the component tree holds plain pointers to them, so each one
// is detached before it is deleted.
void BasicCurveEditor::ClearPoints()
{
    for (auto& p : points)
        removeChildComponent(p.get());
    points.clear();
}

// Gives 1 until a reference height is known, which also avoids a division by zero.
float BasicCurveEditor::Scale() const
{
    return referenceHeight > 0 ? static_cast<float>(getHeight()) / static_cast<float>(referenceHeight) : 1.0f;
}

int BasicCurveEditor::ScaledPointSize() const
{
    return ScaledPointSize(getHeight());
}

// Multiplies before dividing so that the integer division loses less: a size of 50 at height 150
// with reference 200 gives 7500 / 200 = 37.
int BasicCurveEditor::ScaledPointSize(int height) const
{
    return referenceHeight > 0 ? pointSize * height / referenceHeight : pointSize;
}

// The inset is half a handle, rounded down: a side of 25 takes 12 pixels off each edge.
juce::Rectangle<int> BasicCurveEditor::AreaOf(int width, int height, int pointSide)
{
    return juce::Rectangle<int>(width, height).reduced(std::max(0, pointSide / 2));
}

juce::Rectangle<int> BasicCurveEditor::CurveArea() const
{
    return AreaOf(getWidth(), getHeight(), ScaledPointSize());
}

void BasicCurveEditor::UpdateAfterChildrenLoading()
{
    // The height at this moment counts as scale 1; later sizes are measured against it.
    referenceHeight = getHeight();
    lastBounds = getBounds();
    if (GetBackgroundImagePath().empty())
        pointSize = kDefaultPointSize;
    else {
        const juce::Image* image = GetImage(kCurveImage);
        // With a background image the handle is as wide as the image. An image that can't be used
        // gives size 0, and so a curve area without inset.
        pointSize = image && image->isValid() ? image->getWidth() : 0;
    }
    ResetPoints();
}

void BasicCurveEditor::ResetPoints()
{
    ClearPoints();
    AddPoint(0, 1);
    AddPoint(1, 0);
    ConstrainAllPoints();
}

// Takes pixels, truncated to whole ones, and returns the index at which the point landed. It
// neither clamps the point nor rebuilds the paths, so callers follow it with ConstrainAllPoints.
int BasicCurveEditor::AddPoint(float x, float y)
{
    const std::string name = getName().toStdString() + std::to_string(points.size());
    const int size = ScaledPointSize();
    auto handle = std::make_unique<DraggablePoint>(name, this, static_cast<int>(points.size()), juce::Point<int>());
    handle->setBounds(handle->getX(), handle->getY(), size, size);
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    handle->SetPosition(ix, iy);
    const std::string image = GetBackgroundImagePath();
    if (!image.empty() && handle->SetImage(kCurveImage, image, false))
        handle->ResizeToImage(kCurveImage);
    handle->setVisible(true);
    addAndMakeVisible(handle.get());
    size_t at = 0;
    // A new point goes behind existing ones with the same x, which keeps the vector sorted by x.
    while (at < points.size() && points[at]->GetCentre().x <= ix)
        ++at;
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), std::move(handle));
    // Handles report their own index in callbacks, so the new one and those shifted to its right
    // are renumbered.
    for (size_t i = at; i < points.size(); ++i)
        points[i]->index = static_cast<int>(i);
    return static_cast<int>(at);
}

void BasicCurveEditor::RemovePoint(int index)
{
    // The first and last points can't be removed, so a curve with two points keeps both.
    if (index <= 0 || static_cast<size_t>(index) + 1 >= points.size())
        return;
    removeChildComponent(points[static_cast<size_t>(index)].get());
    points.erase(points.begin() + index);
    for (size_t i = static_cast<size_t>(index); i < points.size(); ++i)
        points[i]->index = static_cast<int>(i);
    RebuildCurve();
}

// Clamps the target to the curve area and, in x, to the neighbours' centres, so dragging can't
// change the order of the points. It leaves the paths alone; the caller runs RebuildCurve once its
// moves are done.
void BasicCurveEditor::MovePoint(int index, int x, int y)
{
    // A negative index becomes a huge unsigned number and is rejected by the same test.
    if (static_cast<unsigned>(index) >= points.size())
        return;
    const size_t i = static_cast<size_t>(index);
    const size_t last = points.size() - 1;
    const juce::Rectangle<int> area = CurveArea();
    int lo = area.getX(), hi = area.getRight();
    if (i == 0) {
        // A pinned end gets equal limits, so its x can't change while its y still can. A lone
        // point may use the full width.
        hi = firstXAxisFixed ? lo : (points.size() > 1 ? Centre(1).x : hi);
    } else if (i == last) {
        lo = lastXAxisFixed ? hi : Centre(i - 1).x;
    } else {
        lo = Centre(i - 1).x;
        hi = Centre(i + 1).x;
    }
    // If the limits are crossed, lo wins.
    const int nx = std::min(std::max(x, lo), std::max(lo, hi));
    const int ny = std::min(std::max(y, area.getY()), area.getBottom());
    points[i]->SetPosition(nx, ny);
}

// Works from left to right, so each point is held against a left neighbour that has already been
// placed and a right one that hasn't.
void BasicCurveEditor::ConstrainAllPoints()
{
    for (size_t i = 0; i < points.size(); ++i) {
        const juce::Point<int> c = Centre(i);
        MovePoint(static_cast<int>(i), c.x, c.y);
    }
    RebuildCurve();
}

void BasicCurveEditor::RebuildCurve()
{
    if (points.empty())
        return;
    const juce::Rectangle<float> area = CurveArea().toFloat();
    juce::Path line;
    if (gapSize <= 0) {
        line.startNewSubPath(Centre(0).toFloat());
        for (size_t i = 1; i < points.size(); ++i)
            line.lineTo(Centre(i).toFloat());
    } else {
        // The gap grows with the widget: a gapSize of 10 at twice the reference height is 20
        // pixels. A level segment from x 0 to 100 is then drawn from 20 to 80.
        const int gap = static_cast<int>(static_cast<float>(gapSize) * Scale());
        bool any = false;
        for (size_t j = 0; j + 1 < points.size(); ++j) {
            const juce::Point<float> a = Centre(j).toFloat(), b = Centre(j + 1).toFloat();
            const juce::Point<float> d = b - a;
            const float length = std::hypot(d.x, d.y);
            // Two points on the same spot have no direction, and dividing by the length would
            // fail.
            if (length == 0.0f)
                continue;
            const juce::Point<float> u = d * (static_cast<float>(gap) / length);
            line.startNewSubPath(std::trunc(a.x + u.x), std::trunc(a.y + u.y));
            line.lineTo(std::trunc(b.x - u.x), std::trunc(b.y - u.y));
            any = true;
        }
        // With no drawable segment the previous paths stay as they are.
        if (!any)
            return;
    }
    linePath = line;
    // The fill runs from the bottom left corner up to the first point's height, along the points,
    // level to the right edge and down. It ignores the gaps, so the area stays whole under a
    // broken line.
    fillPath.clear();
    fillPath.startNewSubPath(area.getBottomLeft());
    fillPath.lineTo(area.getX(), static_cast<float>(Centre(0).y));
    for (size_t i = 0; i < points.size(); ++i)
        fillPath.lineTo(Centre(i).toFloat());
    fillPath.lineTo(area.getRight(), static_cast<float>(Centre(points.size() - 1).y));
    fillPath.lineTo(area.getBottomRight());
    repaint();
}

void BasicCurveEditor::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (points.empty() || referenceHeight <= 0)
        return;
    int size = static_cast<int>(static_cast<float>(getHeight()) / static_cast<float>(referenceHeight) *
        static_cast<float>(pointSize));
    // An odd side is rounded up to an even one, so half of it is a whole number of pixels: 25
    // becomes 26.
    size += size % 2;
    // Each point keeps its place relative to the curve area.
    const juce::Rectangle<int> was = AreaOf(lastBounds.getWidth(), lastBounds.getHeight(),
                                   ScaledPointSize(lastBounds.getHeight())),
                               now = CurveArea();
    // Maps a coordinate by its share of the old area. If the area goes from start 25, length 150
    // to start 50, length 300, then 100 becomes 50 + 75 / 150 * 300 = 200. The max avoids dividing
    // by zero when the old area was empty.
    const auto rescale = [](int v, int fromStart, int fromLength, int toStart, int toLength) {
        return toStart + static_cast<int>(static_cast<float>(v - fromStart) / static_cast<float>(std::max(1, fromLength)) * static_cast<float>(toLength));
    };
    for (auto& p : points) {
        // The old centre is read before the handle's bounds change, since the mapping starts from
        // it.
        const juce::Point<int> old = p->GetCentre();
        p->setBounds(p->getX(), p->getY(), size, size);
        p->SetPosition(rescale(old.x, was.getX(), was.getWidth(), now.getX(), now.getWidth()),
            rescale(old.y, was.getY(), was.getHeight(), now.getY(), now.getHeight()));
    }
    // Updated after the loop, because the old area is derived from it; the next resize starts from
    // here.
    lastBounds = getBounds();
    ConstrainAllPoints();
}

void BasicCurveEditor::mouseDown(const juce::MouseEvent& e)
{
    SmartComponent::mouseDown(e);
    if (!e.mods.isLeftButtonDown() || points.size() >= maxPoints)
        return;
    draggedIndex = AddPoint(e.position.x, e.position.y);
    DraggablePoint* handle = points[static_cast<size_t>(draggedIndex)].get();
    // The press went to the editor, not to the new handle, so it is passed on, and mouseDrag does
    // the same with the drag that follows.
    handle->mouseDown(e);
    ConstrainAllPoints();
}

void BasicCurveEditor::mouseDrag(const juce::MouseEvent& e)
{
    SmartComponent::mouseDrag(e);
    if (draggedIndex >= 0 && static_cast<size_t>(draggedIndex) < points.size())
        points[static_cast<size_t>(draggedIndex)]->mouseDrag(e);
}

void BasicCurveEditor::mouseUp(const juce::MouseEvent& e)
{
    SmartComponent::mouseUp(e);
    // Ends the forwarding, so a later drag can't move the point added by this press.
    draggedIndex = -1;
}

void BasicCurveEditor::PointPressed(DraggablePoint*, int index, const juce::Point<int>&, const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() && static_cast<size_t>(index) < points.size()) {
        RemovePoint(index);
        RebuildCurve();
    }
}

void BasicCurveEditor::PointDragged(DraggablePoint*, int index, const juce::Point<int>& position, const juce::MouseEvent&)
{
    if (static_cast<size_t>(index) <= points.size()) {
        // The index is checked again in MovePoint, which ignores one equal to the point count.
        MovePoint(index, position.x, position.y);
        RebuildCurve();
    }
}

void BasicCurveEditor::PaintSmartComponent(juce::Graphics& g)
{
    const float s = Scale();
    const juce::Colour c(foregroundColour);
    ALookAndFeel::GetInstance()->DrawGlowPath(g, linePath, 3.0f * s, 30.0f * s, c);
    if (g.getClipBounds().isEmpty() || fillPath.isEmpty())
        return;
    // The gradient spans the full widget height, from half the colour's opacity at the top to
    // clear at the bottom, so a higher curve has a stronger fill near its line.
    g.setGradientFill(juce::ColourGradient(c.withMultipliedAlpha(0.5f), 0.0f, 0.0f, c.withMultipliedAlpha(0.0f), 0.0f,
        static_cast<float>(getHeight()), false));
    g.fillPath(fillPath);
}

} // namespace Norvak::JuceNorvakLib
