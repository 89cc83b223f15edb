#include "widgets/BasicMultiPointEnvelopEditor.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);
// 4 points at most: X, Y in pairs (100..107), tensions 108..110, then named ones.
constexpr int kCount = 111, kAdded = 112, kEditedX = 113, kEditedPoint = 114;
constexpr int kW = 300, kH = 264; // 200 pixels between the 32-pixel margins

struct Multisegment : Norvak::test::WidgetKit {
    static std::string Element(const std::string& attributes = "segment-color='0xFF40C0FF' max-points='4'",
        int pointAndTensionParams = 11, bool count = true)
    {
        std::string e = "<multisegment title='W' x='0' y='0' w='" + std::to_string(kW) + "' h='" + std::to_string(kH) +
            "' " + attributes + ">";
        for (int k = 0; k < pointAndTensionParams; ++k)
            e += "<multiple_params param='" + std::to_string(100 + k) + "' title='p" + std::to_string(k) + "'/>";
        if (count)
            e += "<multiple_params param='111' title='EnvelopLastActivePointIndex'/>";
        e += "<multiple_params param='112' title='Added Point'/><multiple_params param='113' title='Edited X'/>"
             "<multiple_params param='114' title='Edited Point'/>";
        return e + "</multisegment>";
    }
    BasicMultiPointEnvelopEditor* Make(std::vector<std::pair<float, float>> xy, std::vector<float> t)
    {
        auto& v = parameters.model.values;
        for (int k = 0; k < 4; ++k) {
            v[100 + 2 * k] = k < static_cast<int>(xy.size()) ? xy[static_cast<size_t>(k)].first : 0.0f;
            v[101 + 2 * k] = k < static_cast<int>(xy.size()) ? xy[static_cast<size_t>(k)].second : 0.0f;
        }
        for (int k = 0; k < 3; ++k)
            v[108 + k] = k < static_cast<int>(t.size()) ? t[static_cast<size_t>(k)] : 0.5f;
        parameters.model.items[kCount] = 4;
        v[kCount] = static_cast<float>(xy.size() - 1) / 3.0f;
        parameters.model.items[kEditedPoint] = 4;
        v[kEditedPoint] = 0.0f;
        v[kAdded] = v[kEditedX] = 0.0f;
        auto* e = dynamic_cast<BasicMultiPointEnvelopEditor*>(Build(Element(), kW, kH));
        EXPECT_NE(e, nullptr) << error;
        return e;
    }
    static std::vector<juce::Point<int>> Centres(const BasicMultiPointEnvelopEditor& e)
    {
        std::vector<juce::Point<int>> out;
        for (int i = 0; i < e.numPoints; ++i)
            out.push_back(e.Centre(i));
        return out;
    }
};

} // namespace

TEST_F(Multisegment, CreationRefusals)
{
    struct Row {
        std::string element, text;
    };
    const Row rows[] = {
        {Element("segment-color='0xFFFFFFFF' max-points='4'", 11, false), "EnvelopLastActivePointIndex"},
        {Element("segment-color='0xFFFFFFFF' max-points='4'", 5), "needs 11 parameters, 9 given"},
        {Element("segment-color='0xFFFFFFFF' max-points='0'"), "max-points"},
        {Element("segment-color='0xFFFFFFFF' max-points='1'"), "at least 2 points"},
    };
    for (const Row& r : rows)
        EXPECT_TRUE(FailsWith(r.element, r.text)) << r.text;
}

// One mapping each way for the point count, (n - 1) / (max - 1), and for the tension,
// (bend / maxTension + 1) / 2: written values read back to the same state.
TEST_F(Multisegment, CountAndTensionMappings)
{
    auto* e = Make({{0, 0}, {0.5f, 1}, {1, 0}}, {0.5f, 0.75f});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Centres(*e), (std::vector<juce::Point<int>>{{0, 232}, {150, 32}, {300, 232}}));
    EXPECT_FLOAT_EQ(e->segments[1]->bend, 5.0f);
    for (const int n : {2, 4, 3}) {
        parameters.model.Change(kCount, e->CountToValue(n));
        EXPECT_EQ(e->numPoints, n);
        EXPECT_EQ(static_cast<int>(e->segments.size()), n - 1);
    }
    // A tension change re-places the handle on the bent curve.
    parameters.model.Change(108, 0.25f);
    EXPECT_FLOAT_EQ(e->segments[0]->bend, -5.0f);
    const float expected = IMultiPointEnvelopeEditor::ComputeBendedValue(0, 232, 150, 32, -5.0f, 75.0f);
    EXPECT_NEAR(static_cast<float>(e->segments[0]->getBounds().getCentre().y), expected, 1.0f);
    // A bend sent goes out as its tension.
    e->segments[0]->SetBend(2.0f);
    parameters.model.calls.clear();
    e->SendSegmentTension(0);
    EXPECT_EQ(parameters.model.calls, (std::vector<std::string>{"SetValueNormalized 108 0.600"}));
}

// Add a point (writes from the new point on, the count and "Added Point"), drag a
// point between its neighbours, and "Edited X" clamped and written back.
TEST_F(Multisegment, Gestures)
{
    auto* e = Make({{0, 0}, {0.5f, 1}, {1, 0}}, {0.5f, 0.5f});
    ASSERT_NE(e, nullptr);
    Show();
    parameters.model.calls.clear();
    Inject(75, 182, kLeft, 1000); // Y = 1 - 150/200 = 0.25, X = 0.25
    EXPECT_EQ(Centres(*e), (std::vector<juce::Point<int>>{{0, 232}, {75, 182}, {150, 32}, {300, 232}}));
    const std::vector<std::string> added = {"SetValueNormalized 112 0.667", "SetValueNormalized 111 1.000",
        "SetValueNormalized 102 0.250", "SetValueNormalized 103 0.250", "SetValueNormalized 109 0.500",
        "SetValueNormalized 104 0.500", "SetValueNormalized 105 1.000", "SetValueNormalized 110 0.500",
        "SetValueNormalized 106 1.000", "SetValueNormalized 107 0.000"};
    std::vector<std::string> writes;
    for (const auto& c : parameters.model.calls)
        if (c.rfind("SetValueNormalized 113", 0) != 0 && c.rfind("SetValueNormalized 114", 0) != 0)
            writes.push_back(c); // the highlighted point's echoes aside
    EXPECT_EQ(writes, added);
    // Dragging on: each step writes X and Y; the point stops at its right neighbour.
    parameters.model.calls.clear();
    Inject(250, 132, kLeft);
    EXPECT_EQ(e->Centre(1), juce::Point<int>(150, 132));
    EXPECT_NE(std::find(parameters.model.calls.begin(), parameters.model.calls.end(), "SetValueNormalized 102 0.500"),
        parameters.model.calls.end());
    EXPECT_NE(std::find(parameters.model.calls.begin(), parameters.model.calls.end(), "SetValueNormalized 103 0.500"),
        parameters.model.calls.end());
    Inject(250, 132, {});
    EXPECT_EQ(parameters.model.values[kCount], 1.0f);

    // "Edited X" on point 1 beyond its neighbour is held there and written back.
    e->HighlightPoint(1, true);
    EXPECT_FLOAT_EQ(parameters.model.values[kEditedPoint], 1.0f / 3.0f);
    parameters.model.calls.clear();
    parameters.model.Change(kEditedX, 0.9f);
    EXPECT_FLOAT_EQ(e->pointX[1], 0.5f);
    EXPECT_FLOAT_EQ(parameters.model.values[kEditedX], 0.5f);
    // "Edited Point" beyond the points is set back to the highlighted one.
    parameters.model.Change(kEditedPoint, 1.0f);
    EXPECT_EQ(e->highlightedPoint, 3);
    e->SetNumberOfPoints(2);
    parameters.model.Change(kEditedPoint, 1.0f);
    EXPECT_FLOAT_EQ(parameters.model.values[kEditedPoint], 1.0f / 3.0f);
}
