#include "widgets/modular/ModuleManager.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Norvak::JuceNorvakLib;

namespace {

// Three positions (parameters 900 to 902) over four modules 100 pixels wide;
// value index 3 means an empty position.
struct ModuleManagers : Norvak::test::WidgetKit {
    void SetUp() override
    {
        WidgetKit::SetUp();
        for (const int id : {900, 901, 902})
            parameters.model.items[id] = 4;
    }
    static std::string Element(int modules = 4, const std::string& params = "<multiple_params param='900'/><multiple_params param='901'/><multiple_params param='902'/>")
    {
        std::string xml = "<modulemanager title='W' x='0' y='0' w='300' h='50' empty-index='3'>" + params;
        for (int m = 0; m < modules; ++m)
            xml += "<smartcomponent title='M" + std::to_string(m) + "' x='0' y='0' w='100' h='50'/>";
        return xml + "</modulemanager>";
    }
    ModuleManager* Manager(int p0, int p1, int p2)
    {
        parameters.model.values[900] = static_cast<float>(p0) / 3.0f;
        parameters.model.values[901] = static_cast<float>(p1) / 3.0f;
        parameters.model.values[902] = static_cast<float>(p2) / 3.0f;
        auto* m = dynamic_cast<ModuleManager*>(Build(Element(), 300, 50));
        EXPECT_NE(m, nullptr) << error;
        if (m)
            m->moduleChanged.connect([this](int module, int shown) { changes.emplace_back(module, shown); });
        return m;
    }
    std::vector<std::pair<int, int>> changes;
};

} // namespace

TEST_F(ModuleManagers, PlacesAndSwapsModules)
{
    ModuleManager* m = Manager(2, 0, 1);
    ASSERT_NE(m, nullptr);
    const auto& modules = m->Modules();
    ASSERT_EQ(modules.size(), 4u);
    EXPECT_EQ(modules[2]->getX(), 0);
    EXPECT_EQ(modules[0]->getX(), 100);
    EXPECT_EQ(modules[1]->getX(), 200);
    EXPECT_FALSE(modules[3]->isVisible()); // named by no position

    // Position 2 takes module 2: position 0 empties, module 1 goes.
    parameters.model.Change(902, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(parameters.model.values[900], 1.0f);
    EXPECT_FALSE(modules[1]->isVisible());
    EXPECT_TRUE(modules[2]->isVisible());
    EXPECT_EQ(modules[2]->getX(), 200);
    EXPECT_EQ(changes.front(), std::make_pair(1, 0));
    // Positions follow a resize.
    m->setSize(600, 50);
    EXPECT_EQ(modules[2]->getX(), 400);

    // An empty position hides its module and touches no other.
    changes.clear();
    parameters.model.Change(901, 1.0f);
    EXPECT_FALSE(modules[0]->isVisible());
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}}));
    EXPECT_FLOAT_EQ(parameters.model.values[902], 2.0f / 3.0f);
}

TEST_F(ModuleManagers, Refusals)
{
    // Fewer than two modules: the empty value would divide by zero.
    EXPECT_TRUE(FailsWith(Element(1), "Module Manager - W has 1 module(s): it needs at least two", 300, 50));
    EXPECT_TRUE(FailsWith(Element(4, "<multiple_params param='900'/>"), "Module Manager - This component must contain at least two modules", 300, 50));
    // A value past the last module that is not the empty one is logged and ignored.
    parameters.model.items[900] = 6;
    ModuleManager* m = Manager(0, 1, 2);
    ASSERT_NE(m, nullptr);
    Norvak::test::LogCapture log({"parameters"});
    parameters.model.Change(900, 4.0f / 5.0f);
    EXPECT_TRUE(log.Contains("Module Manager - Incorrect index value"));
    EXPECT_TRUE(m->Modules()[0]->isVisible());
}
