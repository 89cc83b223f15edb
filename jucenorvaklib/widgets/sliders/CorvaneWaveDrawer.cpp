/*
 * Builds a row of picture drawbars and turns mouse gestures over the row into parameter writes.
 * UpdateAfterChildrenLoading creates the drawbars and fixes their x positions at the width of that
 * moment; a later resize changes only the scale, and Place derives a drawbar's position from its
 * value. A press or drag goes through Press, which picks a drawbar, to Write, which opens the host
 * edit on first use; EndEdits closes the open edits at the release. The drawbars ignore the mouse,
 * so NearestDrawbar does the hit testing and must keep the same geometry as Place.
 */
#include "widgets/sliders/CorvaneWaveDrawer.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string CorvaneWaveDrawer::ELEMENT = "corvane-wavedrawer";

namespace {

constexpr const char* kSource = "widgets/CorvaneWaveDrawer";
// The sideways lean of a drawbar at the bottom, as a fraction of its x.
constexpr float kLean = 0.015f;
// The drawbars share this fraction of the width.
constexpr float kRowWidth = 0.98f;

} // namespace

CorvaneWaveDrawer* CorvaneWaveDrawer::Create(const rapidxml::xml_node<char>* node, const std::string& title,
    UIBuilderContext& context)
{
    const std::vector<int32_t> ids = GetParametersAttributes(node, title, context).IdsOrParam();
    const XmlAttribute* image = node->first_attribute("image");
    xml_tools::RequireAttribute(image, kSource, __LINE__, "image");
    const XmlAttribute* count = node->first_attribute("nb-sliders");
    xml_tools::RequireAttribute(count, kSource, __LINE__, "nb-sliders");
    const std::string countText = AttributeText(count);
    int32_t n = 0;
    try {
        // std::stoi throws when the text has no leading number or the number does not fit an int.
        // Both exceptions derive from std::exception, so either one surfaces as a CException
        // naming the drawer.
        n = std::stoi(countText);
    } catch (const std::exception&) {
        throw CException(title + ": nb-sliders is not a whole number: " + countText, kSource, __LINE__);
    }
    // Every drawbar is a component of its own, even in an inert drawer.
    if (n < 0 || n > kMaxDrawbars)
        throw CException(title + ": nb-sliders " + std::to_string(n) + " out of range (0 to " + std::to_string(kMaxDrawbars) + ")",
            kSource, __LINE__);
    return new CorvaneWaveDrawer(title, context.generator, ids, AttributeText(image), n);
}

CorvaneWaveDrawer::CorvaneWaveDrawer(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::string& imagePath, int32_t count)
    : SmartComponent(title), IViewControlled(generator, ids, this), paramIds(ids), sliderCount(count),
      inert(static_cast<size_t>(count) != ids.size())
{
    const size_t slash = imagePath.find_last_of('/');
    // The image attribute only serves to find the folder: "skins/bars/1.png" gives "skins/bars",
    // and a path without a slash is taken as the folder itself.
    imageFolder = slash == std::string::npos ? imagePath : imagePath.substr(0, slash);
    // In an inert drawer the ids become plain indices 0 to count - 1. They serve as keys for
    // drawbars and baseX and must not reach GetParameterController.
    if (inert) {
        paramIds.clear();
        for (int32_t i = 0; i < count; ++i)
            paramIds.push_back(i);
    }
}

float CorvaneWaveDrawer::Scale() const
{
    return referenceWidth > 0 ? static_cast<float>(getWidth()) / static_cast<float>(referenceWidth) : 1.0f;
}

int32_t CorvaneWaveDrawer::BaseX(int32_t paramId) const
{
    const auto it = baseX.find(paramId);
    return it == baseX.end() ? 0 : it->second;
}

SmartComponent* CorvaneWaveDrawer::GetDrawbar(int32_t paramId) const
{
    const auto it = drawbars.find(paramId);
    return it == drawbars.end() ? nullptr : it->second;
}

void CorvaneWaveDrawer::UpdateAfterChildrenLoading()
{
    const int w = getWidth();
    referenceWidth = w;
    for (int32_t i = 0; i < sliderCount; ++i) {
        const std::string path = imageFolder + "/" + std::to_string(i + 1) + ".png";
        // The unique_ptr frees the child if its image is missing and the exception leaves the
        // loop. From AddChild on, drawbars keeps only a raw pointer.
        auto child = std::make_unique<SmartComponent>(GetTitle() + "Slider" + std::to_string(i + 1));
        if (!child->SetImage(ATTR_BG_IMAGE, path, false))
            throw CException("Can't find image " + path + " for corvane-wavedrawer " + GetTitle(),
                "Norvak::JuceNorvakLib::CorvaneWaveDrawer::UpdateAfterChildrenLoading", 49);
        child->ResizeToImage(ATTR_BG_IMAGE);
        // Without this the drawbar under the pointer would take the press and the drawer's own
        // mouse handlers would not see it.
        child->setInterceptsMouseClicks(false, false);
        SmartComponent* drawbar = child.get();
        AddChild(child.release());
        drawbar->setVisible(true);
        addAndMakeVisible(drawbar);
        const int32_t id = paramIds[static_cast<size_t>(i)];
        drawbars[id] = drawbar;
        // The x is in pixels of the reference width and is never rescaled. With a width of 500 and
        // 8 drawbars, index 4 lands at 500 * 0.98 * 4 / 8 = 245.
        baseX[id] = juce::roundToInt(static_cast<float>(w) * kRowWidth * static_cast<float>(i) / static_cast<float>(sliderCount));
    }
    // The flag must be set before the call, since ResizeChildren leaves the drawbars alone until
    // it is.
    built = true;
    ResizeChildren();
}

void CorvaneWaveDrawer::ResizeChildren()
{
    if (!built) {
        SmartComponent::ResizeChildren();
        return;
    }
    const float s = Scale();
    for (const auto& [id, drawbar] : drawbars) {
        // The transform scales the drawbar's position as well as its picture, so Place works in
        // unscaled coordinates.
        drawbar->setTransform(juce::AffineTransform::scale(s));
        Place(id);
    }
    ResizeDrawables();
}

void CorvaneWaveDrawer::Place(int32_t paramId)
{
    SmartComponent* drawbar = GetDrawbar(paramId);
    if (!drawbar)
        return;
    const float v = inert ? 0.5f : GetParameterController(paramId)->GetValueNormalized();
    const float s = Scale();
    // At value 1 the drawbar sits at its base x; at 0 it is 1.5 % further out, so a base of 200
    // becomes 203.
    const float x = std::trunc((1.0f + kLean * (1.0f - v)) * static_cast<float>(BaseX(paramId)));
    // Dividing the height by the scale brings it into the drawbar's unscaled coordinates. The
    // travel is what the picture leaves free: height 300, scale 1.5 and a picture of 150 give 50
    // pixels, so value 0.5 puts the top at 25.
    const float y = std::trunc((static_cast<float>(getHeight()) / s - static_cast<float>(drawbar->getHeight())) * (1.0f - v));
    drawbar->setTopLeftPosition(static_cast<int>(x), static_cast<int>(y));
}

void CorvaneWaveDrawer::UpdateViewFromModel(int32_t paramId)
{
    if (!inert)
        Place(paramId);
}

int CorvaneWaveDrawer::NearestDrawbar(float x, float y) const
{
    const float h = static_cast<float>(getHeight());
    // This mirrors the lean in Place, with the pointer's height standing in for 1 - value, so the
    // comparison is made with where a drawbar would stand at that height.
    const float lean = 1.0f + (h > 0.0f ? kLean * y / h : 0.0f);
    const float px = x / Scale();
    int best = 0;
    float bestDistance = 0.0f;
    for (size_t i = 0; i < paramIds.size(); ++i) {
        const float distance = std::abs(px - std::trunc(lean * static_cast<float>(BaseX(paramIds[i]))));
        // The strict comparison lets the lower index win a tie. With no drawbars the result is
        // still 0, so callers check paramIds before indexing with it.
        if (i == 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return juce::jlimit(0, std::max(0, sliderCount - 1), best);
}

void CorvaneWaveDrawer::Press(const juce::MouseEvent& e)
{
    if (inert || paramIds.empty())
        return;
    const float h = static_cast<float>(getHeight());
    const float r = std::min(h > 0.0f ? e.position.y / h : 0.0f, 1.0f);
    int d = 0;
    // The lock is taken by the first press or drag step with Ctrl and reused while Ctrl stays
    // down. It is dropped by the next step without Ctrl, not by the release.
    if (lockedIndex < 0 || lockedIndex >= sliderCount) {
        d = NearestDrawbar(e.position.x, e.position.y);
        if (e.mods.isCtrlDown())
            lockedIndex = d;
    } else if (e.mods.isCtrlDown())
        d = lockedIndex;
    else {
        lockedIndex = -1;
        d = NearestDrawbar(e.position.x, e.position.y);
    }
    // The pointer may leave the component during a drag, so the ratio is limited at both ends. At
    // y = 50 of 200 the value is 0.75; above the top edge it is 1, below the bottom 0.
    Write(paramIds[static_cast<size_t>(d)], 1.0f - std::max(r, 0.0f));
}

void CorvaneWaveDrawer::Write(int32_t paramId, float value)
{
    // The insert succeeds only for an id not yet in the set, so a sweep that returns to a drawbar
    // does not begin its edit twice.
    if (editing.insert(paramId).second)
        GetParameterController(paramId)->BeginEdit();
    SetValueNormalized(paramId, value, true);
}

void CorvaneWaveDrawer::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled() || inert || paramIds.empty())
        return;
    const int32_t nearest = paramIds[static_cast<size_t>(NearestDrawbar(e.position.x, e.position.y))];
    // The controller sees the click before anything is written; when it takes the press, the
    // following drag and double click are ignored too.
    pressTaken = GetParameterController(nearest)->OnParamClicked(e.mods.isRightButtonDown());
    if (!pressTaken)
        Press(e);
}

void CorvaneWaveDrawer::mouseDrag(const juce::MouseEvent& e)
{
    if (isEnabled() && !pressTaken)
        Press(e);
}

void CorvaneWaveDrawer::EndEdits()
{
    for (const int32_t id : editing)
        GetParameterController(id)->EndEdit();
    // Emptying the set lets the next press begin new edits and makes a second call harmless.
    editing.clear();
}

// pressTaken stays until the next press: a double click arrives after its release.
void CorvaneWaveDrawer::mouseUp(const juce::MouseEvent&) { EndEdits(); }

void CorvaneWaveDrawer::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled() || pressTaken || inert || paramIds.empty())
        return;
    const auto reset = [this](int32_t id) { Write(id, GetParameterController(id)->GetDefaultValueNormalized()); };
    if (e.mods.isShiftDown())
        for (const int32_t id : paramIds)
            reset(id);
    else
        reset(paramIds[static_cast<size_t>(NearestDrawbar(e.position.x, e.position.y))]);
    EndEdits(); // the reset is a gesture of its own
}

} // namespace Norvak::JuceNorvakLib
