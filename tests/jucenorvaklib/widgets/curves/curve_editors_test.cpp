#include "widgets/curves/BasicCurveEditor.h"
#include "widgets/curves/DraggablePoint.h"
#include "widgets/curves/VelocityCurveEditor.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <numeric>

using Norvak::test::kLeft;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;
using Pt = juce::Point<int>;

namespace {

// An owner that records what its handle reports.
struct RecordingOwner : DeclarativeUI::SmartComponent, DraggablePoint::Owner {
    RecordingOwner() : SmartComponent("Owner") { setSize(100, 80); }
    void PointDragged(DraggablePoint*, int index, const Pt& p, const juce::MouseEvent&) override
    {
        log.push_back("drag " + std::to_string(index) + " " + p.toString().toStdString());
    }
    void PointPressed(DraggablePoint*, int index, const Pt& p, const juce::MouseEvent&) override
    {
        log.push_back("press " + std::to_string(index) + " " + p.toString().toStdString());
    }
    void PointReleased(DraggablePoint*, int index, const Pt& p) override
    {
        log.push_back("release " + std::to_string(index) + " " + p.toString().toStdString());
    }
    std::vector<std::string> log;
};

juce::MouseEvent DragFrom(juce::Component& c, Pt down, Pt now, juce::ModifierKeys mods = kLeft)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto t = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, now.toFloat(), mods, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, t, down.toFloat(), t, 1,
        false);
}

float MeanAlpha(const juce::Image& image, juce::Rectangle<int> region)
{
    return Norvak::test::MeanColour(image, region).getFloatAlpha();
}

} // namespace

TEST(DraggablePoints, ReportsClampedCentresAndNeverMovesItself)
{
    RecordingOwner owner;
    DraggablePoint point("P", &owner, 3, {90, 70});
    owner.addAndMakeVisible(point);
    EXPECT_EQ(point.GetCentre(), Pt(90, 70));
    EXPECT_FLOAT_EQ(point.currentSize, 10.4f);
    point.mouseDown(MouseAt(point, 13, 13, kLeft));
    // Offsets are the pointer's from its press, rounded; positions stay inside the owner.
    const struct {
        Pt now;
        const char* expected;
    } drags[] = {{{13, 13}, "drag 3 90, 70"}, {{20, 2}, "drag 3 97, 59"}, {{40, 13}, "drag 3 100, 70"},
        {{-200, -200}, "drag 3 0, 0"}, {{13, 40}, "drag 3 90, 80"}};
    for (const auto& d : drags)
        point.mouseDrag(DragFrom(point, {13, 13}, d.now));
    point.mouseUp(DragFrom(point, {13, 13}, {40, 40}));
    Calls expected{"press 3 90, 70"};
    for (const auto& d : drags)
        expected.push_back(d.expected);
    expected.push_back("release 3 90, 70");
    EXPECT_EQ(owner.log, expected);
    EXPECT_EQ(point.GetCentre(), Pt(90, 70));

    // The drawing sizes follow the height: at 64 pixels, 25.6 at rest.
    point.setSize(64, 64);
    EXPECT_FLOAT_EQ(point.currentSize, 25.6f);
}

namespace {

struct CurveEditors : Norvak::test::WidgetKit {
    // The velocity editor over 200 x 100: notes 1000.., the count 2000 (21 items,
    // 0..20 points), point i's X at 3000 + 2i and Y at 3001 + 2i.
    static std::string VelocityElement(int pairs = 20, int notes = 128, const std::string& attributes = {})
    {
        std::string e = "<velocitycurveeditor title='W' x='0' y='0' w='200' h='100' fg-color='0xFFFF0000' " + attributes + ">";
        for (int k = 0; k < notes; ++k)
            e += "<multiple_params param='" + std::to_string(1000 + k) + "'/>";
        e += "<multiple_params param='2000'/>";
        for (int i = 0; i < 2 * pairs; ++i)
            e += "<multiple_params param='" + std::to_string(3000 + i) + "'/>";
        return e + "</velocitycurveeditor>";
    }
    VelocityCurveEditor* Velocity(int count = 2)
    {
        parameters.model.items[2000] = 21;
        parameters.model.values[2000] = static_cast<float>(count) / 20.0f + 0.01f;
        for (int i = 0; i < 20; ++i) {
            parameters.model.values[3000 + 2 * i] = static_cast<float>(i) / 19.0f;
            parameters.model.values[3001 + 2 * i] = static_cast<float>(i) / 19.0f;
        }
        auto* v = dynamic_cast<VelocityCurveEditor*>(Build(VelocityElement(), 200, 200));
        EXPECT_NE(v, nullptr) << error;
        parameters.model.calls.clear();
        return v;
    }
    static std::vector<Pt> Centres(const BasicCurveEditor& e)
    {
        std::vector<Pt> out;
        for (size_t i = 0; i < e.GetPointCount(); ++i)
            out.push_back(e.Centre(i));
        return out;
    }
    static std::vector<int> Indexes(const BasicCurveEditor& e)
    {
        std::vector<int> out;
        for (size_t i = 0; i < e.GetPointCount(); ++i)
            out.push_back(e.GetPoint(i)->index);
        return out;
    }
};

} // namespace

TEST_F(CurveEditors, HandleGrowsUnderThePointerAndShrinksBack)
{
    auto* e = dynamic_cast<BasicCurveEditor*>(Build("<basiccurveeditor title='W' x='0' y='0' w='200' h='100'/>", 200, 200));
    ASSERT_NE(e, nullptr) << error;
    Show();
    e->MovePoint(1, 150, 40);
    DraggablePoint* p = e->GetPoint(1);
    const Pt c = p->GetCentre();
    ASSERT_EQ(c, Pt(150, 40));
    const float s = static_cast<float>(p->getHeight()) / 26.0f;
    // Held under the pointer (a press on it), then left.
    Inject(static_cast<float>(c.x) - 5, static_cast<float>(c.y) + 5, kLeft, 1000);
    ASSERT_TRUE(p->isMouseOverOrDragging());
    EXPECT_TRUE(p->IsAnimating());
    int ticks = 0;
    while (p->IsAnimating() && ticks < 100) {
        p->AnimationStep();
        ++ticks;
    }
    EXPECT_FLOAT_EQ(p->currentSize, 15.6f * s);
    Inject(static_cast<float>(c.x) - 5, static_cast<float>(c.y) + 5, {});
    Inject(100, 150, {});
    EXPECT_TRUE(p->IsAnimating());
    while (p->IsAnimating() && ticks < 200) {
        p->AnimationStep();
        ++ticks;
    }
    EXPECT_FLOAT_EQ(p->currentSize, 10.4f * s);
}

// Add, drag (kept between the neighbours and inside the editor), remove, and the
// refusals of the end points and of the point limit, by mouse through the window.
TEST_F(CurveEditors, BasicEditorGestures)
{
    auto* e = dynamic_cast<BasicCurveEditor*>(
        Build("<basiccurveeditor title='W' x='0' y='0' w='200' h='100' fg-color='0xFFFF0000'/>", 200, 200));
    ASSERT_NE(e, nullptr) << error;
    Show();
    // The points live in the widget inset by half a 50-pixel handle: (25, 25) to
    // (175, 75). Loading leaves both at its top left; place them at its corners.
    EXPECT_EQ(e->CurveArea(), juce::Rectangle<int>(25, 25, 150, 50));
    EXPECT_EQ(Centres(*e), (std::vector<Pt>{{25, 25}, {25, 25}}));
    EXPECT_EQ(e->GetPoint(0)->getWidth(), 50);
    e->MovePoint(1, 300, 0);
    e->MovePoint(0, 0, 100);
    EXPECT_EQ(Centres(*e), (std::vector<Pt>{{25, 75}, {175, 25}}));
    struct Step {
        float x, y;
        juce::ModifierKeys mods;
        std::vector<Pt> centres;
    };
    const Step steps[] = {
        {100, 60, kLeft, {{25, 75}, {100, 60}, {175, 25}}}, // a press adds a point and grabs it
        {130, 30, kLeft, {{25, 75}, {130, 30}, {175, 25}}},
        {260, 120, kLeft, {{25, 75}, {175, 75}, {175, 25}}}, // stops at the next point, pinned to the bottom
        {260, 120, {}, {{25, 75}, {175, 75}, {175, 25}}},
        {100, 50, kLeft, {{25, 75}, {100, 50}, {175, 75}, {175, 25}}}, // inserted in x order
        {100, 50, {}, {{25, 75}, {100, 50}, {175, 75}, {175, 25}}},
        {5, 95, kRight, {{25, 75}, {100, 50}, {175, 75}, {175, 25}}}, // the first point stays
        {5, 95, {}, {{25, 75}, {100, 50}, {175, 75}, {175, 25}}},
        {100, 50, kRight, {{25, 75}, {175, 75}, {175, 25}}}, // an inner point goes
        {100, 50, {}, {{25, 75}, {175, 75}, {175, 25}}},
    };
    int row = 0;
    for (const Step& s : steps) {
        Inject(s.x, s.y, s.mods, s.mods.isAnyMouseButtonDown() && !e->isMouseButtonDown(true) ? 1000 : 10);
        EXPECT_EQ(Centres(*e), s.centres) << "row " << row;
        std::vector<int> order(s.centres.size());
        std::iota(order.begin(), order.end(), 0);
        EXPECT_EQ(Indexes(*e), order)
            << "row " << row;
        ++row;
    }
    // The line runs through the points, the filled area closes under it.
    std::vector<Pt> vertices;
    for (juce::Path::Iterator it(e->GetLinePath()); it.next();)
        vertices.emplace_back(static_cast<int>(it.x1), static_cast<int>(it.y1));
    EXPECT_EQ(vertices, Centres(*e));
    EXPECT_EQ(e->GetFillPath().getBounds(), juce::Rectangle<float>(25, 25, 150, 50));

    // At the limit a press adds nothing.
    e->maxPoints = 3;
    Inject(50, 50, kLeft, 1000);
    Inject(60, 40, kLeft);
    Inject(60, 40, {});
    EXPECT_EQ(e->GetPointCount(), 3u);
}

TEST_F(CurveEditors, PinnedEndsGapsAndResize)
{
    auto* e = dynamic_cast<BasicCurveEditor*>(Build(
        "<basiccurveeditor title='W' x='0' y='0' w='200' h='100' firstxaxisfixed='1' lastxaxisfixed='1' gap-size='4'/>",
        400, 400));
    ASSERT_NE(e, nullptr) << error;
    e->MovePoint(0, 50, 30);
    e->MovePoint(1, 120, -10);
    EXPECT_EQ(Centres(*e), (std::vector<Pt>{{25, 30}, {175, 25}}));
    e->AddPoint(100, 50);
    e->AddPoint(100, 50); // same x: goes after the first one, a zero-length segment
    e->RebuildCurve();
    // Two segments kept (the zero-length one left out), each with 4 pixels free at both ends.
    int subPaths = 0;
    for (juce::Path::Iterator it(e->GetLinePath()); it.next();)
        subPaths += it.elementType == juce::Path::Iterator::startNewSubPath;
    EXPECT_EQ(subPaths, 2);

    // Twice the size: handles (50 at 100 high) at 100, the area from (50, 50) to
    // (350, 150), every point at the same place in it.
    e->setSize(400, 200);
    EXPECT_EQ(Centres(*e), (std::vector<Pt>{{50, 60}, {200, 100}, {200, 100}, {350, 50}}));
    EXPECT_EQ(e->GetPoint(0)->getWidth(), 100);
    // Gaps scale too: 8 pixels at twice the reference height.
    const juce::Rectangle<float> first = [&] {
        juce::Path::Iterator it(e->GetLinePath());
        it.next();
        const float x1 = it.x1, y1 = it.y1;
        it.next();
        return juce::Rectangle<float>::leftTopRightBottom(x1, y1, it.x1, it.y1);
    }();
    EXPECT_NEAR(first.getX(), 50 + 150 * 8 / std::hypot(150.0f, 40.0f), 1.0f);
}

// Lists that would leave reads without a binding are refused when the editor is made.
TEST_F(CurveEditors, VelocityEditorRefusesShortOrOddLists)
{
    EXPECT_TRUE(FailsWith(VelocityElement(1),
        "Velocity curve editor W - needs 128 note parameters, a point count and at least two X/Y pairs (133 parameters), 131 given"));
    EXPECT_TRUE(FailsWith(VelocityElement(20, 127), "Velocity curve editor - Wrong number of curve parameters"));
}

TEST_F(CurveEditors, VelocityEditorShowsTheModelAndWritesEveryEdit)
{
    VelocityCurveEditor* v = Velocity(2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->maxPoints, 20u);
    // Two points: the ends at X 0 and 1 whatever the pairs hold (pair 1 holds 1/19),
    // in the area from (25, 25) to (175, 75).
    EXPECT_EQ(Centres(*v), (std::vector<Pt>{{25, 75}, {175, 72}}));

    // A count of 4 rebuilds the list; the pairs' notices place the points.
    parameters.model.Change(2000, 0.2f);
    ASSERT_EQ(v->GetPointCount(), 4u);
    for (int id = 3000; id < 3008; ++id)
        parameters.model.Change(id, parameters.model.values[id]);
    EXPECT_EQ(Centres(*v), (std::vector<Pt>{{25, 75}, {32, 72}, {40, 69}, {175, 67}}));
    // The same count again keeps edited places.
    v->MovePoint(1, 35, 50);
    parameters.model.Change(2000, 0.2f);
    EXPECT_EQ(v->Centre(1), Pt(35, 50));
    parameters.model.calls.clear();

    // Gestures through the window, each with the writes it makes, in order.
    Show();
    struct Step {
        float x, y;
        juce::ModifierKeys mods;
        Calls calls;
    };
    const auto curve = [](const char* count, std::vector<std::pair<const char*, const char*>> pairs) {
        Calls c{std::string("SetValueNormalized 2000 ") + count};
        int id = 3000;
        for (const auto& [x, y] : pairs) {
            c.push_back("SetValueNormalized " + std::to_string(id++) + " " + x);
            c.push_back("SetValueNormalized " + std::to_string(id++) + " " + y);
        }
        return c;
    };
    const Step steps[] = {
        // A press on the background adds a point at (100, 60) and sends the curve,
        // read in the area: (100, 60) is X 75/150 -> 64/127, Y 1 - 35/50 -> 38/127.
        {100, 60, kLeft,
            curve("0.250", {{"0.000", "0.000"}, {"0.063", "0.504"}, {"0.102", "0.118"}, {"0.504", "0.299"}, {"1.000", "0.157"}})},
        // Dragging it sends the curve at every step; X = 125/150 -> 106/127, Y 0.8 -> 102/127.
        {150, 35, kLeft,
            curve("0.250", {{"0.000", "0.000"}, {"0.063", "0.504"}, {"0.102", "0.118"}, {"0.835", "0.803"}, {"1.000", "0.157"}})},
        {150, 35, {}, {}},
        // A right press on the last point removes nothing but sends the curve.
        {195, 88, kRight,
            curve("0.250", {{"0.000", "0.000"}, {"0.063", "0.504"}, {"0.102", "0.118"}, {"0.835", "0.803"}, {"1.000", "0.157"}})},
        {195, 88, {}, {}},
        // A right press on an inner point removes it.
        {150, 35, kRight,
            curve("0.200", {{"0.000", "0.000"}, {"0.063", "0.504"}, {"0.102", "0.118"}, {"1.000", "0.157"}})},
        {150, 35, {}, {}},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        Inject(s.x, s.y, s.mods, s.mods.isAnyMouseButtonDown() ? 1000 : 10);
        EXPECT_EQ(parameters.model.calls, s.calls) << "row " << row++;
    }
    EXPECT_EQ(v->GetPointCount(), 4u);

    // The drawn curve passes the dragged point; the handle shows under the pointer.
    Inject(100, 60, kLeft, 1000);
    Inject(120, 40, kLeft);
    const juce::Image shot = Snapshot(*v, 1.0f, "velocity-curve");
    EXPECT_GT(MeanAlpha(shot, {115, 35, 10, 10}), 0.3f);
    EXPECT_GT(Norvak::test::MeanColour(shot, {118, 38, 4, 4}).getRed(), 100);
    EXPECT_LT(MeanAlpha(shot, {40, 5, 10, 10}), 0.05f);
    Inject(120, 40, {});
}

// The end points at the curve area's corners are drawn whole: each resting disc
// (radius 10 with handles of 50) is painted 8 pixels from its centre on all four
// sides, inside the widget.
TEST_F(CurveEditors, EndPointsShowWhole)
{
    VelocityCurveEditor* v = Velocity(2);
    ASSERT_NE(v, nullptr);
    parameters.model.Change(3003, 1.0f); // the last point at the top right
    const juce::Image shot = Snapshot(*v, 1.0f, "velocity-ends");
    for (size_t i : {size_t{0}, size_t{1}}) {
        const Pt c = v->Centre(i);
        for (const Pt d : {Pt(-8, 0), Pt(8, 0), Pt(0, -8), Pt(0, 8)}) {
            const Pt at = c + d;
            SCOPED_TRACE("point " + std::to_string(i) + " at " + at.toString().toStdString());
            ASSERT_TRUE(shot.getBounds().contains(at));
            EXPECT_GT(shot.getPixelAt(at.x, at.y).getAlpha(), 60);
        }
    }
}

// A played note marks its velocity under the curve; the mark fades over 1.2 s
// (20 ticks of 60 ms).
TEST_F(CurveEditors, PlayedNotesFadeOut)
{
    VelocityCurveEditor* v = Velocity(2);
    ASSERT_NE(v, nullptr);
    parameters.model.Change(3003, 1.0f); // the curve from (25, 75) to (175, 25)
    parameters.model.Change(1060, 0.0f); // no hit
    EXPECT_FALSE(v->IsFading());
    parameters.model.Change(1060, 0.5f);
    EXPECT_TRUE(v->IsFading());
    const int x = v->MarkerX(60);
    EXPECT_EQ(x, 25 + 75); // across the curve area
    const struct {
        int ticks; // 0, 0.6 s, 1.3 s
        float alpha;
    } frames[] = {{0, 1.0f}, {10, 0.5f}, {22, 0.0f}};
    int done = 0;
    for (const auto& f : frames) {
        for (; done < f.ticks; ++done)
            v->FadeMarkers();
        const juce::Image shot = Snapshot(*v, 1.0f);
        // Under the curve (y 50 at x 100, the area's bottom at 75) the line over the
        // fill beside it; above it nothing.
        const float fill = MeanAlpha(shot, {x + 6, 55, 1, 20});
        EXPECT_NEAR(MeanAlpha(shot, {x, 55, 1, 20}), 1.0f - (1.0f - f.alpha) * (1.0f - fill), 0.03f) << f.ticks;
        EXPECT_LT(MeanAlpha(shot, {x, 10, 1, 20}), 0.05f);
    }
    EXPECT_FALSE(v->IsFading());
}

// What a handle at rest draws: a translucent disc or square, nothing for other
// shapes or while it shows only under the pointer; a selected disc gets its ring.
TEST(DraggablePoints, RestingLooks)
{
    RecordingOwner owner;
    const struct {
        int shape;
        bool onlyHovered, selected;
        float centreAlpha, ringAlpha;
    } looks[] = {{0, false, false, 0.3f, 0.0f}, {1, false, false, 0.3f, 0.0f}, {2, false, false, 0.0f, 0.0f},
        {0, true, false, 0.0f, 0.0f}, {0, false, true, 0.3f, 0.6f}};
    for (const auto& l : looks) {
        DraggablePoint point("P", &owner, 0, {50, 40});
        point.setSize(52, 52); // twice the reference: rest size 20.8, ring 46.8
        point.shape = l.shape;
        point.showOnlyWhenHovered = l.onlyHovered;
        point.selected = l.selected;
        const juce::Image shot = Norvak::test::SnapshotViaPng(point, 1.0f);
        EXPECT_NEAR(MeanAlpha(shot, {24, 24, 4, 4}), l.centreAlpha, 0.02f) << l.shape << l.onlyHovered << l.selected;
        // The ring passes 23.4 pixels from the centre, outside the disc.
        EXPECT_NEAR(MeanAlpha(shot, {26 + 23, 25, 1, 2}), l.ringAlpha, 0.25f) << l.shape << l.onlyHovered << l.selected;
    }
}
