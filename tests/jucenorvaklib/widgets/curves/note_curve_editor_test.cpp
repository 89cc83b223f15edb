#include "widgets/curves/NoteCurveEditor.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using Norvak::test::kLeft;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

constexpr int kRecordId = 2000, kOutputId = 2001;
// 400 x 264 with 64-pixel handles: a margin of 32 and 200 pixels between the margins.
constexpr int kEditorW = 400, kEditorH = 264;

using Record = NoteCurveEditor::Record;

Record MakeRecord(std::vector<float> x, std::vector<float> y, std::vector<float> t)
{
    Record r;
    r.count = static_cast<int32_t>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        r.x[i] = x[i];
        r.y[i] = y[i];
    }
    for (size_t i = 0; i < t.size(); ++i)
        r.tension[i] = t[i];
    return r;
}

struct NoteCurve : Norvak::test::WidgetKit {
    void Store(const void* bytes, size_t size)
    {
        auto& block = parameters.model.data[kRecordId];
        block.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        parameters.model.data[kOutputId].clear();
    }
    Record Stored()
    {
        Record r;
        const auto& block = parameters.model.data[kRecordId];
        EXPECT_EQ(block.size(), sizeof r);
        std::memcpy(&r, block.data(), std::min(block.size(), sizeof r));
        return r;
    }
    std::vector<float> Output()
    {
        const auto& block = parameters.model.data[kOutputId];
        std::vector<float> v(block.size() / 4);
        std::memcpy(v.data(), block.data(), v.size() * 4);
        return v;
    }
    static std::string Element(int params, const std::string& attributes = "segment-color='0xFF40C0FF' max-points='5'")
    {
        std::string e = "<notecurveeditor title='W' x='0' y='0' w='" + std::to_string(kEditorW) + "' h='" +
            std::to_string(kEditorH) + "' " + attributes + ">";
        for (int k = 0; k < std::min(params, 128); ++k)
            e += "<multiple_params param='" + std::to_string(1000 + k) + "'/>";
        for (int k = 128; k < params; ++k)
            e += "<multiple_params param='" + std::to_string(kRecordId + k - 128) + "'/>";
        return e + "</notecurveeditor>";
    }
    NoteCurveEditor* Make(int params = 130, const std::string& attributes = "segment-color='0xFF40C0FF' max-points='5'")
    {
        for (int k = 0; k < 128; ++k)
            parameters.model.values[1000 + k] = 0.0f;
        parameters.model.data[kOutputId];
        auto* e = dynamic_cast<NoteCurveEditor*>(Build(Element(params, attributes), kEditorW, kEditorH));
        EXPECT_NE(e, nullptr) << error;
        return e;
    }
    static std::vector<juce::Point<int>> Centres(const NoteCurveEditor& e)
    {
        std::vector<juce::Point<int>> out;
        for (int i = 0; i < e.numPoints; ++i)
            out.push_back(e.Centre(i));
        return out;
    }
};

} // namespace

// The sampled curve for known records against the closed forms: the straight V and
// a rising segment bent with t = 4, where y0 + (y1 - y0)(e^(t u) - 1)/(e^t - 1).
TEST_F(NoteCurve, SampledCurveOfKnownRecords)
{
    struct Case {
        Record record;
        std::vector<juce::Point<int>> centres;
    };
    const Case cases[] = {
        {MakeRecord({0, 0.5f, 1}, {1, 0, 1}, {0.5f, 0.5f}), {{0, 232}, {200, 32}, {401, 232}}},
        {MakeRecord({0, 1}, {1, 0}, {0.7f}), {{0, 232}, {401, 32}}}, // bend (0.7 * 2 - 1) * 10 = 4
    };
    for (const Case& c : cases) {
        Store(&c.record, sizeof c.record);
        auto* e = Make();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(Centres(*e), c.centres);
        const auto samples = e->SampleCurve();
        for (int note = 0; note < 128; ++note) {
            const double bx = std::trunc(kEditorW * note / 127.0 + 1e-9);
            size_t k = 0;
            while (k + 2 < c.centres.size() && c.centres[k + 1].x <= bx)
                ++k;
            const double x0 = c.centres[k].x, y0 = c.centres[k].y, x1 = c.centres[k + 1].x, y1 = c.centres[k + 1].y;
            const double t = (2.0 * c.record.tension[k] - 1.0) * 10.0;
            const double u = (bx - x0) / (x1 - x0);
            const double y = std::abs(t) < 1e-6 ? y0 + u * (y1 - y0) : y0 + (y1 - y0) * std::expm1(t * u) / std::expm1(t);
            EXPECT_NEAR(samples[static_cast<size_t>(note)], 1.0 - y / kEditorH, 2e-4) << "note " << note;
        }
        // The V: 32 / height at both ends, the tip near the top margin.
        if (c.centres.size() == 3) {
            EXPECT_NEAR(samples[0], 32.0 / kEditorH, 1e-6);
            EXPECT_GT(samples[63], 1.0 - 40.0 / kEditorH);
        }
        // The drawn curve passes through the same bend: its vertex at the middle.
        if (c.centres.size() == 2) {
            bool found = false;
            for (juce::Path::Iterator it(e->GetCurvePath()); it.next();)
                if (it.elementType == juce::Path::Iterator::lineTo && it.x1 == 201.0f) {
                    const double u = 200.0 / 401.0;
                    EXPECT_NEAR(it.y1, 232.0 - 200.0 * std::expm1(4.0 * u) / std::expm1(4.0), 0.01);
                    found = true;
                }
            EXPECT_TRUE(found);
        }
    }
}

// Records that hold too little: a block shorter than a record is the default
// two-point curve (no read past the block), a count of 0 or 1 is logged and read as 2.
TEST_F(NoteCurve, ShortAndCorruptedRecords)
{
    const Record good = MakeRecord({0, 0.3f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 0.8f}, {0.5f, 0.5f, 0.5f});
    Store(&good, 100); // cut after a few X values
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numPoints, 2);
    EXPECT_EQ(Centres(*e), (std::vector<juce::Point<int>>{{0, 132}, {401, 132}}));

    for (const int32_t count : {1, 0}) {
        Record one = MakeRecord({0, 0.5f}, {0.25f, 0.75f}, {0.5f});
        one.count = count;
        Store(&one, sizeof one);
        Norvak::test::LogCapture log({"preset"});
        parameters.model.Change(kRecordId, 0.0f);
        EXPECT_TRUE(log.Contains("Note curve editor : corrupted preset data")) << count;
        EXPECT_EQ(e->numPoints, 2) << count;
        // The constrained last point is written back: the stored count is 2 again.
        EXPECT_EQ(Stored().count, 2) << count;
        EXPECT_FLOAT_EQ(Stored().y[0], 0.25f);
        EXPECT_FLOAT_EQ(Stored().x[1], 1.0f);
    }
    // A count far beyond the record is held to the editor's limit.
    Record many = good;
    many.count = -3;
    Store(&many, sizeof many);
    parameters.model.Change(kRecordId, 0.0f);
    EXPECT_EQ(e->numPoints, 5);
}

// Positions out of the editor's range or no number at all: held to the editor, drawn,
// and reported as corrupted data.
TEST_F(NoteCurve, OutOfRangePositionsAreHeldToTheEditor)
{
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    const float huge = 1e30f, inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const struct {
        std::vector<float> x, y, t;
    } cases[] = {
        {{0, -huge, 1}, {huge, 0.5f, -huge}, {0.5f, 0.5f}},
        {{0, nan, 1}, {nan, inf, -inf}, {nan, inf}},
        {{0, inf, 1}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        const Record r = MakeRecord(c.x, c.y, c.t);
        Store(&r, sizeof r);
        Norvak::test::LogCapture log({"preset"});
        parameters.model.Change(kRecordId, 0.0f);
        EXPECT_TRUE(log.Contains("Note curve editor : corrupted preset data"));
        ASSERT_EQ(e->numPoints, 3);
        for (const juce::Point<int>& p : Centres(*e)) {
            EXPECT_GE(p.x, 0);
            EXPECT_LE(p.x, kEditorW + 1);
            EXPECT_GE(p.y, 0);
            EXPECT_LE(p.y, kEditorH);
        }
        Snapshot(*root, 2.0f);
    }
}

TEST_F(NoteCurve, CreationRefusals)
{
    struct Row {
        int params;
        std::string attributes, text;
    };
    const Row rows[] = {
        {129, "segment-color='0xFFFFFFFF' max-points='4'", "Note curve editor - Wrong number of parameters"},
        {128, "segment-color='0xFFFFFFFF' max-points='4' send-to-processor='0'",
            "Note curve editor - Wrong number of parameters"},
        {130, "segment-color='0xFFFFFFFF' max-points='0'", "max-points"},
        {130, "segment-color='0xFFFFFFFF' max-points='33'", "max-points"},
        {130, "max-points='4'", "segment-color"},
    };
    for (const Row& r : rows)
        EXPECT_TRUE(FailsWith(Element(r.params, r.attributes), r.text)) << r.attributes;

    // Without the sampled curve 129 parameters do, and only the record is written.
    const Record v = MakeRecord({0, 0.5f, 1}, {1, 0, 1}, {0.5f, 0.5f});
    Store(&v, sizeof v);
    auto* e = Make(129, "segment-color='0xFFFFFFFF' max-points='4' send-to-processor='0'");
    ASSERT_NE(e, nullptr);
    parameters.model.calls.clear();
    e->PointDoubleClicked(nullptr, 1, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, e, e, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ(parameters.model.calls, (std::vector<std::string>{"SetData 2000"}));
    EXPECT_TRUE(parameters.model.data[kOutputId].empty());

    // A segment index without a segment is reported in the log, nothing else.
    Norvak::test::LogCapture log({"gui"});
    e->UpdateSegment(7);
    EXPECT_TRUE(log.Contains("out of bounds dragging"));
}

// Add, drag (held between the neighbours, ends pinned), remove and reset points, bend
// and straighten a segment, all through the window; each row checks the handle
// centres and the record written.
TEST_F(NoteCurve, Gestures)
{
    const Record v = MakeRecord({0, 0.5f, 1}, {1, 0, 1}, {0.5f, 0.5f});
    Store(&v, sizeof v);
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    Show();
    using Pts = std::vector<juce::Point<int>>;
    struct Step {
        float x, y;
        juce::ModifierKeys mods;
        Pts centres;
        int writes; // records written by this event
    };
    const Step steps[] = {
        {100, 200, kLeft, {{0, 232}, {100, 200}, {200, 32}, {401, 232}}, 1}, // a press adds a point and grabs it
        {130, 132, kLeft, {{0, 232}, {130, 132}, {200, 32}, {401, 232}}, 2}, // each drag step writes
        {260, 82, kLeft, {{0, 232}, {200, 82}, {200, 32}, {401, 232}}, 2}, // held at the next point
        {260, 82, {}, {{0, 232}, {200, 82}, {200, 32}, {401, 232}}, 0},
        {10, 232, kLeft, {{0, 232}, {200, 82}, {200, 32}, {401, 232}}, 0}, // the first point...
        {90, 400, kLeft, {{0, 232}, {200, 82}, {200, 32}, {401, 232}}, 2}, // ...stays at the left edge, Y held at 1
        {90, 400, {}, {{0, 232}, {200, 82}, {200, 32}, {401, 232}}, 0},
        {390, 230, kLeft, {{0, 232}, {200, 82}, {200, 32}, {401, 232}}, 0}, // the last point...
        {300, 10, kLeft, {{0, 232}, {200, 82}, {200, 32}, {401, 32}}, 2}, // ...stays at the right edge
        {300, 10, {}, {{0, 232}, {200, 82}, {200, 32}, {401, 32}}, 0},
        {195, 87, kRight, {{0, 232}, {200, 82}, {200, 32}, {401, 32}}, 0}, // right press on point 1...
        {195, 87, {}, {{0, 232}, {200, 32}, {401, 32}}, 1}, // ...removes it on release
        {5, 235, kRight, {{0, 232}, {200, 32}, {401, 32}}, 0}, // point 0 is never removed
        {5, 235, {}, {{0, 232}, {200, 32}, {401, 32}}, 0},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        Inject(s.x, s.y, s.mods, s.mods.isAnyMouseButtonDown() ? 1000 : 10);
        EXPECT_EQ(Centres(*e), s.centres) << "row " << row;
        EXPECT_EQ(std::count(parameters.model.calls.begin(), parameters.model.calls.end(), "SetData 2000"), s.writes)
            << "row " << row;
        ++row;
    }
    Record r = Stored();
    ASSERT_EQ(r.count, 3);
    EXPECT_FLOAT_EQ(r.x[1], 0.5f);
    EXPECT_FLOAT_EQ(r.y[1], 0.0f);
    EXPECT_FLOAT_EQ(r.y[2], 0.0f);
    EXPECT_EQ(Output().size(), 128u);

    // A double click resets a point to the middle (the editor is bipolar).
    Inject(205, 35, kLeft, 1000);
    Inject(205, 35, {});
    Inject(205, 35, kLeft);
    Inject(205, 35, {});
    EXPECT_EQ(e->Centre(1), juce::Point<int>(200, 132));
    EXPECT_FLOAT_EQ(Stored().y[1], 0.5f);

    // Bending: 50 pixels up on the handle of a segment rising on screen.
    auto& segment = *e->segments[0];
    const juce::Point<int> grab = segment.getBounds().getCentre();
    Inject(static_cast<float>(grab.x), static_cast<float>(grab.y), kLeft, 1000);
    Inject(static_cast<float>(grab.x), static_cast<float>(grab.y - 50), kLeft);
    EXPECT_NEAR(segment.bend, std::exp(-1.0) - 1.0, 1e-5);
    EXPECT_NEAR(Stored().tension[0], (segment.bend + 10.0) / 20.0, 1e-6);
    Inject(static_cast<float>(grab.x), static_cast<float>(grab.y - 50), {});
    // The pointer is asked back to the handle's centre, now on the bent curve.
    EXPECT_EQ(segment.requestedPointer, segment.getScreenBounds().getCentre());
    const float midY = static_cast<float>(segment.getBounds().getCentre().y);
    EXPECT_NEAR(midY, IMultiPointEnvelopeEditor::ComputeBendedValue(0, 232, 200, 132, segment.bend, 100), 1.0f);
    // A double click straightens it and sends the straight tension.
    const juce::Point<int> bent = segment.getBounds().getCentre();
    Inject(static_cast<float>(bent.x), static_cast<float>(bent.y), kLeft, 1000);
    Inject(static_cast<float>(bent.x), static_cast<float>(bent.y), {});
    Inject(static_cast<float>(bent.x), static_cast<float>(bent.y), kLeft);
    Inject(static_cast<float>(bent.x), static_cast<float>(bent.y), {});
    EXPECT_FLOAT_EQ(segment.bend, 0.0f);
    EXPECT_FLOAT_EQ(Stored().tension[0], 0.5f);
}

// A played note flashes a marker at its note's height class (full height at 1, none
// below), fading out over 20 ticks.
TEST_F(NoteCurve, NoteMarkersFade)
{
    const Record v = MakeRecord({0, 1}, {0.5f, 0.5f}, {0.5f});
    Store(&v, sizeof v);
    auto* e = Make();
    ASSERT_NE(e, nullptr);
    parameters.model.Change(1060, 1.0f);
    parameters.model.Change(1061, 0.5f);
    parameters.model.Change(1062, 0.0f);
    EXPECT_EQ(e->markerHeight[60], kEditorH);
    EXPECT_EQ(e->markerHeight[61], 0);
    EXPECT_EQ(e->markerFade[60], 20);
    EXPECT_EQ(e->markerFade[61], 20);
    EXPECT_EQ(e->markerFade[62], 0);
    EXPECT_TRUE(e->IsFading());
    for (int tick = 0; tick < 19; ++tick)
        e->FadeStep();
    EXPECT_EQ(e->markerFade[60], 1);
    EXPECT_TRUE(e->IsFading());
    e->FadeStep();
    EXPECT_EQ(e->markerFade[60], 0);
    EXPECT_FALSE(e->IsFading());
}
