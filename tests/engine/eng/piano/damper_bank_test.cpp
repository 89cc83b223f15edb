// Damper ring: the copied extra modes with the damper's decay, the strike level
// left at the damper's fall, the pickup mode, a table too small for the note
// (warned once, deferred from the real-time thread) and the real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/env.h"
#include "bas/error.h"
#include "eng/piano/damper_bank.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

// `strings` strings; string rows at 100 Hz steps, then extra rows at 1000 Hz
// steps; decays 2 per second, gains 0.5, phases 0.25.
PartialSet noteSet(uint32_t strings, uint32_t stringRows, uint32_t extraRows)
{
    PartialSet set;
    set.reserve(1024);
    set.resize(strings, stringRows + extraRows);
    for (uint32_t p = 0; p < stringRows + extraRows; ++p)
        for (uint32_t s = 0; s < strings; ++s) {
            const size_t i = size_t(p) * strings + s;
            set.frequencies[i] = p < stringRows ? 100.0f * float(p + 1) : 1000.0f * float(p - stringRows + 1) + float(s);
            set.decays[i] = 2.0f;
            set.amplitudes[i] = 0.5f;
            set.phases[i] = 0.25f;
        }
    return set;
}

DamperBankModel model()
{
    DamperBankModel m;
    m.typeIs1or5 = true;
    m.frequencyScale = 1.01f;
    m.timeFactor = 2.0f;
    m.dampingTime = 0.5f;
    m.position = 35.0f;
    m.damperNoiseLevel = 0.5f;
    m.noteGain = 2.0f;
    m.hammerTineNoise = std::log(2.0f);
    m.blockLength = 64;
    return m;
}

} // namespace

TEST(DamperBank, RingsTheExtraModesWithTheDamperDecay)
{
    DamperBank bank;
    bank.init(256);
    Arena arena(1 << 18);
    const PartialSet shared = noteSet(2, 4, 2);
    std::vector<float> noise(64, 0.0f);
    bool ok = false;
    const rtguard::Counts c = rtguard::measure([&] {
        ok = bank.setup(model(), false, shared, 0.8f, 4, 2);
        bank.start(4800, arena);
        bank.render(noise.data(), 64);
    });
    EXPECT_TRUE(c.clean()) << c;
    ASSERT_TRUE(ok);
    ASSERT_TRUE(bank.running);
    EXPECT_EQ(bank.set.partialCount, 2u);
    // gain = level x note gain x velocity response x e^-oA = 0.5 x 2 x 0.8 / 2.
    EXPECT_FLOAT_EQ(bank.gain, 0.4f);
    EXPECT_FLOAT_EQ(bank.fadePeriods, 0.5f);
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t s = 0; s < 2; ++s) {
            const size_t k = size_t(i) * 2 + s;
            EXPECT_FLOAT_EQ(bank.set.frequencies[k], (1000.0f * float(i + 1) + float(s)) * 1.01f);
            EXPECT_FLOAT_EQ(bank.set.decays[k], 2.0f + 10.36f / (2.0f * 0.5f)); // 90 dB in tau x T
            // The strike's level left after 0.1 s of the first decay, times the gain.
            EXPECT_NEAR(bank.set.amplitudes[k], 0.5f * std::exp(-0.1f * 2.0f) * 0.4f, 1e-6f);
        }
    float peak = 0.0f;
    for (float v : noise) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
    EXPECT_FALSE(bank.finished());
}

// On memory the caller gives, the set and the block stay within memoryFloats,
// and the ring is the one the bank makes with memory of its own.
TEST(DamperBank, RingsAlikeInCallerMemoryAndStaysWithinIt)
{
    const uint32_t maxBlock = 100; // not a multiple of four
    const size_t floats = DamperBank::memoryFloats(maxBlock);
    std::vector<float> memory(floats + 8, 7.0f);
    float* inside = memory.data() + 4; // 16-byte aligned as the vector's storage
    std::fill(inside, inside + floats, 0.0f);
    const PartialSet shared = noteSet(2, 4, 2);
    std::vector<std::vector<float>> rings;
    for (float* given : {static_cast<float*>(nullptr), inside}) {
        DamperBank bank;
        bank.init(maxBlock, given);
        Arena arena(1 << 18);
        ASSERT_TRUE(bank.setup(model(), false, shared, 0.8f, 4, 2));
        bank.start(4800, arena);
        std::vector<float> noise(64 * 8, 0.0f);
        for (uint32_t b = 0; b < 8; ++b) bank.render(noise.data() + 64 * b, 64);
        rings.push_back(noise);
    }
    EXPECT_EQ(rings[0], rings[1]);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(memory[i], 7.0f);
        EXPECT_EQ(memory[4 + floats + i], 7.0f);
    }
}

TEST(DamperBank, PickupModeAndDisabledCases)
{
    DamperBank bank;
    bank.init(256);
    const PartialSet shared = noteSet(1, 4, 0);
    DamperBankModel m = model();
    m.typeIs1or5 = false;
    m.typeIs3WithPickups = true;
    ASSERT_TRUE(bank.setup(m, false, shared, 0.8f, 4, 0));
    ASSERT_TRUE(bank.enabled);
    EXPECT_FLOAT_EQ(bank.set.frequencies[0], 1010.0f);
    EXPECT_FLOAT_EQ(bank.set.decays[0], 90.0f / (2.0f * 80.0f / 1010.0f));
    EXPECT_FLOAT_EQ(bank.firstDecay, 1.0f);
    EXPECT_FLOAT_EQ(bank.gain, 0.8f);

    ASSERT_TRUE(bank.setup(m, true, shared, 0.8f, 4, 0)); // bowed
    EXPECT_FALSE(bank.enabled);
    EXPECT_TRUE(bank.finished());
    m.typeIs3WithPickups = false; // neither kind, or no extra modes
    ASSERT_TRUE(bank.setup(m, false, shared, 0.8f, 4, 0));
    EXPECT_TRUE(bank.finished());
}

// 2 strings x 40 extra rows do not fit 64 modes: four rows are kept and the
// warning "763D" waits in the deferred ring until a control thread drains it;
// a second such note does not warn again.
TEST(DamperBank, TooManyModesKeepFourAndWarnOnce)
{
    DamperBank bank;
    bank.init(256);
    const PartialSet shared = noteSet(2, 4, 40);
    ScopedReportCapture capture;
    bool ok = false;
    rtguard::measure([&] {
        ok = bank.setup(model(), false, shared, 0.8f, 4, 40);
        ok = ok && bank.setup(model(), false, shared, 0.8f, 4, 40);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(bank.set.partialCount, 4u);
    EXPECT_EQ(capture.count(), 0u);
    drainDeferredReports();
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_TRUE(capture.has(kReportWarning, "763D"));
}
