/*
 * Checks the actions that tie parameters together: linked views, whose members pass a changed
 * value on to each other, and component dispatchers, whose followers move with a master. The
 * actions are built from XML by Build, which returns an empty text on success and the error
 * message otherwise. Input then comes in through params.model.Change or a Call to a named slot,
 * and the effect is read back from params.model.values or from the recorded calls.
 */
#include "ActionsFixture.h"

#include "Preset/IPresetManager.h"

using namespace Norvak::test;
using Strings = std::vector<std::string>;

namespace {

// The order of the ids is the order of the members, which matters to the modes that keep an order
// or let the first member impose its value.
std::string Linked(const std::string& element, const std::string& attributes, std::initializer_list<int> ids)
{
    std::string xml = "<" + element + " " + attributes + ">";
    for (const int id : ids)
        xml += "<multiple_params param='" + std::to_string(id) + "'/>";
    return xml + "</" + element + ">";
}

struct LoadingPresets : Norvak::JuceNorvakLib::IPresetManager {
    bool loading = false;
    bool IsPresetLoading() override { return loading; }
};

} // namespace

TEST_F(ActionsTest, LinkedViewsFollowByMode)
{
    // Four items make 80 and 81 discrete; without them the discrete-increasing view would make
    // Build return an error.
    for (const int id : {80, 81})
        params.model.items[id] = 4;
    ASSERT_EQ(Build("",
                  Linked("view_linked", "title='N'", {70, 71, 72}) + Linked("view_linked", "title='I' mode='increasing'", {73, 74, 75}) + Linked("view_linked", "title='DI' mode='discrete-increasing'", {80, 81})),
        "");
    auto& v = params.model.values;
    // Notified: every selected member takes the value.
    params.model.Change(70, 0.4f);
    EXPECT_EQ((std::vector<float>{v[71], v[72]}), (std::vector<float>{0.4f, 0.4f}));
    // Index 2 counts from zero, so this takes 72 out of the selection; it then stays at 0.4 while
    // 71 follows to 0.6.
    Call<void(int, int)>("N", "Parameter_NotifyIdx", 2, 0);
    params.model.Change(70, 0.6f);
    EXPECT_EQ((std::vector<float>{v[71], v[72]}), (std::vector<float>{0.6f, 0.4f}));
    params.model.Change(72, 0.1f); // an unselected member does not lead
    EXPECT_EQ(v[71], 0.6f);

    // Increasing: the group keeps its order.
    v[73] = 0.2f, v[75] = 0.8f;
    // Raising the middle member to 0.9 pushes 75 up from 0.8, while 73 at 0.2 is already below and
    // stays.
    params.model.Change(74, 0.9f);
    EXPECT_EQ((std::vector<float>{v[73], v[75]}), (std::vector<float>{0.2f, 0.9f}));
    // The other direction: 73 is pulled down from 0.2 to 0.1, and 75 keeps 0.9.
    params.model.Change(74, 0.1f);
    EXPECT_EQ((std::vector<float>{v[73], v[75]}), (std::vector<float>{0.1f, 0.9f}));

    // Discrete-increasing: index / n, which reads back as the same index.
    params.model.Change(80, 0.75f);
    // With 4 items 0.75 is index 3, and 3 / 4 gives 0.75 again.
    EXPECT_EQ(v[81], 0.75f);
}

TEST_F(ActionsTest, LinkedViewsSwitchOnAndImposeTheFirstOrSmallestValue)
{
    LoadingPresets presets;
    presetManager = &presets;
    ASSERT_EQ(Build("",
                  Linked("view_linked_controlled", "title='C' param='90' start-as-unlinked='1'", {91, 92}) + Linked("view_linked", "title='M' link-affinity='min' start-as-unlinked='1'", {93, 94}) + Linked("view_linked", "title='P'", {95, 96})),
        "");
    auto& v = params.model.values;
    params.model.Change(91, 0.7f);
    EXPECT_EQ(v[92], 0.0f); // unlinked
    params.model.Change(90, 1.0f); // the control switches linking on: the first imposes
    EXPECT_EQ(v[92], 0.7f);
    // Switching off changes no value: 92 keeps 0.7 and the later 0.2 on 91 is not copied.
    params.model.Change(90, 0.0f);
    params.model.Change(91, 0.2f);
    EXPECT_EQ(v[92], 0.7f);

    // Written straight into the map, so no change is notified and only the toggle can bring the
    // two together.
    v[93] = 0.8f, v[94] = 0.3f;
    Call<void(int)>("M", "ToggleLinkedViewActive", 1);
    EXPECT_EQ(v[93], 0.3f); // the smallest wins

    // During a preset load a change stays with its own parameter. Sending the same 0.5 afterwards
    // shows that the flag is asked again at each change.
    presets.loading = true;
    params.model.Change(95, 0.5f);
    EXPECT_EQ(v[96], 0.0f);
    presets.loading = false;
    params.model.Change(95, 0.5f);
    EXPECT_EQ(v[96], 0.5f);
}

TEST_F(ActionsTest, LinkedComponentsFollowTheirMaster)
{
    // Members are numbered from 1: "100+" 1.. 3 are the parameters 101 to 103.
    ASSERT_EQ(Build(Probes({"A"}),
                  "<linkedcompparamdispatcher title='Rel' param_prefix='100+' params_count='3'/>"
                  "<linkedcompparamdispatcher title='Abs' param_prefix='0+' param_suffix='0' params_count='2' "
                  "absolute_link='1'/>"
                  "<linkedcompparamdispatcher title='Sig' param_prefix='200+' params_count='2' update-mode='signal'/>"
                  "<connect title='c' src='Sig' signal='lcpd_updateparam' dest='A' slot='IntFloat'/>"),
        "");
    auto& v = params.model.values;
    v[101] = 0.5f, v[102] = 0.2f, v[103] = 0.95f;
    // The index counts from zero although the parameters are numbered from 1, so index 0 of Rel is
    // 101. State 1 makes a follower, state 3 the master.
    const auto status = [&](const char* title, int index, int state) {
        Call<void(int, int)>(title, "LinkedComponentParamDispatcherStatus", index, state);
    };
    const auto moved = [&](const char* title, int id, float value) {
        Call<void(int, float)>(title, "lcpdParamChanged", id, value);
    };
    moved("Rel", 101, 0.7f); // no master yet
    status("Rel", 1, 1), status("Rel", 2, 1), status("Rel", 0, 3);
    moved("Rel", 102, 0.9f); // not the master
    EXPECT_EQ((std::vector<float>{v[102], v[103]}), (std::vector<float>{0.2f, 0.95f}));
    // The master goes from 0.5 to 0.6, so each follower gets 0.1 more: 102 reaches 0.3, and 103
    // would reach 1.05.
    moved("Rel", 101, 0.6f);
    EXPECT_NEAR(v[102], 0.3f, 1e-6f);
    EXPECT_EQ(v[103], 1.0f); // limited
    // The step of -0.1 applies to the followers' present values, so 103 goes from 1.0 to 0.9 and
    // not back to 0.95.
    moved("Rel", 101, 0.5f);
    EXPECT_NEAR(v[102], 0.2f, 1e-6f);
    EXPECT_NEAR(v[103], 0.9f, 1e-6f); // lost part of its offset

    // The suffix is appended to the number, so members 1 and 2 are parameters 10 and 20. An
    // absolute link copies the value itself.
    status("Abs", 1, 1), status("Abs", 0, 3);
    moved("Abs", 10, 0.35f);
    EXPECT_EQ(v[20], 0.35f);

    v[201] = 0.5f, v[202] = 0.1f;
    status("Sig", 1, 1), status("Sig", 0, 3);
    // Drops the calls recorded so far, so that the last check sees those of this update alone.
    params.model.calls.clear();
    // In signal mode 202 gets 0.1 + 0.1 = 0.2 through the connected signal, and the model is not
    // called.
    moved("Sig", 201, 0.6f);
    EXPECT_EQ(Take(), (Strings{"A.IntFloat(202,0.2)"}));
    EXPECT_EQ(params.model.calls, Strings{});
}

TEST_F(ActionsTest, BrokenLinkedActionsGiveTheirMessage)
{
    // Messages are compared whole, spelling included. Parameters 1 and 2 have no item count here,
    // which is what the discrete case relies on.
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {Linked("view_linked", "title='L' mode='sideways'", {1, 2}), "Unknown mode sideways for ViewLinked"},
        {Linked("view_linked", "title='L' link-affinity='max'", {1, 2}), "Unknown affinity max for ViewLinked"},
        {Linked("view_linked", "title='L' mode='discrete-increasing'", {1, 2}),
            "Trying to use the discrete inscreasing mode with non discrete parameters"},
        {Linked("view_linked_controlled", "title='L'", {1, 2}), "ViewLinkedControlled requires a paramId"},
        {"<linkedcompparamdispatcher title='L' params_count='2'/>",
            "[LINKED COMPONENT PARAM DISPATCHER] Missing attribute param_prefix"},
        {"<linkedcompparamdispatcher title='L' param_prefix='1'/>",
            "[LINKED COMPONENT PARAM DISPATCHER] Missing attribute params_count"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build("", c.xml), c.message) << c.xml;
}
