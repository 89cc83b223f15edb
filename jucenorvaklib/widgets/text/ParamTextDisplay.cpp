/*
 * Turns a change of one of several parameters into text and, in the other direction, typed text
 * into a parameter value. UpdateViewFromModel does the first: the id it receives selects both the
 * list position and the controller to format from. For typing, a double click creates a ValueField
 * on top of the text, and CloseField destroys it through the callback handed over at creation. The
 * field and EnterValue share one held gesture, which is closed when the bound parameter id is
 * about to change.
 */
#include "ParamTextDisplay.h"
#include "DeclarativeUI/IntAttribute.h"

#include "ArithmeticExpression.h"
#include "DeclarativeUI/ParameterAttributes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

const std::string ParamTextDisplay::ELEMENT = "paramtext";
const std::string ParamTextDisplay::SIGNAL_PARAM_CHANGED = "ParamChanged";

ParamTextDisplay::ParamTextDisplay(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, bool displayIndex, int precision)
    : SmartComponent(title), IViewControlled(generator, paramIds, this), mParamIds(paramIds),
      mDisplayIndex(displayIndex), mPrecision(precision)
{
    RegisterSignal(SIGNAL_PARAM_CHANGED, &mParamChanged);
    // The first id has position 0, which is also the initial mCurrentIndex, so this fills in the
    // text without sending the signal.
    if (!mParamIds.empty())
        UpdateViewFromModel(mParamIds.front());
}

ParamTextDisplay* ParamTextDisplay::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto parameters = DeclarativeUI::GetParametersAttributes(element, title, context);
    std::vector<int32_t> ids = parameters.paramIds;
    // An element with a single parameter may leave the list empty; the rest of the class works on
    // the list alone.
    if (ids.empty())
        ids.push_back(parameters.paramId);
    const int32_t index = DeclarativeUI::GetIntAttribute("display-idx", element, nullptr, 0, context);
    const int32_t precision = DeclarativeUI::GetIntAttribute("precision", element, nullptr, 4, context);
    return new ParamTextDisplay(title, context.generator, ids, index > 0, precision);
}

void ParamTextDisplay::UpdateViewFromModel(int32_t paramId)
{
    // With the ids 10, 20 and 30, a change of 20 gives 1. A duplicate id gives its first position,
    // and an id that is not in the list gives the list's size.
    const int index = static_cast<int>(std::find(mParamIds.begin(), mParamIds.end(), paramId) - mParamIds.begin());
    std::string shown;
    if (mDisplayIndex) {
        shown = std::to_string(index);
    } else {
        DeclarativeUI::IParameterController* controller = GetParameterController(paramId);
        if (controller->IsDiscrete()) {
            const std::vector<std::string> texts = controller->GetTextArray();
            // An index outside the texts leaves the display empty instead of reading past the
            // array.
            const int item = controller->GetDiscreteIndex();
            if (item >= 0 && item < static_cast<int>(texts.size()))
                shown = texts[static_cast<size_t>(item)];
        } else {
            const MappingTools::Mapping mapping = controller->GetMapping();
            const float plain = mapping.NormalizedToPlain(controller->GetValueNormalized());
            if (mPrecision < 0) {
                shown = mapping.FormatValue(plain, false); // the parameter's own precision
            } else {
                char buffer[512];
                // The cap bounds the length: the largest float has 39 digits before the point, so
                // with 30 decimals the text stays far below the buffer's 512.
                std::snprintf(buffer, sizeof buffer, "%.*f", std::min(mPrecision, 30), static_cast<double>(plain));
                shown = buffer;
            }
            // A ratio's unit (":1") follows its number directly.
            const std::string unit = controller->GetUnit();
            // rfind with position 0 tests only the start of the unit: "4.00" and ":1" give
            // "4.00:1", while "Hz" gives "440.00 Hz".
            shown += (unit.rfind(':', 0) == 0 ? "" : " ") + unit;
        }
    }
    // The index is stored before the signal goes out, so a handler asking GetCurrentIndex() gets
    // the new one. The text is still the old one at that moment.
    if (index != mCurrentIndex) {
        mCurrentIndex = index;
        mParamChanged(index);
    }
    SetText(shown);
    repaint();
}

void ParamTextDisplay::mouseDoubleClick(const juce::MouseEvent& e)
{
    SmartComponent::mouseDoubleClick(e);
    // A position in the list cannot be typed, and with several parameters it would be unclear
    // which one is meant.
    if (!isEnabled() || mField || mDisplayIndex || mParamIds.size() != 1)
        return;
    DeclarativeUI::IParameterController* controller = GetParameterController(mParamIds.front());
    // OnParamClicked comes last on purpose: it may consume the click, so it is asked only once the
    // parameter is known to accept a number.
    if (controller->IsDiscrete() || controller->IsData() || controller->OnParamClicked(false))
        return;
    // Closing deletes the field: it happens after the field's own callback returns.
    mField = std::make_unique<ValueField>(*controller, mHeldGesture, [this] { CloseField(); });
    addAndMakeVisible(*mField);
    // Gives the new field its bounds, as resized() otherwise runs only when the size changes.
    resized();
    // Has to follow addAndMakeVisible, since JUCE gives focus only to a component that is showing.
    mField->grabKeyboardFocus();
}

void ParamTextDisplay::resized()
{
    SmartComponent::resized();
    if (mField)
        mField->setBounds(getLocalBounds());
}

bool ParamTextDisplay::EnterValue(const std::string& typed)
{
    // The size test comes first because front() on an empty list is undefined. With several
    // parameters the first one is set.
    return !mParamIds.empty() && ValueField::EnterValue(*GetParameterController(mParamIds.front()), mHeldGesture, typed);
}

void ParamTextDisplay::CloseField()
{
    if (!mField)
        return;
    // Detached before it is deleted. The null mField left behind makes a second call harmless and
    // lets the next double click open a field.
    removeChildComponent(mField.get());
    mField.reset();
    repaint();
}

} // namespace Norvak::JuceNorvakLib
