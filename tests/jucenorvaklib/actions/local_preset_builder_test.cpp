// The "localpresetmanager" action as the builder makes it from the actions XML, and
// the factory presets of the product's tremolo block.
#include "actions/LocalPresetManager.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <filesystem>

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::LocalPresetManager;
namespace fs = std::filesystem;

// The manager finds its handler by component title, so the object has to be a component and a
// GuiHandler at once. With both bases on one class, a dynamic_cast from the component reaches the
// handler side.
class HandlerComponent : public SmartComponent, public LocalPresetManager::GuiHandler {
public:
    explicit HandlerComponent(const std::string& title) : SmartComponent(title) {}
};

struct LocalPresetBuild : ActionsTest {
    void SetUp() override
    {
        ActionsTest::SetUp();
        UseResources(scratch.path());
        // Answers to the test's own element name and returns nullptr for others; the view in
        // Components() is still built that way.
        extraComponents = [](const std::string& name, const std::string& title) -> SmartComponent* {
            return name == "localhandler" ? new HandlerComponent(title) : nullptr;
        };
    }
    static std::string Components()
    {
        return "<localhandler title='Browser' x='0' y='0' w='10' h='10'/>"
               "<view title='Knobs' x='0' y='0' w='10' h='10'><multiple_params param='3'/>"
               "<multiple_params param='4'/><multiple_params param='5'/></view>";
    }
};

TEST_F(LocalPresetBuild, ReadsTargetsFolderAndHandler)
{
    // NoSuchView names no component, yet the expected error text is empty: an unknown controlled
    // name does not fail the build, while an unknown handler does.
    ASSERT_EQ(Build(Components(),
                  "<localpresetmanager title='lpm' extension='fx' path='Blocks/Delay' handler='Browser' "
                  "show-subfolders='1' prioritary-param='1'>"
                  "<controlled-block preset-name-param='90'><controlled name='Knobs'/><controlled param='7'/>"
                  "<controlled name='NoSuchView'/></controlled-block>"
                  "<controlled-block><controlled param='8'/></controlled-block>"
                  "</localpresetmanager>"),
        "");
    auto* manager = Action<LocalPresetManager>("lpm");
    ASSERT_NE(manager, nullptr);
    auto* handler = dynamic_cast<HandlerComponent*>(builder->GetComponent("Browser"));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->GetLocalPresetManager(), manager);
    EXPECT_EQ(manager->GetHandler(), handler);
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/resources/Blocks/Delay/Factory"));
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/resources/Blocks/Delay/User"));
    ASSERT_TRUE(manager->InitParamIdsFromTarget(0));
    const View* knobs = ViewNamed("Knobs");
    ASSERT_NE(knobs, nullptr);
    EXPECT_EQ(knobs->Ids(), (std::vector<int32_t>{3, 4, 5}));
    // The view contributes 3, 4, 5 and prioritary-param 1 is a zero-based position in that list,
    // so 4 moves to the front while 3 and 5 keep their order. The plain parameter 7 follows.
    EXPECT_EQ(manager->GetParamList(), (std::vector<int32_t>{4, 3, 5, 7}));
    ASSERT_TRUE(manager->InitParamIdsFromTarget(1));
    EXPECT_EQ(manager->GetParamList(), (std::vector<int32_t>{8}));
    // Two controlled-block elements give targets 0 and 1, so 2 is the first index refused.
    EXPECT_FALSE(manager->InitParamIdsFromTarget(2));

    // The builder goes, and with it the manager: the handler forgets it.
    builder.reset();
    // The manager is already destroyed here, so clearing the component tree must not lead the
    // handler back to it.
    root.ClearChildren();
}

TEST_F(LocalPresetBuild, ConfigurationErrorsFailTheBuild)
{
    struct Case {
        std::string actions;
        std::string error;
    };
    // Includes the closing tag of the manager element, so a case that uses it supplies just the
    // opening tag with its attributes.
    const std::string block = "<controlled-block><controlled param='1'/></controlled-block></localpresetmanager>";
    // Knobs exists but is a plain view, not a GuiHandler, and gets the same message as a missing
    // component. An absent extension and a wrong controlled element are reported under the
    // manager's title, lpm.
    const Case cases[] = {
        {"<localpresetmanager title='lpm' extension='fx' path='P' handler='Nobody'>" + block,
            "Local Preset Manager : handler Nobody not found."},
        {"<localpresetmanager title='lpm' extension='fx' path='P' handler='Knobs'>" + block,
            "Local Preset Manager : handler Knobs not found."},
        {"<localpresetmanager title='lpm' extension='fx' path='' handler='Browser'>" + block,
            "Local Preset Manager : The preset path is empty."},
        {"<localpresetmanager title='lpm' path='P' handler='Browser'>" + block,
            "lpm: Attribute (extension) required not defined"},
        {"<localpresetmanager title='lpm' extension='fx' path='P' handler='Browser'><controlled-block>"
         "<controlled name='Knobs' param='3'/></controlled-block></localpresetmanager>",
            "lpm: controlled can't have both 'name' and 'param' attribute."},
        {"<localpresetmanager title='lpm' extension='fx' path='P' handler='Browser'><controlled-block>"
         "<controlled/></controlled-block></localpresetmanager>",
            "lpm: controlled requires either 'name' or 'param' attribute."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Build(Components(), c.actions), c.error) << c.actions;
}

} // namespace
} // namespace Norvak::test
