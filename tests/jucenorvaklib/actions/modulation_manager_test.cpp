/*
 * Checks how a modulation manager links source widgets, destination widgets and a block of amount
 * parameters, and which messages a wrong description gives. The current-source parameter, or a
 * hover once its timer has fired, selects a source, and the destinations' second parameter then
 * moves to the amount for that pair. With two sources the amount id is 300 + 2 * destination +
 * source. The widgets and the model record into a shared log that Take() empties, so the steps of
 * the first test depend on their order.
 */
#include "ActionsFixture.h"

#include "actions/ModulationManager.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::ModulationManager;
using Strings = std::vector<std::string>;

namespace {

// Ids become parameters in the order given. For a destination the second one is the amount, which
// the manager redirects.
std::string Widget(const std::string& element, const std::string& title, std::initializer_list<int> ids)
{
    std::string xml = "<" + element + " title='" + title + "' x='0' y='0' w='10' h='10'>";
    for (const int id : ids)
        xml += "<multiple_params param='" + std::to_string(id) + "'/>";
    return xml + "</" + element + ">";
}

// Two sources, three destinations (the second shown by two widgets); amounts from 300.
const std::string kWidgets = Widget("modsrc", "S0", {500}) + Widget("modsrc", "S1", {501}) + Widget("moddest", "D0", {400, 300}) + Widget("moddest", "D1", {401, 300}) + Widget("moddest", "D1b", {402, 300}) + Widget("moddest", "D2", {403, 300}) + "<label title='plain' x='0' y='0' w='1' h='1'/>";

// Supplies the two parameters the manager requires: 300, the first amount, and 310, the current
// source.
std::string Manager(const std::string& attributes, const std::string& children)
{
    return "<modulationmanager title='MM' " + attributes + "><multiple_params param='300'/><multiple_params param='310'/>" + children + "</modulationmanager>";
}

const std::string kChildren = "<src title='S0'/><src title='S1'/><dest title='D0'/>"
                              "<dest title='D1' title='D1b' only-one-src='1'/><dest title='D2'/>";

} // namespace

TEST_F(ActionsTest, ModulationManagerPointsDestinationsAtTheCurrentSource)
{
    // Three discrete values: 0 for no source, then one for each of the two sources.
    params.model.items[310] = 3;
    ASSERT_EQ(Build(kWidgets,
                  Manager("hover-on-src='1' src-color-assigned='FF00FF00' src-color-default='FF101010'", kChildren)),
        "");
    EXPECT_EQ(Take(), (Strings{"D0.Active(0)", "D1.Active(0)", "D1b.Active(0)", "D2.Active(0)"}));
    // Reads the second id of the four destination widgets, which tells the amount each one
    // controls at the moment.
    const auto amounts = [&] {
        std::vector<int32_t> ids;
        for (const char* title : {"D0", "D1", "D1b", "D2"})
            ids.push_back(ViewNamed(title)->Ids()[1]);
        return ids;
    };
    params.model.Change(310, 1.0f); // capped at the last source
    // Source 1 selects 301, 303 and 305; D1 and D1b show the same destination and share 303.
    EXPECT_EQ(amounts(), (std::vector<int32_t>{301, 303, 303, 305}));
    EXPECT_EQ(Take(), (Strings{"D0.Active(1)", "D1.Active(1)", "D1b.Active(1)", "D2.Active(1)"}));
    // 0.34 times 3 is 1.02, which gives the discrete value 1; since 0 means no source, that is
    // source 0.
    params.model.Change(310, 0.34f); // source 0
    EXPECT_EQ(amounts(), (std::vector<int32_t>{300, 302, 302, 304}));
    Take();

    // Hovering a source previews it once the timer fires; leaving restores.
    auto* manager = Action<ModulationManager>("MM");
    SmartComponent* s1 = builder->GetComponent("S1");
    // Entering the widget alone changes nothing yet, as the next check shows; the test calls the
    // timer callback itself instead of waiting.
    s1->mouseEnter(MouseAt(*s1, 1, 1));
    EXPECT_EQ(amounts(), (std::vector<int32_t>{300, 302, 302, 304}));
    manager->timerCallback(ModulationManager::eSourceTimer);
    EXPECT_EQ(amounts(), (std::vector<int32_t>{301, 303, 303, 305}));
    s1->mouseExit(MouseAt(*s1, 1, 1));
    manager->timerCallback(ModulationManager::eSourceTimer);
    EXPECT_EQ(amounts(), (std::vector<int32_t>{300, 302, 302, 304}));
    Take();

    // Hovering a destination colours the sources that modulate it.
    params.model.values[302] = 0.0f;
    // 303 is the amount of source 1 on D1 and 302 that of source 0, so S1 alone should take the
    // assigned colour.
    params.model.values[303] = 0.4f;
    SmartComponent* d1 = builder->GetComponent("D1");
    d1->mouseEnter(MouseAt(*d1, 1, 1));
    manager->timerCallback(ModulationManager::eDestTimer);
    EXPECT_EQ(Take(), (Strings{"S0.Bg(0xFF101010)", "S1.Bg(0xFF00FF00)"}));
    d1->mouseExit(MouseAt(*d1, 1, 1));
    manager->timerCallback(ModulationManager::eDestTimer);
    EXPECT_EQ(Take(), (Strings{"S0.Bg(0xFF101010)", "S1.Bg(0xFF101010)"}));

    // A click on an only-one-src destination clears the other sources' amounts on it.
    params.model.calls.clear();
    // Source 0 is current again at this point, so the amount of source 1, parameter 303, is the
    // one to clear.
    d1->mouseUp(MouseAt(*d1, 1, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ(params.model.values[303], 0.0f);
    EXPECT_EQ(params.model.values[302], 0.0f);
    // Looks for the write itself, which shows that the model was set through a controller.
    EXPECT_NE(std::find(params.model.calls.begin(), params.model.calls.end(), "SetValueNormalized 303 0.000"),
        params.model.calls.end());

    Call<void()>("MM", "UnselectModSrc");
    EXPECT_EQ(manager->GetCurrentSource(), -1);
    EXPECT_EQ(Take(), (Strings{"D0.Active(0)", "D1.Active(0)", "D1b.Active(0)", "D2.Active(0)"}));

    LogCapture log({"param"});
    // 300 + 2 * 2 + 1 = 305, the last of the six amounts.
    EXPECT_EQ(manager->GetAmountParamId(1, 2), 305);
    // Valid sources are 0 and 1 and valid destinations 0 to 2; one past either end gives -1 and a
    // log message.
    EXPECT_EQ(manager->GetAmountParamId(2, 0), -1);
    EXPECT_EQ(manager->GetAmountParamId(0, 3), -1);
    EXPECT_TRUE(log.Contains("ModulationManager: out of range src index."));
    EXPECT_TRUE(log.Contains("ModulationManager: out of range dest index."));
}

TEST_F(ActionsTest, BrokenModulationManagersGiveTheirMessage)
{
    // Three values suit two sources, but three destinations would need four. The case with
    // parameter 311 therefore passes the source check and fails on the destinations.
    params.model.items[310] = 3;
    params.model.items[311] = 3;
    // The cases with a wrong component also have too few sources, yet expect the component's
    // message: the components are looked up before the sources are counted. S0 fails as a
    // destination because it has one parameter and no second one for the amount.
    const struct {
        std::string xml;
        std::string message;
    } cases[] = {
        {Manager("src-color-default='0x00FFFFFF'", kChildren),
            "Cannot use transparentwhite colour for attribute src-color-default on component modulationmanageras it is "
            "the default value"},
        {"<modulationmanager title='MM' param='300'/>",
            "MM: ModulationManager requires at least 2 parameters: first mod amount and current mod src"},
        {Manager("", "<src title='S0'/>"),
            "MM: modulationmanager has 1 sources, but the param for current mod source has 3 discrete values. It should "
            "have 2 values. (counting the value 0 for no src)"},
        {"<modulationmanager title='MM'><multiple_params param='300'/><multiple_params param='310'/>"
         "<multiple_params param='311'/>" +
                kChildren + "</modulationmanager>",
            "MM: modulationmanager has 3 destinations, but the param for current mod dest has 3 discrete values. It "
            "should have 4 values. (counting the value 0 for no dest)"},
        {Manager("", "<src title='nobody'/>"), "MM: Couldn't find component nobody"},
        {Manager("", "<dest title='plain'/>"), "MM: Component plain doesn't control a parameter."},
        {Manager("", "<dest title='S0'/>"), "MM: Component S0 doesn't have a parameter for modulation amount."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build(kWidgets, c.xml), c.message) << c.xml;
}
