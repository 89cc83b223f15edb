// Attack noise: the onset frame, the level law, the strike-slope filters, the
// cross-fade of two layers, the end of the sample and the real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "eng/piano/attack_sample_player.h"
#include "eng/piano/note_model.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr float kAttackSamplePlayerRate = 48000.0f;

// Two layers: a long one of ramps 1, 2, 3, ... and a short one of constant -1.
struct Layers {
    std::vector<float> a, b;
    ModelShared shared;
    Layers() : a(256), b(128, -1.0f)
    {
        for (size_t i = 0; i < a.size(); ++i) a[i] = float(i + 1);
        shared.layerSamples = {{0, a.data(), a.size()}, {10, b.data(), b.size()}};
    }
};

AttackModel flatModel(float position)
{
    AttackModel m;
    m.curvePosition = position;
    m.gainExponent = 1.0f;
    m.fundamental = 100.0f;
    m.sampleRate = kAttackSamplePlayerRate;
    m.filterTriple = {1000.0f, 1000.0f, 1000.0f};
    return m;
}

std::vector<float> play(AttackSamplePlayer& p, uint32_t blocks, uint32_t frames = 64)
{
    std::vector<float> y(size_t(blocks) * frames, 7.0f);
    for (uint32_t k = 0; k < blocks; ++k) p.render(y.data() + size_t(k) * frames, frames, k * frames);
    return y;
}

} // namespace

// An onset delay of 130 frames starts the sample at note frame 128; an onset of
// 100 inside the second block starts it there at frame 36 of the block.
TEST(AttackSamplePlayer, StartsAtTheOnsetRoundedUpToFour)
{
    Layers layers;
    for (uint32_t delay : {130u, 100u}) {
        AttackSamplePlayer p;
        XorShift128 rng;
        ASSERT_TRUE(p.setup(layers.shared, flatModel(0.0f), rng, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, delay));
        const uint32_t start = (delay + 3u) & ~3u; // never before the note
        EXPECT_EQ(p.startFrame, start);
        const std::vector<float> y = play(p, 8);
        // Level (2 x 0.5 + 0.002)^1 on layer 0 alone.
        const float g = 1.002f;
        for (uint32_t n = 0; n < y.size(); ++n) {
            const float want = n < start ? 0.0f : (n - start < 256 ? g * float(n - start + 1) : 0.0f);
            ASSERT_NEAR(y[n], want, 1e-3f * (1 + want)) << delay << " " << n;
        }
        EXPECT_TRUE(p.started);
    }
}

// Half-way between the layers: half of each, the short one ending first.
TEST(AttackSamplePlayer, CrossFadesTwoLayers)
{
    Layers layers;
    AttackSamplePlayer p;
    XorShift128 rng;
    AttackModel m = flatModel(5.0f);
    m.gainExponent = 13.0f; // the linear law: ((2 vr - 1)(m - 13) + 1) u = u
    m.noiseDeviation = 2.0f;
    bool ok = false;
    std::vector<float> y(256);
    const rtguard::Counts c = rtguard::measure([&] {
        ok = p.setup(layers.shared, m, rng, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
        for (uint32_t k = 0; k < 4; ++k) p.render(y.data() + 64 * k, 64, 64 * k);
    });
    EXPECT_TRUE(c.clean()) << c;
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(p.gainA, 1.0f);
    EXPECT_FLOAT_EQ(p.gainB, 1.0f);
    EXPECT_NEAR(y[0], 1.0f - 1.0f, 1e-4f);
    EXPECT_NEAR(y[127], 128.0f - 1.0f, 1e-2f);
    EXPECT_NEAR(y[128], 129.0f, 1e-2f);
}

// The level: ((g - 1) p + 1)((h' - 1) h + 1)((l - 1) s + 1) V with the power law.
TEST(AttackSamplePlayer, LevelLaw)
{
    Layers layers;
    AttackModel m = flatModel(0.0f);
    m.gainExponent = 2.0f;
    m.noiseDeviation = 0.5f;
    m.pinchGain = 3.0f;
    m.softGainFactor = 0.5f;
    m.glissandoGain = 2.0f;
    AttackSamplePlayer p;
    XorShift128 rng;
    ASSERT_TRUE(p.setup(layers.shared, m, rng, 0.25f, 0.0f, 0.5f, 1.0f, 0.5f, 0));
    const float v = std::pow(0.502f, 2.0f) * 0.5f;
    EXPECT_NEAR(p.gainA, 3.0f * 0.75f * 1.5f * v, 1e-6f);
}

// The strike's slope sets the first shelf (its gain at Nyquist is L dB) and adds
// a shelf back down when bright, a low-pass when very dull (below -100 dB).
TEST(AttackSamplePlayer, SlopeFilters)
{
    Layers layers;
    struct Case {
        float eqSlope;
        uint32_t sections;
        float shelfDb;
    } cases[] = {{0.0f, 1, 0.0f}, {1e-5f, 2, 21050.0f * 0.001f / 100.0f / 2.0f}, {-0.01f, 2, -105.25f}};
    for (const Case& c : cases) {
        AttackModel m = flatModel(0.0f);
        m.eqSlope = c.eqSlope;
        AttackSamplePlayer p;
        XorShift128 rng;
        ASSERT_TRUE(p.setup(layers.shared, m, rng, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0));
        EXPECT_EQ(p.sectionCount, c.sections) << c.eqSlope;
        EXPECT_NEAR(p.shelfDb, c.shelfDb, 1e-3f);
        const Biquad& s = p.sections[0];
        const double ny = (s.b0 - s.b1 + s.b2) / (1.0 + s.na1 - s.na2);
        EXPECT_NEAR(20 * std::log10(std::fabs(ny)), c.shelfDb, 0.05 + 1e-3 * std::fabs(c.shelfDb)) << c.eqSlope;
        if (c.sections < 2) continue;
        // Bright: a shelf of -2L dB; very dull: a low-pass (nothing at Nyquist).
        const Biquad& t = p.sections[1];
        const double dc = (t.b0 + t.b1 + t.b2) / (1.0 - t.na1 - t.na2);
        const double top = (t.b0 - t.b1 + t.b2) / (1.0 + t.na1 - t.na2);
        EXPECT_NEAR(dc, 1.0, 1e-4) << c.eqSlope;
        if (c.shelfDb > 0) {
            EXPECT_NEAR(20 * std::log10(std::fabs(top)), -2 * c.shelfDb, 0.01);
        } else {
            EXPECT_NEAR(top, 0.0, 1e-6);
        }
    }
    // No layers: refused, silent.
    ModelShared empty;
    AttackSamplePlayer p;
    XorShift128 rng;
    EXPECT_FALSE(p.setup(empty, flatModel(0.0f), rng, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0));
    std::vector<float> y = play(p, 2);
    for (float v : y) EXPECT_EQ(v, 0.0f);
}
