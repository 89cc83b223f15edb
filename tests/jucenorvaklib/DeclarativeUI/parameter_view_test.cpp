/*
 * Checks the way of a parameter from XML attributes to ids, and from ids to the controllers that
 * write the model and refresh the view. FakeParameters supplies the controllers and records model
 * calls as text, which the tests compare in order. A bound view writes through its controllers,
 * and a model change comes back to it through UpdateViewFromModel. The attribute test reads its
 * elements with one shared context, whose string constants keep what the last read left in them.
 */
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"

#include "Exception.h"
#include "FakeParameters.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;
using Norvak::test::ColourNear;
using Norvak::test::FakeParameters;
using Norvak::test::MeanColour;
using Norvak::test::XmlText;

namespace {

// A vertical fader bound to one parameter: dragging writes the value, the model's
// value fills the component from the bottom.
class TestFader : public SmartComponent, public IViewControlled {
public:
    // SmartComponent stands first in the base list, so the component part is complete when
    // IViewControlled receives it as its owner.
    TestFader(const std::string& title, IParameterControllerGenerator* generator, int32_t id)
        : SmartComponent(title), IViewControlled(generator, id, this)
    {
    }
    // No value is stored here; painting asks the controller for it, so a repaint is enough to show
    // the change.
    void UpdateViewFromModel(int32_t) override
    {
        ++updates;
        repaint();
    }
    void mouseDrag(const juce::MouseEvent& event) override
    {
        SmartComponent::mouseDrag(event);
        // y grows downwards, hence the inversion: y = 25 in a height of 100 writes 0.75. The limit
        // keeps drags beyond the edges within 0 to 1.
        WriteGesture(juce::jlimit(0.0f, 1.0f, 1.0f - event.position.y / static_cast<float>(getHeight())));
    }
    void PaintSmartComponent(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        // No binding has the id -1, so the lookup falls back to the fader's current binding.
        const float value = GetParameterController(-1)->GetValueNormalized();
        g.setColour(juce::Colours::orange);
        // At 0.25 and height 100 the top edge is 75, so the lowest 25 rows are filled.
        g.fillRect(getLocalBounds().toFloat().withTop(getHeight() * (1.0f - value)));
    }
    int updates = 0;
};

} // namespace

TEST(ParameterViews, DragWritesThroughTheControllerAndTheModelRepaints)
{
    FakeParameters params;
    SmartComponent root("root");
    root.setBounds(0, 0, 20, 100);
    auto* fader = new TestFader("fader", &params, 7);
    fader->setBounds(0, 0, 20, 100);
    root.addAndMakeVisible(fader);
    root.AddChild(fader);
    std::vector<std::pair<int, float>> gestures;
    Slots listener;
    listener.RegisterSlot<void(int, float)>("got", [&](int id, float v) { gestures.emplace_back(id, v); });
    ASSERT_TRUE(SignalConnector(fader, &listener).Connect("ParameterValueChangedWithParamId", "got"));

    fader->mouseDrag(Norvak::test::MouseAt(*fader, 10, 25));
    // One drag event makes a whole gesture: the write stands between its own BeginEdit and
    // EndEdit.
    EXPECT_EQ(params.model.calls,
        (std::vector<std::string>{"BeginEdit 7", "SetValueNormalized 7 0.750", "EndEdit 7"}));
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].first, 7);
    EXPECT_FLOAT_EQ(gestures[0].second, 0.75f);

    // A change from the model side redraws the fader at the new value.
    params.model.Change(7, 0.25f);
    const juce::Image shot = Norvak::test::SnapshotViaPng(root);
    // Orange starts at row 75. The two samples, rows 80 to 99 and 0 to 69, stay clear of that
    // edge.
    EXPECT_TRUE(ColourNear(MeanColour(shot, {0, 80, 20, 20}), juce::Colours::orange));
    EXPECT_TRUE(ColourNear(MeanColour(shot, {0, 0, 20, 70}), juce::Colours::black));
    EXPECT_GE(fader->updates, 2);
}

TEST(ParameterViews, BindingsSelectionAndLookups)
{
    FakeParameters params;
    SmartComponent owner("multi");
    // The view is no component itself; it works for the separate `owner`, which carries its slots
    // and gives its title to error messages.
    struct View : IViewControlled {
        using IViewControlled::IViewControlled;
        void UpdateViewFromModel(int32_t id) override { updated.push_back(id); }
        std::vector<int32_t> updated;
    } view(&params, std::vector<int32_t>{10, 11, 12}, &owner);

    // Despite the name, this writes to the selected bindings, at first just the one with id 10. No
    // BeginEdit or EndEdit is recorded around it.
    view.SetValueNormalizedToAll(0.5f, false);
    EXPECT_EQ(params.model.calls, (std::vector<std::string>{"SetValueNormalized 10 0.500"}));
    Signals source;
    SignalVoid all;
    source.RegisterSignal("all", &all);
    // Firing this slot on the owner selects all the bindings, so the same write then makes three
    // calls.
    ASSERT_TRUE(SignalConnector(&source, &owner).Connect("all", "Parameter_NotifyAll"));
    all();
    params.model.calls.clear();
    view.SetValueNormalizedToAll(0.5f, false);
    EXPECT_EQ(params.model.calls.size(), 3u);

    EXPECT_EQ(view.GetParameterController(11)->paramId, 11);
    // An unknown id gets the controller of the current binding, here index 0.
    EXPECT_EQ(view.GetParameterController(99)->paramId, 10);
    view.SwitchParam(2);
    // After a switch the chosen binding answers even for another known id: 11 is asked for and 12
    // comes back.
    EXPECT_EQ(view.GetParameterController(11)->paramId, 12);
    // Index 7 is outside the three bindings: the current index stays at 2, but no binding is
    // selected any more.
    view.SwitchParam(7);
    EXPECT_EQ(view.GetCurrentIndex(), 2);
    EXPECT_FALSE(view.IsBindingSelected(0) || view.IsBindingSelected(1) || view.IsBindingSelected(2));

    Norvak::test::LogCapture log({"gui"});
    // A bad index is logged and answered with -1; it does not throw.
    EXPECT_EQ(view.GetParamIdFromIdx(3), -1);
    EXPECT_TRUE(log.Contains("Cannot find index 3 on the parameter controller list (size:3)"));

    view.RebuildBindings({20, 10});
    // The old index 2 no longer fits two bindings and becomes 1, the last one.
    EXPECT_EQ(view.GetCurrentIndex(), 1);
    params.model.calls.clear();
    view.ResetToDefault(false);
    EXPECT_EQ(params.model.calls.size(), 2u); // unselected bindings too

    // From now on binding 1 (id 10) serves every request.
    params.model.items[10] = 3;
    try {
        // The call names id 20, but the 3 values of id 10 are what gets compared with 4. The try
        // block is there because the message is checked as well as the throw.
        view.CheckDiscreteValuesCount(20, 4);
        ADD_FAILURE();
    } catch (const Norvak::CException& e) {
        EXPECT_NE(std::string(e.what()).find("have 3 discrete values but this not match to the component nb values (4)"),
            std::string::npos);
    }
    params.model.items.clear();
    try {
        // Without items the parameter counts as continuous, and asking for its number of values
        // throws.
        view.GetDiscreteValuesCount(10);
        ADD_FAILURE();
    } catch (const Norvak::CException& e) {
        EXPECT_NE(std::string(e.what()).find("P10(attached to multi) should be discrete but isn't"), std::string::npos);
    }
    EXPECT_EQ(view.GetTooltipText(), "Param 10: 25 %");
    // A set tooltipName replaces the parameter's name; the value text stays.
    view.tooltipName = "Level";
    EXPECT_EQ(view.GetTooltipText(), "Level: 25 %");
}

TEST(ParameterViews, ConstructionNeedsAGeneratorAndIds)
{
    struct View : IViewControlled {
        using IViewControlled::IViewControlled;
        void UpdateViewFromModel(int32_t) override {}
    };
    FakeParameters params;
    SmartComponent owner("w");
    // Both refusals come at construction, so a view starts out with a binding for the fallback
    // lookups to use.
    EXPECT_THROW(View(nullptr, 1, &owner), Norvak::CException);
    EXPECT_THROW(View(&params, std::vector<int32_t>{}, &owner), Norvak::CException);
}

TEST(ParameterAttributes, ReadsEveryForm)
{
    UIBuilderContext context;
    // "Gain" followed by a number n resolves to 100 + n, so Gain3 is 103; any other name answers
    // -1.
    context.paramIdResolver = [](const std::string&, const std::string& name, bool&) -> int32_t {
        if (name.rfind("Gain", 0) == 0)
            return 100 + std::atoi(name.c_str() + 4);
        return -1;
    };
    // These are the names replaced by running numbers below. Reading a multi-param element
    // overwrites PARAM_IDX and leaves the last number in it.
    context.stringConstants["PARAM_IDX"] = "";
    context.stringConstants["N"] = "";
    XmlText doc("<r>"
                "<a param='Gain3'/>"
                "<b multi-param='GainPARAM_IDX' param-idx-min='1' param-idx-max='3'/>"
                "<c param='Gain2'><multiple_params param='Gain1' title='one'/><multiple_params param='42'/></c>"
                "<d><array><replace src='N' from='5' to='6'/><params><multiple_params param='GainN'/></params></array></d>"
                "<e multi-param='GainPARAM_IDX' param-idx-min='3' param-idx-max='1'/>"
                "<f param='Gain1' internal='true' param-tooltip='0'/>"
                "</r>");
    auto* r = doc.Root();
    const auto a = GetParametersAttributes(r->first_node("a"), "a", context);
    EXPECT_EQ(a.paramId, 103);
    EXPECT_TRUE(a.paramIds.empty());
    const auto b = GetParametersAttributes(r->first_node("b"), "b", context);
    // Both limits are included, so 1 to 3 gives Gain1, Gain2 and Gain3; paramId takes the first of
    // them.
    EXPECT_EQ(b.paramIds, (std::vector<int32_t>{101, 102, 103}));
    EXPECT_EQ(b.paramId, 101);
    EXPECT_EQ(context.stringConstants["PARAM_IDX"], "3");
    const auto c = GetParametersAttributes(r->first_node("c"), "c", context);
    EXPECT_EQ(c.paramId, 102);
    // The children fill the list while the element's own attribute keeps paramId. A plain number
    // such as 42 is the id itself.
    EXPECT_EQ(c.paramIds, (std::vector<int32_t>{101, 42}));
    EXPECT_EQ(c.paramNames, (std::vector<std::string>{"one", ""}));
    // The answer is a position shared by paramNames and paramIds: "one" is at 0, where the id is
    // 101.
    EXPECT_EQ(FindParamName(c, "one"), 0);
    // Untitled entries keep their place, so a later name points at its own id.
    XmlText mixed("<h><multiple_params param='7'/><multiple_params param='8'/>"
                  "<multiple_params param='9' title='Count'/></h>");
    const auto h = GetParametersAttributes(mixed.Root(), "h", context);
    EXPECT_EQ(h.paramNames, (std::vector<std::string>{"", "", "Count"}));
    EXPECT_EQ(h.paramIds[static_cast<size_t>(FindParamName(h, "Count"))], 9);
    const auto d = GetParametersAttributes(r->first_node("d"), "d", context);
    // The array repeats its params with N as 5 and then 6, giving Gain5 and Gain6.
    EXPECT_EQ(d.paramIds, (std::vector<int32_t>{105, 106}));
    try {
        // A minimum above the maximum yields no ids, which is refused with an error that starts by
        // naming the component.
        GetParametersAttributes(r->first_node("e"), "e", context);
        ADD_FAILURE();
    } catch (const Norvak::CException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("No parameter passed to component: e", 0), 0u);
    }
    const auto f = GetParametersAttributes(r->first_node("f"), "f", context);
    // The word "true" does not switch this on; the expected result is false.
    EXPECT_FALSE(f.internal);
    EXPECT_FALSE(f.paramTooltip);
    context.debug = true;
    XmlText unknown("<g param='Nothing'/>");
    // With debug on, a name that the resolver answers with -1 throws.
    EXPECT_THROW(GetParametersAttributes(unknown.Root(), "g", context), Norvak::CException);
}
