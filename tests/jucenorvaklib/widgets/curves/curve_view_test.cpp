#include "widgets/curves/CurveEditor.h"
#include "widgets/curves/CurveSmallView.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using Norvak::test::kLeft;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

struct CurveViews : Norvak::test::WidgetKit {
    void SetCurve(const std::vector<float>& values, int id = 400)
    {
        auto& bytes = parameters.model.data[id];
        bytes.resize(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    std::vector<float> Curve(int id = 400)
    {
        const auto& bytes = parameters.model.data[id];
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }
    template <class T>
    T* Make(const std::string& element, const std::string& params, int w = 240, int h = 100)
    {
        auto* v = dynamic_cast<T*>(Build("<" + element + " title='W' x='0' y='0' w='" + std::to_string(w) + "' h='" +
                std::to_string(h) + "' color='0xFFFFFFFF'>" + params + "</" + element + ">",
            std::max(300, w), 200));
        EXPECT_NE(v, nullptr) << error;
        return v;
    }
    static std::vector<juce::Point<float>> Vertices(const juce::Path& path)
    {
        std::vector<juce::Point<float>> out;
        for (juce::Path::Iterator it(path); it.next();)
            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                out.emplace_back(it.x1, it.y1);
        return out;
    }
};

} // namespace

// Steps, remanence traces and the tracking head, with data that runs outside the curve.
TEST_F(CurveViews, SmallViewVertices)
{
    std::vector<float> curve(48);
    for (int i = 0; i < 48; ++i)
        curve[static_cast<size_t>(i)] = static_cast<float>(i) / 47.0f;
    SetCurve(curve);
    parameters.model.items[401] = 8;
    parameters.model.values[401] = 3.5f / 8.0f; // index 3: 8 steps
    // Two traces of K = 4: the first from index 20 back to 10, then a sample past the
    // end and one before the start (both skipped); the second starts empty.
    std::vector<int32_t> remanence(32 * 4, -1);
    const int32_t first[] = {20, 10, 4000, -7};
    std::memcpy(remanence.data(), first, sizeof first);
    remanence[4] = 0;
    parameters.model.data[402].resize(remanence.size() * 4);
    std::memcpy(parameters.model.data[402].data(), remanence.data(), remanence.size() * 4);
    parameters.model.values[403] = 150.0f; // forward, far past the end
    auto* v = Make<CurveSmallView>("curve-small-view",
        "<multiple_params param='400' title='Curve'/><multiple_params param='401' title='Quantization'/>"
        "<multiple_params param='402' title='Remanence'/><multiple_params param='403' title='Tracking'/>"
        "<multiple_params param='404' title='Bogus'/>",
        480, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->pointCount, 48);
    EXPECT_EQ(v->traceLength, 4);
    v->UpdateViewFromModel(-1);
    // Index i at x = 10 i; with 8 steps indices 0..5 show index 0, 6..11 index 6.
    const auto points = Vertices(v->GetCurvePath());
    ASSERT_EQ(points.size(), 49u);
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(points[static_cast<size_t>(i + 1)].y, v->YOf(curve[static_cast<size_t>(i < 6 ? 0 : 6)])) << i;
    EXPECT_FLOAT_EQ(points[13].x, 120.0f);
    // The trace from 20 down to 10 (in steps of 6), nothing for the outside samples.
    const auto trace = Vertices(v->GetTracePaths()[1]);
    ASSERT_EQ(trace.size(), 12u);
    EXPECT_FLOAT_EQ(trace.front().x, 200.0f);
    EXPECT_FLOAT_EQ(trace.back().x, 100.0f);
    EXPECT_FLOAT_EQ(trace.back().y, v->YOf(curve[6]));
    EXPECT_TRUE(Vertices(v->GetTracePaths()[2]).empty());
    EXPECT_TRUE(Vertices(v->GetTracePaths()[3]).empty());
    // The head is held at the last index; the ages from 0 to it are cleared.
    EXPECT_EQ(v->trackingDirection, 1);
    EXPECT_EQ(v->trackingPosition, 47);
    // Backward with a wrap: from 47 back past 0 to 40.
    parameters.model.values[403] = -100.0f + (40.0f / 23.5f - 1.0f);
    v->UpdateViewFromModel(-1);
    EXPECT_EQ(v->trackingPosition, 40);
    // A curve of another size is refused and the path stays empty.
    SetCurve(std::vector<float>(47, 0.5f));
    v->UpdateViewFromModel(-1);
    EXPECT_TRUE(v->GetCurvePath().isEmpty());
}

TEST_F(CurveViews, EditorToolsUndoAndRedo)
{
    SetCurve(std::vector<float>(24, 0.0f));
    auto* e = Make<CurveEditor>("curve-editor", "<multiple_params param='400' title='Curve'/>");
    ASSERT_NE(e, nullptr);
    e->UpdateViewFromModel(-1); // the first refresh records the loaded curve
    Show();
    Signals source;
    SignalInt setActive;
    SignalVoid undo, redo;
    source.RegisterSignal("tool", &setActive);
    source.RegisterSignal("undo", &undo);
    source.RegisterSignal("redo", &redo);
    ASSERT_TRUE(SignalConnector(&source, e).Connect("tool", CurveEditor::SLOT_SET_ACTIVE));
    ASSERT_TRUE(SignalConnector(&source, e).Connect("undo", CurveEditor::SLOT_UNDO));
    ASSERT_TRUE(SignalConnector(&source, e).Connect("redo", CurveEditor::SLOT_REDO));

    // A press and release without a move changes nothing.
    Inject(60, 50, kLeft, 1000);
    Inject(60, 50, {});
    EXPECT_EQ(Curve(), std::vector<float>(24, 0.0f));

    // Freehand: each drag step fills the line from the last point (index = (x' + 1) 11.5).
    parameters.model.calls.clear();
    Inject(0, 50, kLeft, 1000);
    Inject(60, 25, kLeft);
    Inject(120, 0, kLeft);
    Inject(120, 0, {});
    EXPECT_EQ(parameters.model.calls, (std::vector<std::string>{"SetData 400", "SetData 400", "SetData 400"}));
    const std::vector<float> stroke = Curve();
    EXPECT_NEAR(stroke[3], 3 / 11.5f, 1e-5f);
    EXPECT_NEAR(stroke[6], 0.5f, 1e-5f);
    EXPECT_NEAR(stroke[9], 0.5f + 3 / 11.5f, 1e-5f);
    EXPECT_FLOAT_EQ(stroke[13], 0.0f);
    undo();
    EXPECT_EQ(Curve(), std::vector<float>(24, 0.0f));
    redo();
    EXPECT_EQ(Curve(), stroke);

    // A straight line across at 0.5: every index but the first on release.
    setActive(1);
    Inject(0, 25, kLeft, 1000);
    Inject(240, 25, kLeft);
    EXPECT_TRUE(e->previewActive);
    EXPECT_EQ(Curve(), stroke); // only previewed
    Inject(240, 25, {});
    std::vector<float> line(24, 0.5f);
    line[0] = stroke[0];
    EXPECT_EQ(Curve(), line);

    // Between drags the exponential tool waits as 7; a press makes it 2.
    setActive(7);
    Inject(120, 50, kLeft, 1000);
    EXPECT_EQ(e->tool, 2);
    Inject(240, 0, kLeft);
    Inject(240, 0, {});
    EXPECT_EQ(e->tool, 7);
    const std::vector<float> rise = Curve();
    EXPECT_NEAR(rise[23], 1.0f, 1e-5f);
    // An exponential rise of curvature 1 from index 12 to index 23.
    EXPECT_NEAR(rise[17], (1.0 - std::exp(-5.0 / 11.0)) / (1.0 - std::exp(-1.0)), 1e-5);

    // A snapshot of the drawn curve.
    const juce::Image shot = Snapshot(*e, 1.0f, "curve-editor");
    EXPECT_GT(Norvak::test::MeanColour(shot, {20, 22, 20, 6}).getFloatAlpha(), 0.4f);
}

// The history keeps the latest 100 curves, and an undo into a parameter whose data
// grew copies only what the kept curve holds.
TEST_F(CurveViews, EditorHistoryIsBounded)
{
    SetCurve(std::vector<float>(8, 0.0f));
    auto* e = Make<CurveEditor>("curve-editor", "<multiple_params param='400' title='Curve'/>");
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < 150; ++i) {
        SetCurve(std::vector<float>(8, static_cast<float>(i) / 150.0f));
        e->UpdateViewFromModel(400);
    }
    EXPECT_EQ(e->undoStates.size(), 100u);
    EXPECT_FLOAT_EQ(e->undoStates.front()[0], 50.0f / 150.0f);

    std::vector<float> longer(16, 0.75f);
    SetCurve(longer);
    e->Undo();
    const std::vector<float> after = Curve();
    ASSERT_EQ(after.size(), 16u);
    EXPECT_FLOAT_EQ(after[0], 148.0f / 150.0f);
    EXPECT_FLOAT_EQ(after[15], 0.75f);
}

// Data of any size and content (short, odd, huge indexes, not-a-number) draws and
// edits without reading past the data.
TEST_F(CurveViews, AnyDataIsReadWithinItsSize)
{
    SetCurve(std::vector<float>(16, 0.0f));
    parameters.model.data[402].assign(128 * 3, 0);
    auto* e = Make<CurveEditor>("curve-editor",
        "<multiple_params param='400' title='Curve'/><multiple_params param='402' title='Remanence'/>"
        "<multiple_params param='403' title='Tracking'/>");
    ASSERT_NE(e, nullptr);
    juce::Random random(1234);
    for (int round = 0; round < 300; ++round) {
        for (const int id : {400, 402}) {
            auto& bytes = parameters.model.data[id];
            bytes.resize(static_cast<size_t>(random.nextInt(id == 400 ? 80 : 600)));
            for (auto& b : bytes)
                b = static_cast<uint8_t>(random.nextInt(256));
            if (round % 3 == 0 && id == 400)
                bytes.resize(64); // the size the view was loaded with
        }
        parameters.model.values[403] = (random.nextFloat() - 0.5f) * 400.0f;
        e->UpdateViewFromModel(-1);
        const float x = random.nextFloat() * 240.0f, y = random.nextFloat() * 100.0f;
        e->tool = random.nextInt(8);
        e->mouseDown(Norvak::test::MouseAt(*e, x, y, kLeft));
        e->mouseDrag(Norvak::test::MouseAt(*e, random.nextFloat() * 240.0f, y, kLeft));
        e->mouseUp(Norvak::test::MouseAt(*e, x, y));
        if (round % 7 == 0)
            e->Undo();
        if (round % 11 == 0)
            e->Redo();
        Snapshot(*e, 1.0f);
    }
}
