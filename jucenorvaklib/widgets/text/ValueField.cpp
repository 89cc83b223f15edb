/*
 * Turns typed text into a normalized parameter write; the Return, Escape and focus callbacks all
 * end in CloseLater, and only Return passes through EnterValue first.
 */
#include "widgets/text/ValueField.h"

#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace Norvak::JuceNorvakLib {

ValueField::ValueField(DeclarativeUI::IParameterController& controller_, HeldGesture& held_,
    std::function<void()> onClosed_)
    : juce::TextEditor("value"), controller(controller_), held(held_), onClosed(std::move(onClosed_))
{
    const MappingTools::Mapping mapping = controller.GetMapping();
    setJustification(juce::Justification::centred);
    setSelectAllWhenFocused(true);
    setText(ToJuceString(mapping.FormatValue(mapping.NormalizedToPlain(controller.GetValueNormalized()), false)), false);
    onReturnKey = [this] {
        // Once a close is queued, a further Return must not write again.
        if (!closing)
            EnterValue(controller, held, getText().toStdString());
        CloseLater();
    };
    onEscapeKey = [this] { CloseLater(); };
    onFocusLost = [this] { CloseLater(); };
}

void ValueField::CloseLater()
{
    if (closing)
        return;
    // Stays set, so Return followed by a lost focus queues a single onClosed.
    closing = true;
    // Becomes null if the field is deleted before the queued call runs.
    juce::Component::SafePointer<ValueField> self(this);
    juce::MessageManager::callAsync([self] {
        if (self && self->onClosed)
            self->onClosed();
    });
}

bool ValueField::EnterValue(DeclarativeUI::IParameterController& controller, HeldGesture& held, const std::string& typed)
{
    const char* begin = typed.c_str();
    char* end = nullptr;
    const double plain = std::strtod(begin, &end);
    // "-6 dB" reads as -6 and "dB" leaves end at begin; strtod also accepts "inf" and "nan", hence
    // the finite test.
    if (end == begin || !std::isfinite(plain))
        return false;
    const MappingTools::Mapping mapping = controller.GetMapping();
    // jlimit needs ordered bounds, and a mapping's min may exceed its max.
    const float low = std::min(mapping.min, mapping.max), high = std::max(mapping.min, mapping.max);
    const float value = juce::jlimit(0.0f, 1.0f,
        mapping.PlainToNormalized(juce::jlimit(low, high, static_cast<float>(plain))));
    if (!std::isfinite(value))
        return false;
    // Comes after every rejection, so refused text opens no gesture.
    held.Hold(controller);
    controller.SetValueNormalized(value, true);
    return true;
}

} // namespace Norvak::JuceNorvakLib
