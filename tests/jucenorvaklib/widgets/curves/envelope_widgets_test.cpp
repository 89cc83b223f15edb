#include "widgets/curves/ADSREnvelope.h"
#include "widgets/curves/EnvelopeEditor.h"
#include "widgets/curves/EnvelopeMixer.h"
#include "widgets/curves/ModulationCurve.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>

using Norvak::test::kLeft;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;
using Calls = std::vector<std::string>;
using Pt = juce::Point<int>;

namespace {

struct EnvelopeWidgets : Norvak::test::WidgetKit {
    // Over 400 x 128: attack 200, peak 201, decay 202, sustain 203, release 204 and
    // the optional roles given.
    ADSREnvelope* Adsr(const std::string& optional = "<multiple_params param='205' title='delay'/>",
        const std::string& attributes = "index='1'")
    {
        auto* e = dynamic_cast<ADSREnvelope*>(Build("<adsrenvelope title='W' x='0' y='0' w='400' h='128' "
                                                    "fg-color='0xFF3080FF' " +
                attributes + ">" +
                "<multiple_params param='200' title='attack'/><multiple_params param='201' title='peak'/>"
                "<multiple_params param='202' title='decay'/><multiple_params param='203' title='sustain'/>"
                "<multiple_params param='204' title='release'/>" +
                optional + "</adsrenvelope>",
            400, 200));
        EXPECT_NE(e, nullptr) << error;
        parameters.model.calls.clear();
        return e;
    }
    void SetUp() override
    {
        WidgetKit::SetUp();
        for (int id = 200; id <= 205; ++id)
            parameters.model.values[id] = 1.0f;
        parameters.model.values[203] = 0.5f;
    }
};

// Records what a widget's signals carry.
struct Recorder : Slots {
    Recorder(Signals* source)
    {
        RegisterSlot<void(int, float)>("values", [this](int id, float v) {
            lines.push_back(std::to_string(id) + "=" + std::to_string(v).substr(0, 5));
        });
        RegisterSlot<void(int)>("discrete", [this](int v) { lines.push_back("discrete " + std::to_string(v)); });
        RegisterSlot<void(double)>("position", [this](double v) { lines.push_back("position " + std::to_string(v)); });
        SignalConnector(source, this).Connect("ParameterValueChangedWithParamId", "values");
        SignalConnector(source, this).Connect("DiscreteParameterValueChanged", "discrete");
        SignalConnector(source, this).Connect(ADSREnvelope::SIGNAL_SEND_LAST_POSITION, "position");
    }
    std::vector<std::string> lines;
};

} // namespace

TEST_F(EnvelopeWidgets, AdsrPlacesItsHandlesFromTheModel)
{
    ADSREnvelope* e = Adsr();
    ASSERT_NE(e, nullptr);
    // Every time at 1: a quarter of the width each, the release ends at the right edge.
    // Levels span the height less half a handle (64): peak 1 at 32, sustain 0.5 at 80.
    EXPECT_EQ(e->C(1), Pt(100, 128));
    EXPECT_EQ(e->C(2), Pt(200, 32));
    EXPECT_EQ(e->C(3), Pt(300, 80));
    EXPECT_EQ(e->C(4), Pt(400, 128));
    EXPECT_FALSE(e->GetPoint(0)->isVisible());

    // Without "delay" the end of the delay is the start.
    e = Adsr("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->C(1), e->C(0));
    EXPECT_EQ(e->C(2).x, 100);

    // With "using-rates" a value of 1 is the shortest time.
    e = Adsr("", "using-rates='1'");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->C(2).x, e->C(1).x);
    EXPECT_TRUE(FailsWith("<adsrenvelope title='W' x='0' y='0' w='400' h='128'>"
                          "<multiple_params param='200' title='attack'/></adsrenvelope>",
        "ADSR Envelope : unable to find mandatory parameter(s) : attack, peak, decay, sustain, release"));
}

TEST_F(EnvelopeWidgets, AdsrDragsWriteTimeAndLevel)
{
    ADSREnvelope* e = Adsr("<multiple_params param='205' title='delay'/><multiple_params param='206' title='edited_point'/>");
    ASSERT_NE(e, nullptr);
    Recorder recorder(e);
    Show();
    struct Step {
        Pt from, to;
        Calls calls;
        std::vector<std::string> signals;
    };
    const Step steps[] = {
        // Handle 2 half a quarter right of handle 1 and above the top: time 0.5, level 1.
        {{200, 32}, {150, -20}, {"SetValueNormalized 206 0.333", "SetValueNormalized 200 0.500", "SetValueNormalized 201 1.000"},
            {"discrete 1", "200=0.500", "201=1.000"}},
        // Left of handle 1 and below the bottom: time 0, level 0.
        {{150, 32}, {40, 190}, {"SetValueNormalized 206 0.333", "SetValueNormalized 200 0.000", "SetValueNormalized 201 0.000"},
            {"discrete 1", "200=0.000", "201=0.000"}},
        // Handle 3 (sustain): the edited point is 2/3.
        {{200, 80}, {150, 56}, {"SetValueNormalized 206 0.667", "SetValueNormalized 202 0.500", "SetValueNormalized 203 0.750"},
            {"discrete 2", "202=0.500", "203=0.750"}},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        recorder.lines.clear();
        Inject(static_cast<float>(s.from.x), static_cast<float>(s.from.y), kLeft, 1000);
        Inject(static_cast<float>(s.to.x), static_cast<float>(s.to.y), kLeft);
        Inject(static_cast<float>(s.to.x), static_cast<float>(s.to.y), {});
        EXPECT_EQ(parameters.model.calls, s.calls) << "row " << row;
        EXPECT_EQ(recorder.lines, s.signals) << "row " << row;
        ++row;
    }
    // The handles followed the model: handle 3 where the last drag left it.
    EXPECT_EQ(e->C(3), Pt(150, 56));
}

TEST_F(EnvelopeWidgets, AdsrStatusAndLastPosition)
{
    ADSREnvelope* e = Adsr("<multiple_params param='205' title='delay'/><multiple_params param='207' title='feedback_current_phase'/>");
    ASSERT_NE(e, nullptr);
    Recorder recorder(e);
    EXPECT_TRUE(e->hitTest(200, 32));
    EXPECT_FALSE(e->hitTest(10, 10));

    // The status slot switches the editor whose index matches only.
    Signals source;
    SignalIntInt status;
    source.RegisterSignal("status", &status);
    ASSERT_TRUE(SignalConnector(&source, e).Connect("status", ADSREnvelope::SLOT_STATUS));
    status(1, 1);
    EXPECT_EQ(e->status, 3);
    status(0, 1);
    EXPECT_EQ(e->status, 1);
    EXPECT_FALSE(e->hitTest(200, 32));
    EXPECT_FALSE(e->GetPoint(2)->isVisible());

    // The last point's right edge as a fraction of the parent's width, in statuses 2 and 3.
    status(0, 3);
    recorder.lines.clear();
    e->SendLastPointPosition();
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"position " + std::to_string(432.0 / 400.0)}));
    // A parent of no width gets nothing (no division by it).
    recorder.lines.clear();
    root->setSize(0, 200);
    e->SendLastPointPosition();
    EXPECT_TRUE(recorder.lines.empty());
    root->setSize(400, 200);

    // Phase 4 puts the dot on the sustain handle.
    parameters.model.items[207] = 6;
    parameters.model.Change(207, 4.5f / 6.0f);
    const juce::Image shot = Snapshot(*e, 1.0f, "adsr-envelope");
    EXPECT_TRUE(Norvak::test::ColourNear(Norvak::test::MeanColour(shot, {296, 76, 8, 8}), juce::Colour(0xFF3080FFu), 12));
}

namespace {

// Over 220 x 240 the view maps curve (x, y) to ((x + 0.055) * 200, (1.1 - y) * 200).
juce::Point<float> At(float x, float y)
{
    return {(x + 0.055f) * 200.0f, (1.1f - y) * 200.0f};
}

} // namespace

TEST_F(EnvelopeWidgets, ModulationCurveHandles)
{
    EXPECT_TRUE(FailsWith("<modulation-curve title='W' x='0' y='0' w='220' h='240'><multiple_params param='300'/></modulation-curve>",
        "modulation-curve W needs 4 parameters, 1 given"));
    parameters.model.values[300] = 0.0f;
    parameters.model.values[301] = 0.5f;
    parameters.model.values[302] = 0.5f;
    parameters.model.values[303] = 1.0f;
    auto* m = dynamic_cast<ModulationCurve*>(Build("<modulation-curve title='W' x='0' y='0' w='220' h='240' line-color='0xFFFFFFFF'>"
                                                   "<multiple_params param='300'/><multiple_params param='301'/>"
                                                   "<multiple_params param='302'/><multiple_params param='303'/></modulation-curve>",
        300, 300));
    ASSERT_NE(m, nullptr) << error;
    Show();
    struct Step {
        juce::Point<float> from, to;
        Calls calls;
    };
    const Step steps[] = {
        // On the control point: its own place written back, then it follows the pointer.
        {At(0.5f, 0.5f), At(0.7f, 0.3f),
            {"BeginEdit 301", "BeginEdit 302", "SetValueNormalized 301 0.500", "SetValueNormalized 302 0.500",
                "SetValueNormalized 301 0.700", "SetValueNormalized 302 0.300", "EndEdit 301", "EndEdit 302"}},
        // Beside the start, outside the unit square: the level written stays inside 0..1.
        {At(-0.05f, -0.08f), At(-0.05f, -0.08f), {"BeginEdit 300", "SetValueNormalized 300 0.000", "EndEdit 300"}},
        // The end handle moves only up and down.
        {At(1.0f, 1.0f), At(0.6f, 0.8f),
            {"BeginEdit 303", "SetValueNormalized 303 1.000", "SetValueNormalized 303 0.800", "EndEdit 303"}},
        // Away from every handle nothing starts.
        {At(0.5f, 1.0f), At(0.4f, 0.9f), {}},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        Inject(s.from.x, s.from.y, kLeft, 1000);
        if (s.to != s.from)
            Inject(s.to.x, s.to.y, kLeft);
        Inject(s.to.x, s.to.y, {});
        EXPECT_EQ(parameters.model.calls, s.calls) << "row " << row++;
    }
    EXPECT_FLOAT_EQ(m->controlX, 0.7f);
    EXPECT_FLOAT_EQ(m->endLevel, 0.8f);
    // The curve's end and the control handle are drawn where the model puts them.
    const juce::Image shot = Snapshot(*m, 1.0f, "modulation-curve");
    EXPECT_GT(Norvak::test::MeanColour(shot, juce::Rectangle<int>(m->Px(0.7f) - 2, m->Py(0.3f) - 2, 4, 4)).getBrightness(), 0.8f);
    EXPECT_GT(Norvak::test::MeanColour(shot, juce::Rectangle<int>(m->Px(1.0f) - 2, m->Py(0.8f) - 2, 4, 4)).getBrightness(), 0.8f);
}

namespace {

// Over 429 x 106 the view maps envelope (x, y) to ((x + 0.05) * 100, (1.03 - y) * 100).
juce::Point<float> Env(float x, float y)
{
    return {(x + 0.05f) * 100.0f, (1.03f - y) * 100.0f};
}

} // namespace

TEST_F(EnvelopeWidgets, EnvelopeEditorHandles)
{
    EXPECT_TRUE(FailsWith("<envelopeeditor title='W' x='0' y='0' w='429' h='106'><multiple_params param='100'/></envelopeeditor>",
        "envelopeeditor W needs 11 parameters, 1 given"));
    const float values[] = {0.2f, 0.3f, 1.0f, 0.2f, 0.6f, 0.3f, 0.4f, 0.4f, 0.0f, 0.9f, 0.0f};
    const auto build = [&](const std::string& attributes) {
        for (int i = 0; i < 11; ++i)
            parameters.model.values[100 + i] = values[i];
        std::string e = "<envelopeeditor title='W' x='0' y='0' w='429' h='106' line-color='0xFFFFFFFF' " + attributes + ">";
        for (int i = 0; i < 11; ++i)
            e += "<multiple_params param='" + std::to_string(100 + i) + "'/>";
        auto* editor = dynamic_cast<EnvelopeEditor*>(Build(e + "</envelopeeditor>", 500, 200));
        EXPECT_NE(editor, nullptr) << error;
        return editor;
    };
    EnvelopeEditor* ed = build("");
    ASSERT_NE(ed, nullptr);
    // P0 (0, 0.2), P1 (0.3, 1), P2 (0.5, 0.6), P3 (0.8, 0.4), P4 0.2 further, P5 (1.4, 0).
    EXPECT_FLOAT_EQ(ed->points[6], 0.8f);
    EXPECT_FLOAT_EQ(ed->points[9], 1.4f);
    Show();
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    struct Step {
        juce::Point<float> from, to;
        juce::ModifierKeys mods;
        Calls calls;
    };
    const Step steps[] = {
        // P3 half a unit right: time 3 from 0.3 to 0.8, its level unchanged.
        {Env(0.8f, 0.4f), Env(1.3f, 0.4f), kLeft,
            {"BeginEdit 105", "BeginEdit 106", "SetValueNormalized 105 0.800", "SetValueNormalized 106 0.400", "EndEdit 105",
                "EndEdit 106"}},
        // With the right button (or Ctrl) a fifth of the motion.
        {Env(0.3f, 1.0f), Env(0.8f, 0.5f), right,
            {"BeginEdit 101", "BeginEdit 102", "SetValueNormalized 101 0.400", "SetValueNormalized 102 0.900", "EndEdit 101",
                "EndEdit 102"}},
        // 0.11 units from P0 (and farther from the rest): nothing.
        {Env(0.0f, 0.31f), Env(0.5f, 0.5f), kLeft, {}},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        Inject(s.from.x, s.from.y, s.mods, 1000);
        Inject(s.to.x, s.to.y, s.mods);
        Inject(s.to.x, s.to.y, {});
        EXPECT_EQ(parameters.model.calls, s.calls) << "row " << row++;
    }
    // P4 and P5 moved along with P3.
    EXPECT_FLOAT_EQ(ed->points[9], 0.4f + 0.2f + 0.8f + 0.2f + 0.4f);

    // Locked end level; the selector shows the alternative time 4, the drag writes time 4.
    parameters.model.values[110] = 1.0f;
    ed = build("y5-locked='1'");
    ASSERT_NE(ed, nullptr);
    parameters.model.values[110] = 1.0f;
    ed->UpdateViewFromModel(-1);
    EXPECT_FLOAT_EQ(ed->points[9], 0.8f + 0.2f + 0.9f);
    Show();
    parameters.model.calls.clear();
    Inject(Env(1.9f, 0.0f).x, Env(1.9f, 0.0f).y, kLeft, 1000);
    Inject(Env(1.95f, 0.5f).x, Env(1.95f, 0.5f).y, kLeft);
    Inject(Env(1.95f, 0.5f).x, Env(1.95f, 0.5f).y, {});
    EXPECT_EQ(parameters.model.calls, (Calls{"BeginEdit 107", "BeginEdit 108", "SetValueNormalized 107 0.950", "SetValueNormalized 108 0.000", "EndEdit 107", "EndEdit 108"}));
}

TEST_F(EnvelopeWidgets, EnvelopeMixerPointsAndWeights)
{
    const auto element = [](int count, const std::string& attributes) {
        std::string e = "<envelopemixer title='W' x='0' y='0' w='117' h='117' line-color='0xFFFFFFFF' " + attributes + ">";
        for (int i = 0; i < count; ++i)
            e += "<multiple_params param='" + std::to_string(100 + i) + "'/>";
        return e + "</envelopemixer>";
    };
    EXPECT_TRUE(FailsWith(element(9, ""), "envelopemixer W needs 10 parameters, 9 given"));
    EXPECT_TRUE(FailsWith(element(13, "compute-coeff='1'"), "envelopemixer W needs 14 parameters, 13 given"));
    EXPECT_TRUE(FailsWith(element(10, "img-path='img/none'"), "Can't find image img/none0Off.png for envelopemixer W"));
    const float values[] = {0, 0, 0.5f, 0.2f, 0.5f, 0.5f, 0.8f, 0.8f, 1, 1};
    for (int i = 0; i < 10; ++i)
        parameters.model.values[100 + i] = values[i];
    auto* m = dynamic_cast<EnvelopeMixer*>(Build(element(14, "compute-coeff='1'"), 200, 200));
    ASSERT_NE(m, nullptr) << error;
    // The field turned by (nearly) 45 degrees, inset by 0.08 / 1.16 of the size.
    EXPECT_EQ(m->ToScreen({0, 0}), Pt(8, 58));
    EXPECT_EQ(m->ToScreen({1, 0}), Pt(58, 8));
    EXPECT_EQ(m->ToScreen({1, 1}), Pt(108, 58));
    EXPECT_EQ(m->ToScreen({0, 1}), Pt(58, 108));
    // The mouse position of a model position (the view's mapping inverted).
    const auto mouse = [](float mx, float my) {
        const float c = std::cos(0.785379f), s = std::sin(0.785379f);
        const float dx = mx - 0.5f, dy = my - 0.5f;
        const float u = (dx * c + dy * s) / 1.41421f + 0.5f, v = (-dx * s + dy * c) / 1.41421f + 0.5f;
        return juce::Point<float>((u + 0.08f) / 1.16f * 117.0f, (v + 0.08f) / 1.16f * 117.0f);
    };
    Show();
    struct Step {
        juce::Point<float> from, to;
        juce::ModifierKeys mods;
        Calls calls;
    };
    const Step steps[] = {
        // Point 3 to (0.25, 0.5), its weights with it.
        {mouse(0.5f, 0.5f), mouse(0.25f, 0.5f), kLeft,
            {"BeginEdit 104", "BeginEdit 105", "SetValueNormalized 104 0.250", "SetValueNormalized 105 0.500",
                "SetValueNormalized 110 0.375", "SetValueNormalized 111 0.125", "SetValueNormalized 112 0.125",
                "SetValueNormalized 113 0.375", "EndEdit 104", "EndEdit 105"}},
        // The right button moves a fifth as far; the field ends at 1.
        {mouse(1, 1), mouse(0.5f, 1.3f), juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
            {"BeginEdit 108", "BeginEdit 109", "SetValueNormalized 108 0.900", "SetValueNormalized 109 1.000",
                "SetValueNormalized 110 0.000", "SetValueNormalized 111 0.000", "SetValueNormalized 112 0.900",
                "SetValueNormalized 113 0.100", "EndEdit 108", "EndEdit 109"}},
        // Far from every point nothing is grabbed.
        {mouse(0.0f, 1.0f), mouse(0.2f, 0.8f), kLeft, {}},
    };
    int row = 0;
    for (const Step& s : steps) {
        parameters.model.calls.clear();
        Inject(s.from.x, s.from.y, s.mods, 1000);
        Inject(s.to.x, s.to.y, s.mods);
        Inject(s.to.x, s.to.y, {});
        EXPECT_EQ(parameters.model.calls, s.calls) << "row " << row++;
    }
}
