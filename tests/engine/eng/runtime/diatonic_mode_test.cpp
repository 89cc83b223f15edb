#include "eng/runtime/diatonic_mode.h"

#include <gtest/gtest.h>

#include "stage_rig.h"

using kelm::DiatonicMode;

namespace {

struct Mode {
    explicit Mode(bool on)
    {
        mode.attach(&rig.context);
        rig.publish([&] { return mode.applyModel(on); });
        rig.context.setAudioThread();
        if (rig.context.fetchUpdate()) mode.adopt(1);
        rig.context.releaseUpdate();
        rig.context.clearAudioThread();
    }
    ~Mode() { mode.attach(nullptr); }

    stagetest::Rig rig;
    DiatonicMode mode;
};

// Field of pitch class C, D, E, F, G, A, B.
uint32_t field(uint32_t state, int whiteIndex)
{
    return (state >> (4 * whiteIndex)) & 0xfu;
}

} // namespace

// The black keys switch white pitch classes in the harp-pedal order; the other
// black keys are swallowed without effect, white keys pass.
TEST(DiatonicMode, BlackKeysSwitchWhiteKeysAndAreSwallowed)
{
    Mode m(true);
    struct Step {
        int note;
        bool consumed, changed;
        int white; // field that must hold `value` afterwards; -1 none
        uint32_t value;
    } steps[] = {
        {44, true, false, 0, DiatonicMode::kNatural}, // G#2: C natural (it was)
        {42, true, true, 0, DiatonicMode::kFlat}, // F#2: C flat
        {42, true, false, 0, DiatonicMode::kFlat}, // again: no change
        {70, true, true, 2, DiatonicMode::kSharp}, // A#4: E sharp
        {30, true, true, 1, DiatonicMode::kFlat}, // F#1 (d = 0): D flat
        {102, true, true, 5, DiatonicMode::kFlat}, // F#6 (d = 6): A flat
        {104, true, true, 5, DiatonicMode::kNatural}, // G#7 (d = 6): A natural
        {114, true, false, -1, 0}, // F#7: d = 7, no field
        {61, true, false, -1, 0}, // C#
        {63, true, false, -1, 0}, // D#
        {18, true, false, -1, 0}, // F#0, below 30
        {22, true, false, -1, 0}, // A#0, below 30
        {60, false, false, -1, 0}, // white keys pass
        {-1, false, false, -1, 0},
    };
    for (const Step& s : steps) {
        const DiatonicMode::Filter f = m.mode.filterNote(s.note);
        EXPECT_EQ(f.consumed, s.consumed) << s.note;
        EXPECT_EQ(f.changed, s.changed) << s.note;
        if (s.white >= 0) {
            EXPECT_EQ(field(m.mode.state(), s.white), s.value) << s.note;
        }
    }
    // C flat, D flat, E sharp; A back to natural.
    EXPECT_FLOAT_EQ(m.mode.detuneCents(60), -100.0f);
    EXPECT_FLOAT_EQ(m.mode.detuneCents(38), -100.0f);
    EXPECT_FLOAT_EQ(m.mode.detuneCents(64), 100.0f);
    EXPECT_FLOAT_EQ(m.mode.detuneCents(69), 0.0f);
    EXPECT_FLOAT_EQ(m.mode.detuneCents(61), 0.0f); // black keys never detune
    EXPECT_TRUE(m.mode.resetState());
    EXPECT_FALSE(m.mode.resetState());
    EXPECT_FLOAT_EQ(m.mode.detuneCents(60), 0.0f);
}

TEST(DiatonicMode, DisabledModeLetsEveryNoteThroughAndDetunesNothing)
{
    Mode m(false);
    m.mode.setState(0xfu); // C flat left from before
    for (int note : {42, 44, 61, 60})
        EXPECT_FALSE(m.mode.filterNote(note).consumed) << note;
    EXPECT_FLOAT_EQ(m.mode.detuneCents(60), 0.0f);
    float dampers[3] = {0.3f, 0.0f, 1.0f};
    const float resting[3] = {0.0f, 0.0f, 0.0f};
    std::array<int16_t, 128> keys;
    keys.fill(-1);
    keys[60] = 0, keys[61] = 1, keys[62] = 2;
    m.mode.mapDampers(dampers, resting, 3, keys);
    EXPECT_FLOAT_EQ(dampers[0], 0.3f);
    EXPECT_FLOAT_EQ(dampers[2], 1.0f);
}

// With E sharp and B flat, held E lifts the F string and held B lifts the A#
// string; E, B and every black key that no neighbour lifts rest at their
// resting value (a key without a damper stays up), never at a marker value.
TEST(DiatonicMode, DampersFollowTheRetunedStringsAndUnliftedKeysRest)
{
    Mode m(true);
    m.mode.filterNote(70); // A#4: E sharp
    m.mode.filterNote(78); // F#5 (d = 4): F flat
    m.mode.filterNote(66); // F#4 (d = 3): E flat, then sharp again
    m.mode.filterNote(70);
    m.mode.filterNote(54); // F#3 (d = 2): B flat
    ASSERT_FLOAT_EQ(m.mode.detuneCents(64), 100.0f);
    ASSERT_FLOAT_EQ(m.mode.detuneCents(65), -100.0f);
    ASSERT_FLOAT_EQ(m.mode.detuneCents(71), -100.0f);

    // Keys 0..12 are notes 60..72.
    std::array<int16_t, 128> keys;
    keys.fill(-1);
    for (int k = 0; k <= 12; ++k) keys[size_t(60 + k)] = int16_t(k);
    float lift[13] = {};
    float resting[13] = {};
    resting[11] = 1.0f; // B has no damper
    lift[4] = 1.0f; // E held: it plays F
    lift[5] = 0.6f; // F held: it plays E
    lift[11] = 1.0f; // B (undamped) plays A#
    lift[0] = 0.25f; // C plays itself
    m.mode.mapDampers(lift, resting, 13, keys);
    const float want[13] = {
        0.25f, // C
        0.0f, // C#: rests
        0.0f, // D
        0.0f, // D#
        0.6f, // E string: lifted by F flattened onto it
        1.0f, // F string: lifted by E sharpened onto it
        0.0f, // F#
        0.0f, // G
        0.0f, // G#
        0.0f, // A
        1.0f, // A# string: lifted by B flattened onto it
        1.0f, // B: retuned, nothing lifts it, rests up (no damper)
        0.0f, // C
    };
    for (int k = 0; k < 13; ++k) EXPECT_FLOAT_EQ(lift[k], want[k]) << "key " << k;
}
