/*
 * Runs a strip whose press point stands for 0.5. A press opens the edit gesture and stores its x,
 * a drag converts the distance from it into a value, and the release writes 0.5 and closes the
 * gesture. Value updates show the cursor and restart a timer, whose callback hides it and forgets
 * the press point. CursorX reverses the formula in mouseDrag, so the two must change together.
 */
#include "widgets/sliders/Ribbon.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"
#include "SubstituteConstants.h"

#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string Ribbon::ELEMENT = "ribbon";

namespace {

const std::string kImage = "image";

} // namespace

Ribbon* Ribbon::Create(const rapidxml::xml_node<char>* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(element, title, context);
    const XmlAttribute* image = element->first_attribute(kImage.c_str());
    if (!image)
        NORVAK_THROW("Attribute (image) required not defined");
    const std::string path = SubstituteConstants(AttributeText(image), context.stringConstants);
    auto ribbon = std::make_unique<Ribbon>(title, context.generator, record.paramId);
    // An empty path is accepted: Travel is then the full width and no cursor is painted.
    if (!path.empty() && !ribbon->SetImage(kImage, path, true))
        throw CException("Can't find image " + path + " for ribbon " + title, "Norvak::JuceNorvakLib::Ribbon::Create", 111);
    return ribbon.release();
}

Ribbon::Ribbon(const std::string& title, IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(title), IViewControlled(generator, paramId, this)
{
}

int Ribbon::Travel()
{
    const juce::Image* image = GetImage(kImage);
    return getWidth() - (image && image->isValid() ? image->getWidth() : 0);
}

// Without a press (-1) the middle of the travel stands for 0.5.
int Ribbon::Anchor() { return pressX != -1 ? pressX : Travel() / 2; }

void Ribbon::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    IParameterController* controller = GetParameterController(-1);
    controller->BeginEdit();
    gestureOpen = true;
    pressTaken = controller->OnParamClicked(e.mods.isRightButtonDown());
    pressX = juce::roundToInt(e.position.x);
}

void Ribbon::mouseDrag(const juce::MouseEvent& e)
{
    if (!gestureOpen || pressTaken || !isEnabled())
        return;
    const int n = Travel();
    // A cursor as wide as the strip leaves no travel to map a drag onto.
    if (n <= 0)
        return;
    const float c = juce::jlimit(0.0f, static_cast<float>(n), e.position.x);
    // With travel 200 and a press at 50, x = 50 gives 0.5, x = 150 gives 0.75 and x = 0 gives
    // 0.375.
    const float value = juce::jlimit(0.0f, 1.0f, (c - static_cast<float>(Anchor()) + static_cast<float>(n)) / (2.0f * static_cast<float>(n)));
    SetValueNormalizedToAll(value, true);
}

void Ribbon::mouseUp(const juce::MouseEvent&)
{
    if (!gestureOpen)
        return;
    // The spring back is written before EndEdit, so it belongs to the same gesture as the drag.
    if (!pressTaken && isEnabled())
        SetValueNormalizedToAll(0.5f, true);
    gestureOpen = pressTaken = false;
    GetParameterController(-1)->EndEdit();
}

void Ribbon::UpdateViewFromModel(int32_t)
{
    cursorVisible = true;
    // Starting a running timer restarts its countdown, so the cursor stays while changes keep
    // coming.
    startTimer(kCursorMs);
    repaint();
}

void Ribbon::timerCallback()
{
    stopTimer();
    cursorVisible = false;
    pressX = -1;
    repaint();
}

int Ribbon::CursorX()
{
    const int n = Travel();
    if (n <= 0)
        return 0;
    const float v = GetParameterController(-1)->GetValueNormalized();
    // For 0.75, travel 200 and anchor 50 this gives 300 + 50 - 200 = 150, the x that produced the
    // value.
    const int x = static_cast<int>(v * 2.0f * static_cast<float>(n) + static_cast<float>(Anchor()) - static_cast<float>(n));
    return std::max(0, std::min(x, n));
}

void Ribbon::PaintSmartComponent(juce::Graphics& g)
{
    const juce::Image* image = GetImage(kImage);
    if (!cursorVisible || !image || !image->isValid())
        return;
    g.setOpacity(1.0f);
    g.drawImage(*image, CursorX(), 0, image->getWidth(), getHeight(), 0, 0, image->getWidth(), image->getHeight());
}

} // namespace Norvak::JuceNorvakLib
