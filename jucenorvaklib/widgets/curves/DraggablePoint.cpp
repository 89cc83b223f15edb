/*
 * Turns the pointer's life over a handle into calls on its owner and paints the handle at its
 * current animated size. A press records the centre, each drag reports that centre plus the whole
 * travel since the press, and the handle moves only when the owner answers with a setter. Entering
 * and leaving start one shared timer, whose ticks grow or shrink currentSize until it reaches its
 * limit.
 */
#include "widgets/curves/DraggablePoint.h"

#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {
const std::string kPointImage = "bg-image";
}

DraggablePoint::DraggablePoint(std::string name, Owner* owner_, int index_, const juce::Point<int>& position)
    : SmartComponent(name), owner(owner_), index(index_), ownerComponent(dynamic_cast<juce::Component*>(owner_))
{
    // The size must be set before the position, because SetPosition derives the corner from the
    // width: a centre of (100, 50) with size 26 puts the corner at (87, 37).
    setBounds(getX(), getY(), kDefaultSize, kDefaultSize);
    SetPosition(position.x, position.y);
    setRepaintsOnMouseActivity(true);
}

DraggablePoint::~DraggablePoint()
{
    stopTimer();
}

void DraggablePoint::SetPosition(int x, int y)
{
    const int half = getWidth() / 2;
    setBounds(x - half, y - half, getWidth(), getHeight());
}

void DraggablePoint::SetX(int x)
{
    setBounds(x - getWidth() / 2, getY(), getWidth(), getHeight());
}

// Half the width serves for the vertical offset too, as in SetPosition and GetCentre, so the
// handle is taken to be square.
void DraggablePoint::SetY(int y)
{
    setBounds(getX(), y - getWidth() / 2, getWidth(), getHeight());
}

juce::Point<int> DraggablePoint::GetCentre() const
{
    const int half = getWidth() / 2;
    return {getX() + half, getY() + half};
}

void DraggablePoint::ResizeChildren()
{
    currentSize = Scale() * kRestSize;
}

// Both limits are inclusive: in an owner 200 wide, x may be 200. With an owner that is not a
// component the point passes through unchanged.
juce::Point<int> DraggablePoint::Clamped(juce::Point<int> p) const
{
    if (!ownerComponent)
        return p;
    return {juce::jlimit(0, ownerComponent->getWidth(), p.x), juce::jlimit(0, ownerComponent->getHeight(), p.y)};
}

void DraggablePoint::mouseDown(const juce::MouseEvent& e)
{
    SmartComponent::mouseDown(e);
    // Stored before the owner is called, since the owner may move the handle and every later drag
    // is measured from here.
    pressCentre = GetCentre();
    if (owner)
        owner->PointPressed(this, index, Clamped(pressCentre), e);
    // The owner may have destroyed this handle: nothing of it is touched any more.
}

void DraggablePoint::mouseDrag(const juce::MouseEvent& e)
{
    SmartComponent::mouseDrag(e);
    const juce::Point<int> offset(juce::roundToInt(e.position.x - e.mouseDownPosition.x),
        juce::roundToInt(e.position.y - e.mouseDownPosition.y));
    // Adding the total travel to the press centre, not to the current one, keeps rounding and
    // clamping from building up over a long drag.
    if (owner)
        owner->PointDragged(this, index, Clamped(pressCentre + offset), e);
}

void DraggablePoint::mouseUp(const juce::MouseEvent& e)
{
    SmartComponent::mouseUp(e);
    // Reports where the owner last put the handle, not where the pointer is.
    if (owner)
        owner->PointReleased(this, index, Clamped(GetCentre()));
}

void DraggablePoint::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (owner)
        owner->PointDoubleClicked(this, index, e);
}

void DraggablePoint::mouseEnter(const juce::MouseEvent& e)
{
    if (owner)
        owner->PointEntered(this, index, e);
    // The handle is used again after the owner's call, so the owner must not destroy it in
    // PointEntered or PointExited.
    startTimer(kAnimationMs);
}

void DraggablePoint::mouseExit(const juce::MouseEvent& e)
{
    if (owner)
        owner->PointExited(this, index, e);
    startTimer(kAnimationMs);
}

// The step is one pixel per tick at any scale. At scale 1 growth runs 10.4, 11.4 and so on to
// 15.4, then 16.4 is cut to 15.6 and the timer stops, six ticks in all.
void DraggablePoint::AnimationStep()
{
    const float s = Scale();
    if (isMouseOverOrDragging()) {
        currentSize += 1.0f;
        if (currentSize > kHoverSize * s) {
            currentSize = kHoverSize * s;
            stopTimer();
        }
    } else {
        currentSize -= 1.0f;
        if (currentSize < kRestSize * s) {
            currentSize = kRestSize * s;
            stopTimer();
        }
    }
    repaint();
}

void DraggablePoint::PaintSmartComponent(juce::Graphics& g)
{
    const bool hot = isMouseOverOrDragging();
    if (showOnlyWhenHovered && !hot)
        return;
    const float w = static_cast<float>(getWidth());
    const float s = Scale();
    const float d = currentSize;
    const float inset = (w - d) / 2.0f;
    const float thickness = 2.0f * s;
    const juce::Colour base(colour);
    const juce::Colour fill = highlighted ? base : base.withAlpha(hot ? 0.6f : 0.3f);
    g.setColour(base);
    juce::Image* image = GetImage(kPointImage);
    const bool hasImage = image && image->isValid();
    if (shape == 0) {
        if (hasImage) {
            const float D = d + 4.0f * s;
            const float i = (w - D) / 2.0f;
            // The circular clip must end with this block: the selection ring below is wider than
            // the clip and would be cut away.
            juce::Graphics::ScopedSaveState state(g);
            juce::Path clip;
            clip.addEllipse(i, i, D, D);
            g.reduceClipRegion(clip);
            const int origin = static_cast<int>(std::floor(i));
            const int side = static_cast<int>(std::ceil(D));
            g.drawImage(*image, origin, origin, side, side, 0, 0, image->getWidth(), image->getHeight());
        } else {
            g.drawEllipse(inset, inset, d, d, thickness);
            g.setColour(fill);
            g.fillEllipse(inset, inset, d, d);
        }
        if (selected) {
            const float ring = 23.4f * s;
            const float origin = (w - ring) / 2.0f;
            g.setColour(base.withAlpha(0.6f));
            g.drawEllipse(origin, origin, ring, ring, thickness * 2.0f / 3.0f);
        }
    } else if (shape == 1) {
        if (hasImage) {
            g.drawImage(*image, static_cast<int>(inset), static_cast<int>(inset), static_cast<int>(d),
                static_cast<int>(d), 0, 0, image->getWidth(), image->getHeight());
        } else {
            g.drawRect(inset, inset, d, d, thickness);
            g.setColour(fill);
            g.fillRect(inset, inset, d, d);
        }
    }
}

} // namespace Norvak::JuceNorvakLib
