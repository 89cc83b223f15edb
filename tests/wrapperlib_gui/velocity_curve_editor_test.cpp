// The velocity curve editor in the product's editor: bound to the processor's
// 20-point curve, the notes and the point count of the product's description.
#include "widgets/curves/VelocityCurveEditor.h"

#include "tests/wrapperlib_gui/EditorFixture.h"

#include <chrono>

namespace Norvak::test {
namespace {

using JuceNorvakLib::VelocityCurveEditor;

std::string VelocityGui()
{
    std::string gui = R"(<rootnode><components x="0" y="0" w="762" h="381">)"
                      R"(<velocitycurveeditor title="Velocity" x="0" y="0" w="762" h="381" fg-color="0xFFE8A33D")"
                      R"( firstxaxisfixed="1" lastxaxisfixed="1">)";
    for (int k = 1; k <= 128; ++k)
        gui += "<multiple_params param=\"KeyboardNote" + std::to_string(k) + "\" internal=\"1\"/>";
    gui += R"(<multiple_params param="Velocity Curve Nb Points"/>)";
    for (int i = 1; i <= 20; ++i) {
        gui += "<multiple_params param=\"Velocity Curve Point " + std::to_string(i) + " X\" internal=\"1\"/>";
        gui += "<multiple_params param=\"Velocity Curve Point " + std::to_string(i) + " Y\" internal=\"1\"/>";
    }
    return gui + "</velocitycurveeditor></components></rootnode>";
}

VelocityCurveEditor* FindEditor(juce::Component& c)
{
    if (auto* v = dynamic_cast<VelocityCurveEditor*>(&c))
        return v;
    for (juce::Component* child : c.getChildren())
        if (VelocityCurveEditor* v = FindEditor(*child))
            return v;
    return nullptr;
}

class VelocityCurveInEditor : public EditorTest {};

TEST_F(VelocityCurveInEditor, DraggedPointReachesTheProcessor)
{
    StartWith(VelocityGui());
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    VelocityCurveEditor* editor = FindEditor(View().GetViewComponent());
    ASSERT_NE(editor, nullptr);
    // The description's curve: 20 points on the diagonal, X and Y of point i at i / 20.
    ASSERT_EQ(editor->GetPointCount(), 20u);
    EXPECT_EQ(editor->Centre(9), juce::Point<int>(381, 190));

    const uint32_t x10 = Id("Velocity Curve Point 10 X"), y10 = Id("Velocity Curve Point 10 Y");
    probe.received.clear();
    const juce::Point<float> at = editor->localPointToGlobal(juce::Point<float>(381, 190)) -
        View().GetViewComponent().getScreenPosition().toFloat();
    Mouse(at, juce::ModifierKeys::leftButtonModifier);
    Mouse(at + juce::Point<float>(19, -70), juce::ModifierKeys::leftButtonModifier);
    Mouse(at + juce::Point<float>(19, -70), {});
    loop.Run(50);
    EXPECT_EQ(editor->Centre(9), juce::Point<int>(400, 120));
    // Read in the curve area, the editor inset by half a 50-pixel handle:
    // (400 - 25) / 712 and 1 - (120 - 25) / 331 in steps of 1/127.
    EXPECT_FLOAT_EQ(Value(x10), 67.0f / 127.0f);
    EXPECT_FLOAT_EQ(Value(y10), 91.0f / 127.0f);
    float sentX = -1, sentY = -1;
    for (const auto& r : probe.received) {
        if (r.id == x10)
            sentX = r.AsFloat();
        if (r.id == y10)
            sentY = r.AsFloat();
    }
    EXPECT_FLOAT_EQ(sentX, 67.0f / 127.0f);
    EXPECT_FLOAT_EQ(sentY, 91.0f / 127.0f);
}

TEST_F(VelocityCurveInEditor, PlayedNoteMarkerFadesOut)
{
    StartWith(VelocityGui());
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    VelocityCurveEditor* editor = FindEditor(View().GetViewComponent());
    ASSERT_NE(editor, nullptr);
    SetObject(Id("KeyboardNote61"), 0.75f);
    EXPECT_EQ(editor->markerTicks[60], 20);
    EXPECT_FLOAT_EQ(editor->markerValues[60], 0.75f);
    const auto start = std::chrono::steady_clock::now();
    loop.Run(600);
    EXPECT_LT(editor->markerTicks[60], 20);
    EXPECT_TRUE(editor->IsFading());
    ASSERT_TRUE(loop.RunUntil([&] { return !editor->IsFading(); }, 10000));
    // Twenty ticks of 60 ms: never sooner than 1.2 s (a loaded machine only delays it).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1150));
    EXPECT_EQ(editor->markerTicks[60], 0);
}

} // namespace
} // namespace Norvak::test
