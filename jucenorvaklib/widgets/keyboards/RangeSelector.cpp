/*
 * Builds the two-handle selector from its XML element and keeps its drawing and its two bounds in
 * step with the parameters. Create lists the parameter ids as start, stop and then the split ids,
 * and the other methods address the bounds as bindings 0 and 1. A drag goes from mouseDown, which
 * picks the handle, through mouseDrag, which turns the pointer into a value, to SetValue. A split
 * change reaches SetValue through UpdateViewFromModel, so both paths share draggedParamId. The
 * child is looked up in UpdateAfterChildrenLoading; before that, painting and presses do nothing.
 */
#include "widgets/keyboards/RangeSelector.h"
#include "widgets/curves/DrawableComponent.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/NorvakImageManager.h"

#include "Exception.h"
#include "Log.h"
#include "SubstituteConstants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string RangeSelector::ELEMENT = "rangeselector";

namespace {

// Listens to the child and everything in it, so that presses on the keyboard
// reach the selector's own handlers.
void ListenDeep(juce::Component& component, juce::MouseListener* listener)
{
    component.addMouseListener(listener, true);
}

} // namespace

RangeSelector* RangeSelector::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const auto id = [&](const char* name, bool required) -> int32_t {
        const XmlAttribute* attribute = element->first_attribute(name);
        if (!attribute) {
            if (required)
                NORVAK_THROW(std::string("Attribute (") + name + ") required not defined");
            return kNone;
        }
        return GetParameterAttribute(element, title, attribute, context).paramId;
    };
    std::vector<int32_t> ids = {id("param-id-start", true), id("param-id-stop", true)};
    const int32_t splitStop = id("split-param-stop", false);
    const int32_t splitStart = id("split-param-start", false);
    if (splitStop != kNone)
        ids.push_back(splitStop);
    if (splitStart != kNone)
        ids.push_back(splitStart);
    auto selector = std::make_unique<RangeSelector>(title, context.generator, ids, splitStop, splitStart);
    // The handle pictures come from the images already loaded; a handle whose
    // picture is not given or not loaded is drawn as a triangle, the other keeps its own.
    for (size_t handle = 0; handle < selector->handleImages.size(); ++handle) {
        const XmlAttribute* attribute = element->first_attribute(handle == 0 ? "selector-img-path1" : "selector-img-path2");
        if (!attribute)
            continue;
        const juce::Image* image = NorvakImageManager::Instance()->FindImage(SubstituteConstants(AttributeText(attribute), context.stringConstants));
        if (image && image->isValid())
            selector->handleImages[handle] = *image;
    }
    selector->selectorColour = GetColourAttribute("selector-color", element, nullptr, kColourNone, context.stringConstants);
    return selector.release();
}

RangeSelector::RangeSelector(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, int32_t splitStop, int32_t splitStart)
    : SmartComponent(title), IViewControlled(generator, ids, this), splitStopParamId(splitStop),
      splitStartParamId(splitStart)
{
    // Both bounds must lie in 0 to 1 and the stop must not be below the start; equal bounds are
    // accepted.
    const float start = Value(0), stop = Value(1);
    for (const float v : {start, stop})
        if (v < 0.0f || v > 1.0f) {
            char text[64];
            std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
            NORVAK_THROW(std::string("Param Value should be normalized ") + text);
        }
    if (stop < start)
        NORVAK_THROW("Value param " + std::to_string(GetParamIdFromIdx(1)) + " is lower than value param " + std::to_string(GetParamIdFromIdx(0)));
}

RangeSelector::~RangeSelector()
{
    // The child holds a plain pointer to this listener, so it has to be taken out before the
    // selector goes.
    if (child)
        child->removeMouseListener(this);
}

float RangeSelector::Value(int binding) { return GetParameterController(GetParamIdFromIdx(binding))->GetValueNormalized(); }

int RangeSelector::HandleX(int binding)
{
    if (!child)
        return 0;
    // The width less one puts value 1 on the child's last pixel column: with the child at x 10 and
    // 701 wide, 0.5 gives 0.5 * 700 + 10 = 360 and 1 gives 710.
    return static_cast<int>(Value(binding) * static_cast<float>(child->getWidth() - 1) + static_cast<float>(child->getX()));
}

void RangeSelector::UpdateAfterChildrenLoading()
{
    child = GetChild(GetTitle() + "_Child");
    if (!child)
        NORVAK_THROW("Midi Zone should have a keyboard child name " + GetTitle() + "_Child");
    ListenDeep(*child, this);
}

void RangeSelector::InitAfterAllGUILoaded(SmartComponent*) { initialWidth = std::max(1, getWidth()); }

void RangeSelector::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // The grab distance is 10 pixels at the initial width and grows with the component: 800
    // widened to 1600 gives 20.
    tolerance = static_cast<float>(getWidth()) * 10.0f / static_cast<float>(initialWidth);
}

void RangeSelector::PaintOverSmartComponent(juce::Graphics& g)
{
    if (!child)
        return;
    const int w = getWidth(), h = getHeight();
    const int xs = HandleX(0), xe = HandleX(1);
    g.setColour(juce::Colour(0xFF555555).withAlpha(0.5f));
    g.fillRect(0, 0, xs, h);
    g.fillRect(xe, 0, w - xe, h);
    for (int i = 0; i < 2; ++i) {
        int x = i == 0 ? xs : xe;
        if (handleImages[static_cast<size_t>(i)].isValid()) {
            const juce::Image& image = handleImages[static_cast<size_t>(i)];
            if (i == 1)
                x -= image.getWidth();
            // The inner max keeps the upper limit from falling below 0 when the picture is wider
            // than the component, which std::clamp does not allow.
            x = std::clamp(x, 0, std::max(0, w - image.getWidth()));
            // The shading colour above left half opacity in the graphics context, and drawImage
            // would apply it to the picture.
            g.setOpacity(1.0f);
            g.drawImage(image, x, 0, image.getWidth(), h, 0, 0, image.getWidth(), image.getHeight());
            continue;
        }
        g.setColour(juce::Colour(selectorColour));
        juce::Path triangle;
        const float fx = static_cast<float>(x);
        triangle.addTriangle(fx - 7.0f, 0.0f, fx + 7.0f, 0.0f, fx, 10.0f);
        g.fillPath(triangle);
        g.drawVerticalLine(x, 0.0f, static_cast<float>(h));
    }
}

void RangeSelector::mouseDown(const juce::MouseEvent& event)
{
    dragging = false;
    if (!child)
        return;
    const float ex = event.position.x, ey = event.position.y;
    // The start is tested first and the first hit ends the loop, so handles on the same spot give
    // the start; a drag to the right then passes to the stop in mouseDrag.
    for (int i = 0; i < 2 && !dragging; ++i) {
        const float x = Value(i) * static_cast<float>(child->getWidth() - 1) + static_cast<float>(child->getX());
        if (std::abs(ex - x) < tolerance && ey <= 10.0f) {
            draggedParamId = GetParamIdFromIdx(i);
            dragging = true;
            // The handle's drag does not draw on the child as well.
            if (auto* drawable = dynamic_cast<IDrawableComponent*>(child))
                drawable->drawingEnabled = false;
        }
    }
}

void RangeSelector::mouseDrag(const juce::MouseEvent& event)
{
    if (dragging && child) {
        // The inverse of HandleX: with the child at 10 and 701 wide, a pointer at 360 gives 350 /
        // 700 = 0.5. The max avoids a division by zero on a one-pixel child, and the clamp holds a
        // pointer outside the child at the nearer end.
        const float b = std::clamp((event.position.x - static_cast<float>(child->getX())) / static_cast<float>(std::max(1, child->getWidth() - 1)), 0.0f, 1.0f);
        // With start 0.3 and stop 0.6, a start dragged to 0.7 moves the stop to 0.7 and leaves the
        // start where the previous step put it.
        const int32_t startId = GetParamIdFromIdx(0), stopId = GetParamIdFromIdx(1);
        // The handles never cross: the other one takes over the drag.
        if (draggedParamId == startId && b > Value(1))
            draggedParamId = stopId;
        else if (draggedParamId == stopId && b < Value(0))
            draggedParamId = startId;
        CLog::Log("gui", CLog::eNotice, "Drag (", GetTitle(), ": val = ", b, " for param ", draggedParamId);
        SetValue(b);
    }
    repaint();
}

void RangeSelector::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    if (auto* drawable = dynamic_cast<IDrawableComponent*>(child))
        drawable->drawingEnabled = true;
}

void RangeSelector::SetValue(float value)
{
    // draggedParamId must be set first. Each call is an edit of its own, so one drag makes a
    // series of BeginEdit and EndEdit pairs.
    IParameterController* controller = GetParameterController(draggedParamId);
    controller->BeginEdit();
    controller->SetValueNormalized(value, false);
    controller->EndEdit();
}

void RangeSelector::UpdateViewFromModel(int32_t paramId)
{
    // An absent split is stored as kNone, so without the first test an update for id -1 would
    // match it and write to a bound.
    if (paramId != kNone && (paramId == splitStopParamId || paramId == splitStartParamId)) {
        draggedParamId = GetParamIdFromIdx(paramId == splitStopParamId ? 1 : 0);
        SetValue(GetParameterController(paramId)->GetValueNormalized());
    }
    repaint();
}

} // namespace Norvak::JuceNorvakLib
