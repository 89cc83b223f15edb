// The assignment table of one configuration: learning and unlearning slots, which
// slot drives a controller (the user's over the hardware's), and the takeover
// memory kept per slot.
#include "midi/MidiConfigManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using Norvak::WrapperLib::MidiAssignment;
using Norvak::WrapperLib::MidiConfigManager;

namespace {
const MidiAssignment& Slot(MidiConfigManager& m, int32_t controller, int32_t channel)
{
    return m.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(controller, channel)];
}
} // namespace

// One parameter may sit on several slots; unlearning takes it from the first one
// only, and that slot keeps its range, relative flag and takeover mode.
TEST(MidiConfigManager, AssigningAndUnassigningSlots)
{
    MidiConfigManager m;
    EXPECT_FALSE(m.AssignEntry(5, 130, 0));
    EXPECT_FALSE(m.AssignEntry(5, 7, 16));
    ASSERT_TRUE(m.AssignEntry(5, 129, 15)); // pitch bend on channel 16
    ASSERT_TRUE(m.AssignEntry(5, 7, 0));
    ASSERT_TRUE(m.AssignEntry(5, 10, 0));
    m.SetRangeEntry(32, 96, 7, 0);
    m.SetTakeoverEntry(1, 7, 0);
    int32_t controller = -2, channel = -2;
    m.GetMidiCCAssignedToParam(5, controller, channel);
    EXPECT_EQ(controller, 7);
    EXPECT_EQ(channel, 0);

    ASSERT_TRUE(m.AssignEntry(5, -1, -1));
    EXPECT_FALSE(Slot(m, 7, 0).assigned);
    EXPECT_EQ(Slot(m, 7, 0).minimum, 32);
    EXPECT_EQ(Slot(m, 7, 0).takeover, 1);
    EXPECT_TRUE(Slot(m, 10, 0).assigned);
    EXPECT_TRUE(Slot(m, 129, 15).assigned);
    m.GetMidiCCAssignedToParam(5, controller, channel);
    EXPECT_EQ(controller, 10);
    EXPECT_FALSE(m.AssignEntry(6, -1, -1)); // not assigned anywhere

    // Learning the slot again: full range, absolute, the slot's own takeover mode.
    m.SetTakeoverMode(2);
    ASSERT_TRUE(m.AssignEntry(8, 7, 0));
    EXPECT_EQ(Slot(m, 7, 0).paramId, 8);
    EXPECT_EQ(Slot(m, 7, 0).minimum, 0);
    EXPECT_EQ(Slot(m, 7, 0).maximum, 127);
    EXPECT_EQ(Slot(m, 7, 0).takeover, 1);
    ASSERT_TRUE(m.AssignEntry(8, 20, 0)); // a fresh slot takes the chosen mode
    EXPECT_EQ(Slot(m, 20, 0).takeover, 2);
}

// The user's slot drives its controller; where it is free (or holds no parameter)
// the hardware configuration's slot does, unless the user forgot a controller
// learned there: that one drives nothing.
TEST(MidiConfigManager, UserSlotsOverrideHardwareSlots)
{
    Norvak::test::TempDir dir;
    const std::string path = dir.Write("hw.xml",
        "<rootnode><midiconfig name=\"Box\"><assignment controller=\"1\" channel=\"0\" paramid=\"40\"/>"
        "<assignment controller=\"2\" channel=\"0\" paramid=\"41\"/><assignment controller=\"3\" channel=\"0\" "
        "paramid=\"42\"/></midiconfig><defaultmidiconfig name=\"Box\"/></rootnode>");
    MidiConfigManager m;
    ASSERT_TRUE(m.LoadMIDIConfigs(path, true, {}));
    ASSERT_TRUE(m.AssignEntry(7, 1, 0));
    ASSERT_TRUE(m.AssignEntry(-1, 2, 0));
    ASSERT_TRUE(m.AssignEntry(8, 3, 0)); // learned, then forgotten: the user's, free
    ASSERT_TRUE(m.AssignEntry(8, -1, -1));
    struct Case {
        int32_t controller;
        int32_t expected; // -2: nothing drives it
    };
    for (const Case& c : {Case{1, 7}, Case{2, 41}, Case{3, -2}, Case{4, -2}}) {
        SCOPED_TRACE(c.controller);
        const MidiAssignment* e = m.FindAssignment(c.controller, 0);
        EXPECT_EQ(e ? e->paramId : -2, c.expected);
    }
    EXPECT_EQ(m.FindAssignment(1, 16), nullptr);
}

// Hook takeover through the manager's memory of the slot: the first values only
// record the controller until it crosses the parameter; learning the slot again
// forgets it.
TEST(MidiConfigManager, TakeoverMemoryIsPerSlot)
{
    MidiConfigManager m;
    ASSERT_TRUE(m.AssignEntry(5, 7, 0));
    float p = 0.6f;
    EXPECT_FALSE(m.ApplyTakeover(7, 0, 1, 0.2f, p));
    EXPECT_FALSE(m.ApplyTakeover(7, 0, 1, 0.4f, p));
    EXPECT_FALSE(m.ApplyTakeover(8, 0, 1, 0.7f, p)); // another slot has its own memory
    EXPECT_TRUE(m.ApplyTakeover(7, 0, 1, 0.7f, p));
    EXPECT_FLOAT_EQ(p, 0.7f);
    EXPECT_TRUE(m.ApplyTakeover(7, 0, 1, 0.1f, p)); // caught: follows
    EXPECT_FLOAT_EQ(p, 0.1f);
    ASSERT_TRUE(m.AssignEntry(5, 7, 0));
    p = 0.6f;
    EXPECT_FALSE(m.ApplyTakeover(7, 0, 1, 0.2f, p));
    EXPECT_FALSE(m.ApplyTakeover(7, 130, 1, 0.6f, p));
}

// The user list as the configuration toolbar edits it: saving a copy under a name
// (cut to 127 characters), choosing, and deleting, after which the one at the
// deleted place (else the last) is current and the list is never empty.
TEST(MidiConfigManager, UserListSaveChooseAndDelete)
{
    MidiConfigManager m;
    ASSERT_EQ(m.UserConfigName(), "Default");
    ASSERT_TRUE(m.AssignEntry(5, 7, 0));
    m.SaveUserConfigAs("A");
    m.SaveUserConfigAs("B");
    m.SaveUserConfigAs(std::string(200, 'x'));
    EXPECT_EQ(m.UserConfigName(), std::string(127, 'x'));
    EXPECT_TRUE(Slot(m, 7, 0).assigned) << "a saved copy keeps the assignments";
    EXPECT_FALSE(m.SelectUserConfig("nothing"));
    EXPECT_EQ(m.UserConfigName(), std::string(127, 'x'));

    const struct {
        std::string select, remove, current;
        std::vector<std::string> left;
    } steps[] = {
        {"A", "A", "B", {"Default", "B", std::string(127, 'x')}}, // the follower takes its place
        {"B", "Default", "B", {"B", std::string(127, 'x')}}, // an earlier one goes: B stays
        {"B", std::string(127, 'x'), "B", {"B"}}, // another one goes
        {"B", "B", "Empty", {"Empty"}}, // the last one goes: "Empty" stands in
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.remove.substr(0, 10));
        ASSERT_TRUE(m.SelectUserConfig(s.select));
        m.DeleteUserConfig(s.remove);
        EXPECT_EQ(m.UserConfigName(), s.current);
        EXPECT_EQ(m.MidiConfigNames(0), s.left);
    }
    m.SaveUserConfigAs("C");
    m.SaveUserConfigAs("D");
    ASSERT_TRUE(m.SelectUserConfig("D"));
    m.DeleteUserConfig("D"); // current and last: the one before it
    EXPECT_EQ(m.UserConfigName(), "C");
}
