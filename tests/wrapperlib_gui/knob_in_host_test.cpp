// A knob of a GUI description in the editor our test host attached through
// IPlugView: a drag injected through the window's peer reaches the host as one edit
// gesture on the knob's parameter, and the host's automation turns the knob back.
#include "tests/wrapperlib_gui/EditorFixture.h"
#include "vst3/editor/JucedViewComp.h"
#include "widgets/sliders/ISlider.h"

namespace Norvak::test {
namespace {

const char* const kKnobGui = R"(<rootnode>
  <components x="0" y="0" w="400" h="300" bg-color="0xFF202020">
    <softknob title="TuningKnob" x="100" y="100" w="60" h="60" param="Tuning" bg-color="0xFF202020"
              fg-color="0xFFE8A33D"/>
  </components>
</rootnode>)";

class KnobInHost : public EditorTest {
protected:
    void Mouse(juce::Point<float> at, juce::ModifierKeys mods)
    {
        time += 20;
        View().GetViewComponent().getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
            mods, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }
    int64_t time = juce::Time::currentTimeMillis();
};

} // namespace

TEST_F(KnobInHost, DragIsOneHostGestureAndAutomationTurnsTheKnob)
{
    WrapperLib::JucedViewComp::SetOpenGLAllowed(false);
    struct Restore {
        ~Restore() { WrapperLib::JucedViewComp::SetOpenGLAllowed(true); }
    } restore;
    StartWith(kKnobGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    juce::Component& editor = View().GetViewComponent();
    auto* knob = Find<JuceNorvakLib::ISlider>(editor, "TuningKnob");
    ASSERT_NE(knob, nullptr);
    const uint32_t tuning = Id("Tuning");
    const float start = Value(tuning);
    handler.edits.clear();

    // Press at the centre, up 10 and 25 pixels, release: 0.004 per pixel.
    const juce::Point<float> centre = editor.getLocalPoint(knob, knob->getLocalBounds().getCentre()).toFloat();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    Mouse(centre, {});
    Mouse(centre, left);
    Mouse(centre.translated(0, -10), left);
    Mouse(centre.translated(0, -25), left);
    Mouse(centre.translated(0, -25), {});
    loop.Run(30);

    std::vector<RecordingComponentHandler::Edit> mine;
    for (const auto& e : handler.edits)
        if (e.id == tuning)
            mine.push_back(e);
    ASSERT_GE(mine.size(), 4u);
    EXPECT_EQ(mine.front().kind, 'b');
    EXPECT_EQ(mine.back().kind, 'e');
    std::vector<double> performed;
    for (size_t i = 1; i + 1 < mine.size(); ++i) {
        EXPECT_EQ(mine[i].kind, 'p') << i;
        performed.push_back(mine[i].value);
    }
    ASSERT_EQ(performed.size(), 2u);
    // The values are quantised to the parameter's display precision.
    EXPECT_NEAR(performed[0], start + 0.04, 0.005);
    EXPECT_NEAR(performed[1], start + 0.1, 0.005);
    EXPECT_NEAR(Value(tuning), performed[1], 1e-6);
    EXPECT_NEAR(knob->GetParamValue(static_cast<int>(tuning)), performed[1], 1e-6);

    // The host's automation: the knob shows the new value and repaints.
    const juce::Image before = knob->createComponentSnapshot(knob->getLocalBounds(), true, 1.0f);
    handler.edits.clear();
    ASSERT_EQ(controller->setParamNormalized(tuning, 0.9), Steinberg::kResultOk);
    loop.Run(30);
    EXPECT_NEAR(knob->GetParamValue(static_cast<int>(tuning)), 0.9, 1e-6);
    const juce::Image after = knob->createComponentSnapshot(knob->getLocalBounds(), true, 1.0f);
    int changed = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            changed += before.getPixelAt(x, y) != after.getPixelAt(x, y);
    EXPECT_GT(changed, 20);
    EXPECT_TRUE(handler.edits.empty()) << "automation is not echoed to the host";
}

} // namespace Norvak::test
