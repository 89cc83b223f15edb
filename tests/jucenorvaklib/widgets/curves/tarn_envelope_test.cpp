#include "widgets/curves/TarnMultiPointEnvelopEditor.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>
#include <limits>
#include <utility>

#include <cmath>
#include <cstring>

using Norvak::test::kLeft;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

// Five points (data 300..304), four segments (305..308), the count (309), the gate (310).
constexpr int kTarnW = 400, kTarnH = 200, kTarnCount = 309, kGate = 310;

struct TarnEnvelope : Norvak::test::WidgetKit {
    static std::string Element(int maxPoints = 5, int listed = 10, bool named = true)
    {
        std::string e = "<tarn_multipointenvelopeditor title='W' x='0' y='0' w='" + std::to_string(kTarnW) + "' h='" +
            std::to_string(kTarnH) + "' segment-color='0xFFFF4020' param='310' max-points='" + std::to_string(maxPoints) +
            "'>";
        for (int k = 0; k < listed; ++k) {
            const bool count = named && k == listed - 1;
            e += "<multiple_params param='" + std::to_string(300 + k) + "'" +
                (count ? " title='EnvelopLastActivePointIndex'" : "") + "/>";
        }
        return e + "</tarn_multipointenvelopeditor>";
    }
    void SetPoint(int k, float x, float y)
    {
        const float xy[2] = {x, y};
        auto& d = parameters.model.data[300 + k];
        d.resize(8);
        std::memcpy(d.data(), xy, 8);
    }
    std::pair<float, float> Point(int k)
    {
        const auto& d = parameters.model.data[300 + k];
        float xy[2] = {-1.0f, -1.0f};
        if (d.size() == 8)
            std::memcpy(xy, d.data(), 8);
        return {xy[0], xy[1]};
    }
    // Three active points: (0, 0.5), (0.5, 1), (1, 0.5); two spares (at 0, 0 unless set).
    TarnMultiPointEnvelopEditor* Make(float count = 0.5f)
    {
        SetPoint(0, 0.0f, 0.5f);
        SetPoint(1, 0.5f, 1.0f);
        SetPoint(2, 1.0f, 0.5f);
        for (const int spare : {3, 4})
            if (!parameters.model.data.count(300 + spare))
                SetPoint(spare, 0.0f, 0.0f);
        for (int k = 305; k < 309; ++k)
            parameters.model.values[k] = 0.5f;
        parameters.model.values[kTarnCount] = count;
        parameters.model.values[kGate] = 0.0f;
        auto* e = dynamic_cast<TarnMultiPointEnvelopEditor*>(Build(Element(), kTarnW, kTarnH));
        EXPECT_NE(e, nullptr) << error;
        return e;
    }
    static std::vector<juce::Point<int>> Centres(const TarnMultiPointEnvelopEditor& e)
    {
        std::vector<juce::Point<int>> out;
        for (const auto& p : e.points)
            out.push_back(p->GetCentre());
        return out;
    }
};

} // namespace

TEST_F(TarnEnvelope, CreationRefusals)
{
    const struct {
        std::string element, text;
    } rows[] = {
        {Element(1, 4), "needs at least 2 points"},
        {Element(5, 3), "lists 3 parameters for 5 points"},
        {Element(5, 10, false), "EnvelopLastActivePointIndex"},
        {Element(2, 3), "needs at least 1 segment"},
    };
    for (const auto& r : rows)
        EXPECT_TRUE(FailsWith(r.element, r.text)) << r.text;
}

// The points come from their records, spares parked past the right edge; the count
// shows the active ones; a record of another size or a count before any point
// changes nothing.
TEST_F(TarnEnvelope, BuildsFromTheModel)
{
    TarnMultiPointEnvelopEditor* e = Make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Centres(*e),
        (std::vector<juce::Point<int>>{{0, 100}, {200, 0}, {400, 100}, {401, 200}, {401, 200}}));
    EXPECT_EQ(e->lastActiveIndex, 2u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(e->points[i]->isVisible(), i <= 2) << i;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(e->segments[i]->isVisible(), i < 2) << i;
    // Handles sit in the middle of their straight segments.
    EXPECT_EQ(e->segments[0]->getBounds().getCentre(), juce::Point<int>(100, 50));
    parameters.model.data[301] = {1, 2, 3};
    parameters.model.Change(301, 0.0f);
    EXPECT_EQ(e->points[1]->GetCentre(), juce::Point<int>(200, 0));
    // A bend of +A puts the handle at 1/100 of the way from the left point's height.
    parameters.model.Change(305, 1.0f);
    EXPECT_NEAR(e->segments[0]->bend, TarnMultiPointEnvelopEditor::kMaxBend, 1e-5f);
    EXPECT_NEAR(e->segments[0]->getBounds().getCentre().y, 99, 1);

    // Labels and the cursor: 40 s across the width.
    EXPECT_EQ(e->XText(95), "Time: 9500 ms");
    EXPECT_EQ(e->XText(120), "Time: 12.000 s");
    EXPECT_EQ(e->YText(0), "Value: 1.00");
    EXPECT_EQ(e->YText(100), "Value: 0.00");
    parameters.model.Change(kGate, 1.0f);
    EXPECT_TRUE(e->IsCursorRunning());
    for (int tick = 0; tick < 20; ++tick)
        e->CursorStep();
    EXPECT_FLOAT_EQ(e->cursorPosition, 10.0f);
    EXPECT_EQ(e->CursorText(), "Cursor: 1000 ms");
    parameters.model.Change(kGate, 0.0f);
    EXPECT_FALSE(e->IsCursorRunning());
    EXPECT_EQ(e->cursorPosition, -1.0f);

    // After a resize the points keep their places in proportion.
    e->setSize(kTarnW / 2, kTarnH / 2);
    EXPECT_EQ(e->points[1]->GetCentre(), juce::Point<int>(100, 0));
    EXPECT_EQ(e->points[2]->GetCentre(), juce::Point<int>(200, 50));
}

// A full editor adds nothing on a click, and the handle of its last segment shows.
// Stored positions far outside the editor, or no numbers at all, are held to its
// edges: the points stay on pixels and the editor draws.
TEST_F(TarnEnvelope, OutOfRangePointsAreHeldToTheEditor)
{
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    const float huge = 1e30f, inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    for (const auto& [x, y] : {std::pair{huge, -huge}, std::pair{-inf, inf}, std::pair{nan, nan}}) {
        SetPoint(1, x, y);
        parameters.model.Change(301, 0.0f);
        Snapshot(*root, 2.0f);
    }
}

TEST_F(TarnEnvelope, FullEditor)
{
    SetPoint(3, 0.75f, 0.25f);
    TarnMultiPointEnvelopEditor* e = Make(1.0f);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lastActiveIndex, 4u);
    // Sorted by x; the last, parked past the edge, is pinned to it.
    EXPECT_EQ(Centres(*e), (std::vector<juce::Point<int>>{{0, 100}, {200, 0}, {300, 150}, {400, 100}, {400, 200}}));
    EXPECT_TRUE(e->segments[3]->isVisible());
    Show();
    parameters.model.calls.clear();
    Inject(100, 180, kLeft, 1000);
    Inject(100, 180, {});
    EXPECT_TRUE(parameters.model.calls.empty());
    EXPECT_EQ(e->lastActiveIndex, 4u);
}

// The gestures through the window: add, drag (held between neighbours), remove,
// refused removals of the ends, bend and straighten a segment, reset a point.
// Each row gives the writes in order.
TEST_F(TarnEnvelope, Gestures)
{
    TarnMultiPointEnvelopEditor* e = Make();
    ASSERT_NE(e, nullptr);
    Show();
    const auto data = [](int id) { return "SetData " + std::to_string(id); };
    const auto value = [](int id, const char* v) { return "SetValueNormalized " + std::to_string(id) + " " + v; };
    struct Step {
        float x, y;
        juce::ModifierKeys mods;
        std::vector<std::string> calls;
        int ms = 1000;
    };
    const std::vector<Step> steps = {
        // A click on the background adds a point between the first two.
        {100, 150, kLeft,
            {value(kTarnCount, "0.750"), data(300), value(305, "0.500"), data(301), value(306, "0.500"), data(302),
                value(307, "0.500"), data(303)}},
        {100, 150, {}, {}, 10},
        // Point 2 dragged left stops at its neighbour's x.
        {200, 5, kLeft, {}},
        {60, 45, kLeft, {data(302)}, 10},
        {60, 45, {}, {}, 10},
        // A right click removes it: the count, the active points, then the spares.
        {100, 40, kRight,
            {value(kTarnCount, "0.500"), data(300), value(305, "0.500"), data(301), value(306, "0.500"), data(302),
                data(302), value(307, "0.500"), data(303), value(308, "0.500"), data(304)}},
        {100, 40, {}, {}, 10},
        // The ends stay.
        {5, 100, kRight, {}},
        {5, 100, {}, {}, 10},
        {395, 100, kRight, {}},
        {395, 100, {}, {}, 10},
        // Segment 0 from (0, 100) to (100, 150): its handle dragged to the left point's
        // height bends it fully (+A), to the right point's fully the other way, half
        // way straight.
        {50, 125, kLeft, {}},
        {50, 100, kLeft, {value(305, "1.000")}, 10},
        {50, 150, kLeft, {value(305, "0.000")}, 10},
        {50, 125, kLeft, {value(305, "0.500")}, 10},
        {50, 125, {}, {}, 10},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        Inject(s.x, s.y, s.mods, s.ms);
        EXPECT_EQ(parameters.model.calls, s.calls) << "row " << row;
        if (row == 3) { // the drag above
            EXPECT_EQ(e->points[2]->GetCentre(), juce::Point<int>(100, 40));
            EXPECT_EQ(Point(2), (std::pair<float, float>{0.25f, 0.8f}));
            // The handle under the pointer, the curve through it, nothing far above.
            const juce::Image shot = Snapshot(*e, 1.0f, "tarn-envelope");
            EXPECT_GT(Norvak::test::MeanColour(shot, {98, 38, 4, 4}).getBrightness(), 0.8f);
            EXPECT_GT(Norvak::test::MeanColour(shot, {96, 36, 8, 8}).getFloatAlpha(), 0.3f);
            EXPECT_LT(Norvak::test::MeanColour(shot, {300, 2, 20, 20}).getFloatAlpha(), 0.4f);
        }
        ++row;
    }
    EXPECT_EQ(Centres(*e)[1], juce::Point<int>(100, 150));
    EXPECT_EQ(e->lastActiveIndex, 2u);
    EXPECT_FLOAT_EQ(parameters.model.values[kTarnCount], 0.5f);
    // With two active points out of five the count reads 1/4.
    parameters.model.calls.clear();
    Inject(100, 150, kRight, 1000);
    Inject(100, 150, {});
    EXPECT_FLOAT_EQ(parameters.model.values[kTarnCount], 0.25f);
    EXPECT_EQ(e->lastActiveIndex, 1u);

    // Double clicks: a segment handle straightens, a point goes to the centre line.
    e->segments[0]->bend = 3.0f;
    e->PlaceSegment(0);
    const juce::Point<int> handle = e->segments[0]->getBounds().getCentre();
    parameters.model.calls.clear();
    for (int click = 0; click < 2; ++click) {
        Inject(static_cast<float>(handle.x), static_cast<float>(handle.y), kLeft, click == 0 ? 1000 : 10);
        Inject(static_cast<float>(handle.x), static_cast<float>(handle.y), {});
    }
    EXPECT_EQ(parameters.model.calls, (std::vector<std::string>{value(305, "0.500")}));
    const juce::Point<int> last = e->points[1]->GetCentre();
    parameters.model.calls.clear();
    for (int click = 0; click < 2; ++click) {
        Inject(static_cast<float>(last.x) - 5, static_cast<float>(last.y), kLeft, click == 0 ? 1000 : 10);
        Inject(static_cast<float>(last.x) - 5, static_cast<float>(last.y), {});
    }
    EXPECT_EQ(parameters.model.calls, (std::vector<std::string>{data(301)}));
    EXPECT_EQ(Point(1).second, 0.5f);
}
