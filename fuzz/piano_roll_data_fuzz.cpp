// The piano rolls fed random data values and pointer gestures: each roll is built
// once; the input's bytes become its data blocks and normalised values, every
// bound role reads them again, the roll is drawn at 1x and 2x, then the rest of the
// input moves, presses, drags and releases the pointer, the slots are called with
// values from it and the roll is drawn again.
#include "fuzz/gui_inputs.h"
#include "fuzz/gui_instance.h"

#include "widgets/keyboards/PianoRoll.h"

#include <memory>

using namespace kelm::fuzzing;

namespace {

juce::MouseEvent At(juce::Component& c, juce::Point<float> at, juce::Point<float> press, juce::ModifierKeys mods)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, at, mods, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, press, now, 1, false);
}

void Drive(Norvak::JuceNorvakLib::PianoRoll& roll, const std::vector<uint8_t>& rest)
{
    if (rest.size() < 3)
        return;
    const uint8_t keys = rest[0];
    juce::ModifierKeys mods((keys & 1) ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    if (keys & 2)
        mods = mods.withFlags(juce::ModifierKeys::altModifier);
    if (keys & 4)
        mods = mods.withFlags(juce::ModifierKeys::shiftModifier);
    std::vector<juce::Point<float>> points;
    for (size_t i = 1; i + 1 < rest.size() && points.size() < 6; i += 2)
        points.emplace_back((float(rest[i]) - 32.0f) / 192.0f * float(roll.getWidth()),
            (float(rest[i + 1]) - 32.0f) / 192.0f * float(roll.getHeight()));
    const juce::Point<float> press = points.front();
    const juce::ModifierKeys hover = mods.withoutMouseButtons();
    roll.mouseMove(At(roll, press, press, hover));
    roll.mouseDown(At(roll, press, press, mods));
    for (size_t i = 1; i < points.size(); ++i)
        roll.mouseDrag(At(roll, points[i], press, mods));
    roll.mouseUp(At(roll, points.back(), press, mods));
    roll.mouseMove(At(roll, points.back(), points.back(), hover));
    // The slots with a value of the input, the row from its first byte.
    const float value = float(rest[1]) / 128.0f;
    for (const char* slot : {"CurrentEditedLengthChanged", "CurrentEditedParam1Changed", "CurrentEditedParam2Changed"}) {
        Norvak::JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
        if (roll.GetSlot(slot, entry))
            boost::any_cast<std::function<void(int, float)>>(entry.value)(0, value);
    }
    Norvak::JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
    if (roll.GetSlot("Param1TrackChanged", entry))
        boost::any_cast<std::function<void(double, int)>>(entry.value)(value, int(keys >> 3) - 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept to the end of the process, like the framework.
    static auto& editors = *new std::vector<std::unique_ptr<GuiEditor>>(PianoRollEditors().size());
    const CurveInput in = DecodeCurveInput(data, size, PianoRollEditors());
    const CurveEditorSpec& spec = PianoRollEditors()[in.editor];
    auto& editor = editors[in.editor];
    if (!editor) {
        editor = std::make_unique<GuiEditor>();
        auto& fresh = editor->parameters.model;
        for (const auto& [id, items] : spec.discrete)
            fresh.items[id] = items;
        for (const auto& [id, bytes] : spec.sizes)
            fresh.data[id].assign(bytes, 0);
        for (const int32_t id : spec.values)
            fresh.values[id] = 0.0f;
        require(editor->Build(spec.element, spec.w, spec.h), "a roll of the piano-roll target did not build");
    }
    FeedAndPaint(*editor, spec, in);
    if (auto* roll = dynamic_cast<Norvak::JuceNorvakLib::PianoRoll*>(editor->builder->GetComponent("W"))) {
        Drive(*roll, in.rest);
        editor->Paint(1.0f);
    }
    editor->parameters.model.calls.clear();
    return 0;
}
