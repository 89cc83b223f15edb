#include "NorvakProcessor/MidiTakeover.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Norvak::WrapperLib;

namespace {
constexpr int32_t kNone = 0, kHook = 1, kScale = 2, kLegacy = 3, kGlobal = 4;
} // namespace

// A sequence of controller values against one slot's memory: whether the parameter
// follows and where it goes. "p in" is the parameter's value as the caller sees it.
TEST(MidiTakeover, HookAndScaleFollowOnlyOnceTheControllerMeetsTheParameter)
{
    struct Step {
        float c, pIn;
        bool applied;
        float pOut;
        int32_t caught;
    };
    struct Case {
        const char* name;
        int32_t mode;
        MidiTakeoverState start;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"hook picks up when crossing", kHook, {},
            {{0.2f, 0.6f, false, 0.6f, 0}, {0.4f, 0.6f, false, 0.6f, 0}, {0.7f, 0.6f, true, 0.7f, 1},
                {0.75f, 0.7f, true, 0.75f, 1},
                // moved by something else: let go, and the controller has not crossed it again
                {0.8f, 0.3f, false, 0.3f, 0}}},
        {"hook catches within 1/128", kHook, {}, {{0.5f, 0.505f, true, 0.5f, 1}}},
        {"hook ignores a repeated value", kHook, {0.3f, 0.6f, 0}, {{0.3f, 0.6f, false, 0.6f, 0}}},
        {"scale steps up without catching", kScale, {0.5f, 0.2f, 0}, {{0.6f, 0.2f, true, 0.4f, 0}}},
        {"scale steps down and catches", kScale, {0.5f, 0.45f, 0}, {{0.4f, 0.45f, true, 0.4f, 1}}},
        {"scale waits for a first value", kScale, {}, {{0.9f, 0.1f, false, 0.1f, 0}}},
        {"scale: controller at its end goes there", kScale, {0.9f, 0.2f, 0}, {{1.0f, 0.2f, true, 1.0f, 1}}},
    };
    for (const Case& c : cases) {
        MidiTakeoverState state = c.start;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            float p = s.pIn;
            EXPECT_EQ(ApplyTakeover(state, c.mode, s.c, p), s.applied) << c.name << " step " << i;
            EXPECT_NEAR(p, s.pOut, 1e-6f) << c.name << " step " << i;
            EXPECT_EQ(state.caught, s.caught) << c.name << " step " << i;
            EXPECT_EQ(state.lastControllerValue, s.c) << c.name << " step " << i;
            EXPECT_EQ(state.lastParamValue, p) << c.name << " step " << i;
        }
    }
}

// None and global follow at once; the legacy relative decoding of the 7-bit values
// 0, 1, 63, 64, 65 and 127 over the full range. Neither touches the slot's memory.
TEST(MidiTakeover, StatelessModes)
{
    struct Case {
        int32_t mode;
        float c, expected;
    };
    const Case cases[] = {
        {kNone, 0.3f, 0.3f},
        {kGlobal, 0.3f, 0.3f},
        {kLegacy, 0.0f, 64.0f / 127.0f},
        {kLegacy, 1.0f / 127.0f, 65.0f / 127.0f},
        {kLegacy, 63.0f / 127.0f, 1.0f},
        {kLegacy, 64.0f / 127.0f, 64.0f / 127.0f},
        {kLegacy, 65.0f / 127.0f, 63.0f / 127.0f},
        {kLegacy, 1.0f, 1.0f / 127.0f},
    };
    for (const Case& c : cases) {
        MidiTakeoverState state;
        float p = 0.9f;
        EXPECT_TRUE(ApplyTakeover(state, c.mode, c.c, p)) << c.mode << " " << c.c;
        EXPECT_NEAR(p, c.expected, 1e-6f) << c.mode << " " << c.c;
        EXPECT_EQ(state.lastControllerValue, -1.0f);
    }
    // Global takes the manager's mode when one is set.
    MidiTakeoverState state;
    float p = 0.6f;
    EXPECT_FALSE(ApplyTakeover(state, kGlobal, 0.2f, p, kHook));
    EXPECT_EQ(p, 0.6f);
}
