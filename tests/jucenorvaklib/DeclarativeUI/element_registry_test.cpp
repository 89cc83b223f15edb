#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/UIBuilder.h"
#include "EditorElements.h"

#include "tests/jucenorvaklib/Skin/SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

// What the probe family's factories saw.
struct ProbeTrace {
    std::vector<std::string> made;
    std::vector<std::string> tooltipped;
    int treesBuilt = 0;
    int partsGone = 0;
};
ProbeTrace trace;

SmartComponent* NewProbe(XmlNode*, const std::string& title, UIBuilder&)
{
    trace.made.push_back(title);
    return new SmartComponent(title);
}

SmartComponent* NewNothing(XmlNode*, const std::string&, UIBuilder&) { return nullptr; }

struct ProbeAction : ISmartComponentListener {
    void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override {}
};

ISmartComponentListener* NewProbeAction(XmlNode*, const std::string& title, UIBuilder&)
{
    trace.made.push_back(title);
    return new ProbeAction;
}

struct ProbePart : UIBuilder::SharedPart {
    ~ProbePart() override { ++trace.partsGone; }
    void ComponentAdded(SmartComponent* component) override { trace.tooltipped.push_back(component->GetTitle()); }
    void TreeBuilt() override { ++trace.treesBuilt; }
};

void NewProbePart(XmlNode*, UIBuilder& builder)
{
    builder.SetSharedPart(UIBuilder::kColorSelector, std::make_unique<ProbePart>());
}

// A family of the tests' own, entered in the editor's registry once.
void RegisterProbeFamily()
{
    ElementRegistry& registry = ElementRegistry::Editor();
    if (registry.FindComponent("registry-probe"))
        return;
    registry.AddComponent("registry-probe", &NewProbe, false);
    registry.AddAction("registry-probe-action", &NewProbeAction);
    registry.AddShared("registry-probe-part", &NewProbePart);
}

struct RegistryBuild : Norvak::test::SkinResources {
    void SetUp() override
    {
        RegisterProbeFamily();
        trace = {};
    }

    // Builds `body` in a fresh builder; answers the error of the one "[XML] Error on
    // parse file" line, or "" on success.
    std::string Build(const std::string& body)
    {
        Norvak::test::LogCapture log({"gui"});
        UIBuilder builder(&root, 0);
        const bool ok = builder.BuildUI(WriteScratch("gui.xml", "<rootnode>" + body + "</rootnode>"), "", false);
        built = builder.GetComponents().size();
        // The error's text, without the source place that ends it.
        for (const auto& line : log.Lines())
            if (const auto error = line.find("[XML] Error on parse file"); error != std::string::npos) {
                const auto at = line.find(" : ", error) + 3;
                return line.substr(at, line.rfind('(') - at);
            }
        return ok ? "" : "failed without an error line";
    }

    SmartComponent root{"RootWindow"};
    size_t built = 0;
};

const std::string kFrame = "<components x='0' y='0' w='100' h='100'>";

} // namespace

TEST(ElementRegistry, ANameEnteredTwiceKeepsItsFirstFactory)
{
    ElementRegistry registry;
    Norvak::test::LogCapture log({"gui"});
    EXPECT_TRUE(registry.AddComponent("probe", &NewProbe, false));
    EXPECT_FALSE(registry.AddComponent("probe", &NewNothing));
    const ElementRegistry::Component* entry = registry.FindComponent("probe");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->make, &NewProbe);
    EXPECT_FALSE(entry->buildsChildren);
    // The sections are apart: the name is no action.
    EXPECT_EQ(registry.FindAction("probe"), nullptr);
    EXPECT_TRUE(registry.AddAction("probe", &NewProbeAction));
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(registry.ComponentNames(), std::vector<std::string>{"probe"});
}

TEST(ElementRegistry, TheFamiliesEnterNoNameTwice)
{
    ElementRegistry registry;
    Norvak::test::LogCapture log({"gui"});
    Norvak::JuceNorvakLib::RegisterEditorElements(registry);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    // A name of each section, and both ways of building children.
    ASSERT_NE(registry.FindComponent("smartcomponent"), nullptr);
    EXPECT_TRUE(registry.FindComponent("smartcomponent")->buildsChildren);
    ASSERT_NE(registry.FindComponent("slider"), nullptr);
    EXPECT_FALSE(registry.FindComponent("slider")->buildsChildren);
    EXPECT_NE(registry.FindAction("tabbed_group"), nullptr);
    EXPECT_NE(registry.FindShared("messagemanager"), nullptr);
}

TEST_F(RegistryBuild, AFamilyEnteredBuildsItsNames)
{
    // The probe's child describes it and is no component; the part hears of the
    // component with a tooltip and of the finished tree.
    ASSERT_EQ(Build("<sharedcomponents><registry-probe-part/></sharedcomponents>" + kFrame +
                  "<registry-probe title='p' x='0' y='0' w='10' h='10'><label title='inside'/></registry-probe>"
                  "<label title='tipped' x='0' y='20' w='10' h='10' tooltip='hello'/></components>"
                  "<actions><registry-probe-action title='a'/></actions>"),
        "");
    EXPECT_EQ(trace.made, (std::vector<std::string>{"p", "a"}));
    EXPECT_EQ(built, 3u); // the root, "p" and "tipped"
    EXPECT_EQ(trace.tooltipped, std::vector<std::string>{"tipped"});
    EXPECT_EQ(trace.treesBuilt, 1);
    EXPECT_EQ(trace.partsGone, 1); // with its builder
}

TEST_F(RegistryBuild, ANameNobodyEnteredIsRefusedAsBefore)
{
    const struct {
        std::string body;
        const char* message;
    } cases[] = {
        {kFrame + "<nobody-made-this title='x'/></components>", "[XML] (0) Node not existing nobody-made-this title = x"},
        {kFrame + "</components><actions><nobody-made-this title='x'/></actions>",
            "Actions - Node not existing nobody-made-this title = x"},
        // A shared component is the custom builder's to refuse; the plain one lets it be.
        {"<sharedcomponents><nobody-made-this/></sharedcomponents>" + kFrame + "</components>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build(c.body), c.message) << c.body;
}
