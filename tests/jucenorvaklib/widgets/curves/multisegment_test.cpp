#include "widgets/curves/BasicMultiPointEnvelopEditor.h"
#include "widgets/curves/MultiPointEnvelopEditor.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>
#include <limits>
#include <utility>

#include <cmath>
#include <cstring>

using Norvak::test::kLeft;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

// 4 points at most: X, Y in pairs (100..107), tensions 108..110, then named ones.
constexpr int kCount = 111, kAdded = 112, kEditedX = 113, kEditedPoint = 114;
constexpr int kEnvelopeW = 300, kEnvelopeH = 264; // 200 pixels between the 32-pixel margins

struct Multisegment : Norvak::test::WidgetKit {
    static std::string Element(const std::string& attributes = "segment-color='0xFF40C0FF' max-points='4'",
        int pointAndTensionParams = 11, bool count = true)
    {
        std::string e = "<multisegment title='W' x='0' y='0' w='" + std::to_string(kEnvelopeW) + "' h='" + std::to_string(kEnvelopeH) +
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
        auto* e = dynamic_cast<BasicMultiPointEnvelopEditor*>(Build(Element(), kEnvelopeW, kEnvelopeH));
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
    // The handle under the pointer and the curve through it; nothing far above.
    const juce::Image shot = Snapshot(*e, 1.0f, "multisegment-drag");
    EXPECT_GT(Norvak::test::MeanColour(shot, {146, 128, 8, 8}).getFloatAlpha(), 0.5f);
    EXPECT_GT(Norvak::test::MeanColour(shot, {146, 128, 8, 8}).getBlue(), 150);
    EXPECT_GT(Norvak::test::MeanColour(shot, {111, 156, 3, 3}).getFloatAlpha(), 0.5f); // on the line from (75, 182)
    EXPECT_LT(Norvak::test::MeanColour(shot, {240, 2, 20, 20}).getFloatAlpha(), 0.05f);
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

// The data-bound editor over 40 seconds: 4 points (data 200..203), 3 tensions
// (204..206), the count (207) and the gate (id 0).
namespace {

struct PointEnvelope : Norvak::test::WidgetKit {
    static std::string Element(int points = 4, bool count = true)
    {
        std::string e = "<multipointenvelopeditor title='W' x='0' y='0' w='200' h='164' segment-color='0xFF40C0FF' "
                        "max-points='4' cursor-rate='50'>";
        for (int k = 0; k < points + 3; ++k)
            e += "<multiple_params param='" + std::to_string(200 + k) + "' title='p" + std::to_string(k) + "'/>";
        if (count)
            e += "<multiple_params param='207' title='EnvelopLastActivePointIndex'/>";
        return e + "<multiple_params param='0' title='Gate'/></multipointenvelopeditor>";
    }
    void SetPoint(int k, float x, float y)
    {
        const float xy[2] = {x, y};
        auto& d = parameters.model.data[200 + k];
        d.resize(8);
        std::memcpy(d.data(), xy, 8);
    }
    MultiPointEnvelopEditor* Make()
    {
        SetPoint(0, 0, 0.5f);
        SetPoint(1, 0.5f, 1.0f);
        SetPoint(2, 1, 0.5f);
        parameters.model.data[203] = {1, 2, 3}; // an odd size: read as zeros
        for (int k = 204; k < 207; ++k)
            parameters.model.values[k] = 0.5f;
        parameters.model.values[207] = 2.0f / 3.0f;
        parameters.model.values[0] = 0.0f;
        auto* e = dynamic_cast<MultiPointEnvelopEditor*>(Build(Element()));
        EXPECT_NE(e, nullptr) << error;
        return e;
    }
};

} // namespace

// Stored positions far outside the editor, or no numbers at all, are held to its
// edges: the points stay on pixels and the editor draws.
TEST_F(PointEnvelope, OutOfRangePointsAreHeldToTheEditor)
{
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    const float huge = 1e30f, inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    for (const auto& [x, y] : {std::pair{huge, -huge}, std::pair{-inf, inf}, std::pair{nan, nan}}) {
        SetPoint(1, x, y);
        parameters.model.Change(201, 0.0f);
        EXPECT_GE(e->GetPointX(1), 0.0f);
        EXPECT_LE(e->GetPointY(1), 1.0f);
        Snapshot(*root, 2.0f);
    }
}

TEST_F(PointEnvelope, RefusalsAndTexts)
{
    EXPECT_TRUE(FailsWith(Element(4, false), "EnvelopLastActivePointIndex"));
    EXPECT_TRUE(FailsWith(Element(2), "needs 8 parameters, 7 given"));
    const struct {
        float seconds;
        std::string text;
    } times[] = {{20.0f, "20.000 s"}, {10.0f, "10.000 s"}, {2.0f, "2000 ms"}, {0.0f, "0 ms"}};
    for (const auto& t : times)
        EXPECT_EQ(MultiPointEnvelopEditor::TimeText(t.seconds), t.text);
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->XText(50), "Time: 10.000 s");
    EXPECT_EQ(e->XText(10), "Time: 2000 ms");
    EXPECT_EQ(e->YText(82), "Value: 0.00");
    EXPECT_EQ(e->YText(0), "Value: 1.00");
    EXPECT_EQ(e->YText(164), "Value: -1.00");
}

// Count and tension each map one way out and the same way back; the cursor crosses
// the width in 40 s while the gate is on.
TEST_F(PointEnvelope, MappingsAndCursor)
{
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    // y = 32 + (1 - Y) * (height - 64), the pointer's own mapping; the last point
    // sits one pixel past the right edge.
    EXPECT_EQ(e->Centre(0), juce::Point<int>(0, 82));
    EXPECT_EQ(e->Centre(1), juce::Point<int>(100, 32));
    EXPECT_EQ(e->Centre(2), juce::Point<int>(201, 82));
    for (const int n : {4, 2, 3}) {
        parameters.model.Change(207, static_cast<float>(n - 1) / 3.0f);
        EXPECT_EQ(e->numPoints, n);
        parameters.model.calls.clear();
        e->SendNumberOfPoints();
        EXPECT_FLOAT_EQ(parameters.model.values[207], static_cast<float>(n - 1) / 3.0f);
    }
    parameters.model.Change(204, 0.25f);
    EXPECT_FLOAT_EQ(e->segments[0]->bend, -5.0f);
    EXPECT_NEAR(static_cast<float>(e->segments[0]->getBounds().getCentre().y),
        IMultiPointEnvelopeEditor::ComputeBendedValue(0, 82, 100, 32, -5.0f, 50.0f), 1.0f);
    e->segments[0]->SetBend(-5.0f);
    e->SendSegmentTension(0);
    EXPECT_FLOAT_EQ(parameters.model.values[204], 0.25f);

    // A point dragged goes out as its 8-byte record.
    e->PointDragged(nullptr, 1, {50, 41}, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, e, e, juce::Time(), {}, juce::Time(), 1, false));
    ASSERT_EQ(parameters.model.data[201].size(), 8u);
    float xy[2];
    std::memcpy(xy, parameters.model.data[201].data(), 8);
    // The handle lands under the pointer, and the record holds the pointer's values.
    EXPECT_EQ(e->Centre(1), juce::Point<int>(50, 41));
    EXPECT_FLOAT_EQ(xy[0], 0.25f);
    EXPECT_FLOAT_EQ(xy[1], 0.91f);
    // The last point, drawn past the edge, is stored at x 1.
    e->SendPoint(2);
    ASSERT_EQ(parameters.model.data[202].size(), 8u);
    std::memcpy(xy, parameters.model.data[202].data(), 8);
    EXPECT_FLOAT_EQ(xy[0], 1.0f);
    EXPECT_FLOAT_EQ(xy[1], 0.5f);
    const juce::Image shot = Snapshot(*e, 1.0f);
    EXPECT_GT(Norvak::test::MeanColour(shot, juce::Rectangle<int>(4, 4).withCentre(e->Centre(1))).getFloatAlpha(), 0.5f);
    EXPECT_LT(Norvak::test::MeanColour(shot, {150, 2, 20, 20}).getFloatAlpha(), 0.05f);

    parameters.model.Change(0, 1.0f);
    EXPECT_TRUE(e->IsCursorRunning());
    for (int tick = 0; tick < 20; ++tick)
        e->CursorStep();
    EXPECT_NEAR(e->cursorPosition, 200.0f / 40.0f, 1e-4);
    EXPECT_EQ(e->CursorText(), "Cursor: 1000 ms");
    parameters.model.Change(0, 0.0f);
    EXPECT_FALSE(e->IsCursorRunning());
    EXPECT_EQ(e->cursorPosition, -1.0f);
}

// Randomness: "RandX<n>"/"RandY<n>" give point n's ranges, drawn by a marker around
// the point as spikes longer than the handle; the first point's horizontal range is
// forced back to 0; "ShowRandom" switches the markers.
TEST_F(Multisegment, RandomnessMarkers)
{
    auto& v = parameters.model.values;
    const float xy[] = {0, 0, 0.5f, 0.5f, 1, 0};
    for (int k = 0; k < 6; ++k)
        v[100 + k] = xy[k];
    v[106] = v[107] = 0.0f;
    for (int k = 108; k < 111; ++k)
        v[k] = 0.5f;
    parameters.model.items[kCount] = 4;
    v[kCount] = 2.0f / 3.0f;
    v[120] = 0.0f; // RandX1
    v[121] = 0.0f; // RandY1
    v[122] = 1.0f; // RandX2: the marker's whole width, 75 pixels, beyond the 64-pixel handle
    v[123] = 0.2f; // RandY2: 0.2 x 132 = 26.4 pixels, inside the handle
    std::string e = "<multisegment title='W' x='0' y='0' w='300' h='264' segment-color='0xFFFF4020' max-points='4' "
                    "show-random='1'>";
    for (int k = 0; k < 11; ++k)
        e += "<multiple_params param='" + std::to_string(100 + k) + "'/>";
    e += "<multiple_params param='111' title='EnvelopLastActivePointIndex'/>"
         "<multiple_params param='120' title='RandX1'/><multiple_params param='121' title='RandY1'/>"
         "<multiple_params param='122' title='RandX2'/><multiple_params param='123' title='RandY2'/>"
         "<multiple_params param='124' title='RandX9'/></multisegment>";
    auto* m = dynamic_cast<BasicMultiPointEnvelopEditor*>(Build(e, kEnvelopeW, kEnvelopeH));
    ASSERT_NE(m, nullptr) << error;
    ASSERT_EQ(m->markers.size(), 3u);
    EXPECT_EQ(m->markers[1]->getBounds(), juce::Rectangle<int>(0, 0, 75, 132).withCentre(m->Centre(1)));
    EXPECT_FLOAT_EQ(m->markers[1]->randomX, 1.0f);
    EXPECT_FLOAT_EQ(m->markers[1]->randomY, 0.2f);
    EXPECT_EQ(m->markers[1]->size, 64);

    // Only the horizontal spikes show, from the marker's left and right edges.
    const juce::Image shot = Norvak::test::SnapshotViaPng(*m->markers[1], 1.0f);
    EXPECT_GT(Norvak::test::MeanColour(shot, {4, 64, 4, 4}).getFloatAlpha(), 0.0f);
    EXPECT_EQ(Norvak::test::MeanColour(shot, {35, 2, 4, 30}).getFloatAlpha(), 0.0f);
    parameters.model.Change(123, 0.9f); // 118.8 pixels: the vertical spikes show
    EXPECT_FLOAT_EQ(m->markers[1]->randomY, 0.9f);
    const juce::Image taller = Norvak::test::SnapshotViaPng(*m->markers[1], 1.0f);
    EXPECT_GT(Norvak::test::MeanColour(taller, {35, 20, 4, 4}).getFloatAlpha(), 0.0f);

    // The first point keeps no horizontal range: the value is sent back as 0.
    parameters.model.calls.clear();
    parameters.model.Change(120, 0.3f);
    EXPECT_EQ(parameters.model.values[120], 0.0f);
    EXPECT_EQ(m->randomX[0], 0.0f);

    // A new point starts without range; the ranges move up with their points.
    Show();
    Inject(40, 100, kLeft, 1000);
    Inject(40, 100, {});
    ASSERT_EQ(m->markers.size(), 4u);
    EXPECT_FLOAT_EQ(m->randomX[2], 1.0f);
    EXPECT_EQ(m->markers[1]->randomX, 0.0f);

    // The slot switches the markers off and on.
    SignalSlotEntry slot;
    ASSERT_TRUE(m->GetSlot(BasicMultiPointEnvelopEditor::SLOT_SHOW_RANDOM, slot));
    const auto showRandom = boost::any_cast<std::function<void(int)>>(slot.value);
    showRandom(0);
    EXPECT_TRUE(m->markers.empty());
    showRandom(1);
    EXPECT_EQ(m->markers.size(), 4u);
    // A name without a number is refused.
    EXPECT_FALSE(Build(std::string(e).replace(e.find("RandX9"), 6, "RandX"), kEnvelopeW, kEnvelopeH));
}

// A small repaint of a wide curve draws a reduced outline that looks the same
// inside the clip.
TEST_F(Multisegment, ReducedCurveInsideTheClip)
{
    auto* e = Make({{0, 0}, {0.3f, 1}, {0.6f, 0.2f}, {1, 0.7f}}, {0.9f, 0.2f, 0.5f});
    ASSERT_NE(e, nullptr);
    const juce::Rectangle<int> clip(130, 0, 40, kEnvelopeH);
    const auto draw = [&](bool clipped) {
        juce::Image image(juce::Image::ARGB, kEnvelopeW, kEnvelopeH, true);
        juce::Graphics g(image);
        if (clipped)
            g.reduceClipRegion(clip);
        e->PaintCurve(g);
        return image;
    };
    const juce::Image whole = draw(false), part = draw(true);
    // The clip's own edge columns are smoothed against the clip by the renderer
    // whatever is drawn; the columns between them must match.
    int differing = 0;
    for (int y = clip.getY(); y < clip.getBottom(); ++y)
        for (int x = clip.getX() + 1; x < clip.getRight() - 1; ++x) {
            const juce::Colour a = whole.getPixelAt(x, y), b = part.getPixelAt(x, y);
            if (std::abs(a.getAlpha() - b.getAlpha()) > 2 || std::abs(a.getRed() - b.getRed()) > 2)
                ++differing;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(Norvak::test::MeanColour(part, clip).getFloatAlpha(), 0.05f);
    const juce::Path reduced = e->ReducedCurvePath(130.0f - 24.0f, 170.0f + 24.0f);
    ASSERT_FALSE(reduced.isEmpty());
    EXPECT_EQ(reduced.getBounds().getX(), 130.0f - 24.0f - 5.0f);
    EXPECT_EQ(reduced.getBounds().getRight(), 170.0f + 24.0f + 5.0f);
}
