/*
 * Checks how PolyCabinet::build turns records into channels, output gains and a set of convolution
 * routes. A record takes its response from rays, stored impulse items or the soundboard cache, and
 * the convolved ones feed ImpulseSet routes numbered by entry and microphone. The tests build
 * again on a cabinet that keeps state between builds: unchanged inputs must bring no new search or
 * computation, and changed ones must drop what no longer applies. grandRecord and layeredInputs
 * supply the common input, which the tests then alter.
 */
#include "eng/soundboard/poly_cabinet.h"

#include "dsp/fft_conv_fftw.h"
#include "eng/soundboard/impulse_cache.h"
#include "eng/soundboard/mt_convolver.h"
#include "grand_case.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace kelm {
namespace {

// The grand's case with three microphones:
// two above the open lid's side and one at the tail, below the board's level.
PolyCabinet::Record grandRecord(float lidDegrees, size_t mics = 3)
{
    PolyCabinet::Record r;
    r.geometry = testcase::grandCase(lidDegrees);
    CabinetRays::Geometry& g = r.geometry;
    g.feedback = {0.3f, 0.25f, 0.2f};
    g.pathGain = {1.0f, 0.7f, 0.4f};
    g.keys = {21.0f, 108.0f};
    g.gridColumns = 3;
    g.gridMask = {1, 1, 1, 1, 1, 1};
    const std::vector<std::vector<float>> places = {{0.4f, -0.6f, 1.5f}, {1.1f, -0.6f, 1.5f}, {0.75f, 3.4f, 0.5f}};
    // Takes the first places, as many as mics asks for; more than three would run past the end of
    // the list.
    g.microphones.assign(places.begin(), places.begin() + long(mics));
    const std::vector<uint32_t> kinds = {0, 1, 2};
    g.microphoneKinds.assign(kinds.begin(), kinds.begin() + long(mics));
    r.allpassDelays = {0.0011f, 0.0017f};
    r.allpassGains = {0.5f, -0.4f};
    r.percentages = {-2.0f, 2.0f};
    r.costLimit = 1e30f;
    r.fixedDelaysFirst = {0.001f, 0.002f, 0.003f};
    r.fixedDelaysOthers = {0.0015f, 0.0025f, 0.0035f};
    r.fixedFeedbacks = {0.1f, 0.2f, 0.3f};
    r.fixedGains = {0.5f, 0.6f, 0.7f};
    return r;
}

PolyCabinet::Inputs layeredInputs()
{
    PolyCabinet::Inputs in;
    in.layered = true;
    in.records = {grandRecord(40.0f), grandRecord(0.0f)};
    in.records[1].impulseItems = {7, 9};
    in.keys = {21.0f, 108.0f};
    in.keyDelaysFirst = {0.002f, 0.004f};
    in.keyDelaysOthers = {0.003f, 0.001f};
    // 32 points, each 15 % above the last, from 80 to about 6090.
    for (int k = 0; k < 32; ++k) in.frequencies.push_back(80.0f * std::pow(1.15f, float(k)));
    in.blockLength = 64;
    in.layerWeightMean = 1.5f;
    in.impulseItem = [](uint32_t item) -> SharedSamples {
        if (item != 7 && item != 9) return nullptr;
        std::vector<float> h(1500);
        // A decaying sine whose pitch depends on the item, so 7 and 9 differ. Each call makes a
        // new object with the same content, so equal digests rest on the samples and not on the
        // pointer.
        for (size_t i = 0; i < h.size(); ++i) h[i] = std::sin(float(i) * 0.01f * float(item)) * std::exp(-float(i) / 300.0f);
        return std::make_shared<const SimdVector>(h.data(), h.size());
    };
    return in;
}

TEST(PolyCabinet, SameInputsGiveAnEqualSetTheConvolverKeepsAndNoNewSearch)
{
    PolyCabinet cab;
    PolyCabinet::Inputs in = layeredInputs();
    ASSERT_TRUE(cab.build(in));
    // Entry 0 takes the ray path, entry 1 the impulse items (7, 9, 7 for three microphones).
    EXPECT_FALSE(cab.entries[0].convolved);
    EXPECT_TRUE(cab.entries[1].convolved);
    ASSERT_EQ(cab.impulses.routes.size(), 3u);
    ASSERT_EQ(cab.impulses.impulses.size(), 3u);
    EXPECT_EQ(cab.impulses.impulses[0].digest, cab.impulses.impulses[2].digest);
    EXPECT_NE(cab.impulses.impulses[0].digest, cab.impulses.impulses[1].digest);
    for (uint32_t i = 0; i < 3; ++i) {
        // Inputs count through entries, then microphones: entry 1 with three microphones starts at
        // 1 * 3 = 3.
        EXPECT_EQ(cab.impulses.routes[i].input, 3u + i);
        EXPECT_EQ(cab.impulses.routes[i].output, i);
        // The first record takes rays, so the output gains come from their gains.
        EXPECT_EQ(cab.impulses.routes[i].gain, cab.outputGains[i]);
        EXPECT_LT(cab.outputGains[i], 1.0f);
        EXPECT_TRUE(cab.entries[1].channels[i].rayDelays.empty());
    }
    EXPECT_EQ(cab.entries[0].optimizer->searchCount(), 1u);

    RtUpdateContext context;
    FFTW_ConvBlockFactory factory;
    MTConvolver conv(&context, factory);
    auto publish = [&](const ImpulseSet& set) {
        // The convolver's update is nested in the context's: routes are set between its begin and
        // commit, and the context commits last.
        context.beginUpdate();
        conv.beginUpdate({256, 48000.0f, true});
        conv.setRoutes({0x4341424E, 666}, 64, 1, set);
        conv.commitUpdate();
        context.commitUpdate();
    };
    publish(cab.impulses);
    // A copy, because the next build writes cab.impulses again.
    const ImpulseSet before = cab.impulses;
    ASSERT_TRUE(cab.build(in));
    EXPECT_TRUE(cab.impulses.equals(before));
    EXPECT_EQ(cab.entries[0].optimizer->searchCount(), 1u);
    publish(cab.impulses);
    // Publishing an equal set under the same key must leave one owned route, not two.
    EXPECT_EQ(conv.ownedRouteCount(), 1u);

    // Another lid angle moves the rays: the optimizer searches again.
    in.records[0] = grandRecord(30.0f);
    ASSERT_TRUE(cab.build(in));
    EXPECT_EQ(cab.entries[0].optimizer->searchCount(), 2u);
}

TEST(PolyCabinet, FewerMicrophonesDropTheOldLayoutsRoutes)
{
    PolyCabinet cab;
    PolyCabinet::Inputs in = layeredInputs();
    ASSERT_TRUE(cab.build(in));
    in.records = {grandRecord(40.0f, 2), grandRecord(0.0f, 2)};
    in.records[1].impulseItems = {9, 8}; // 8 does not exist: that microphone gets no impulse
    ASSERT_TRUE(cab.build(in));
    ASSERT_EQ(cab.impulses.routes.size(), 1u);
    // With two microphones entry 1 starts at input 2. Inputs 3 to 5 of the earlier layout must be
    // gone, and the microphone without an impulse gets no route.
    EXPECT_EQ(cab.impulses.routes[0].input, 2u);
    EXPECT_EQ(cab.impulses.routes[0].output, 0u);
    ASSERT_EQ(cab.impulses.impulses.size(), 1u);
    EXPECT_EQ(cab.impulses.plan.first, 64u);
}

TEST(PolyCabinet, FixedRaysOutsideLayeredMode)
{
    PolyCabinet cab;
    PolyCabinet::Inputs in = layeredInputs();
    in.layered = false;
    in.delayScale = 2.0f;
    in.records = {grandRecord(40.0f, 2)};
    ASSERT_TRUE(cab.build(in));
    ASSERT_EQ(cab.entries.size(), 1u);
    const auto& ch = cab.entries[0].channels;
    EXPECT_EQ(ch[0].rayDelays, in.records[0].fixedDelaysFirst);
    EXPECT_EQ(ch[1].rayDelays, in.records[0].fixedDelaysOthers);
    // Signs alternate, starting with minus, over the stored gains 0.5, 0.6 and 0.7.
    EXPECT_EQ(ch[0].rayGains, (std::vector<float>{-0.5f, 0.6f, -0.7f}));
    EXPECT_EQ(ch[0].earliestDelay, 0.0f);
    EXPECT_EQ(ch[1].earliestDelay, 0.0002f);
    // Delays are interpolated between the keys 21 and 108: note 64 is 43 of 87 steps along, which
    // gives 0.00299 s, doubled by delayScale to 0.00598 s.
    EXPECT_NEAR(ch[0].noteDelays[64], 2.0f * (0.002f + 0.002f * 43.0f / 87.0f), 1e-7);
    // Note 0 lies below the first key and takes that key's delay of 0.003 without extrapolation.
    EXPECT_EQ(ch[1].noteDelays[0], 2.0f * 0.003f);
    // Fixed rays know no distances; the output gains follow the ray gains.
    EXPECT_EQ(cab.referenceDistance(), 1e10f);
    const double e = std::sqrt(0.25 + 0.36 + 0.49);
    // e squared is 1.1 and the layer weight 1.5, so the gain is 1 / sqrt(1.1 * 2.25 + 1), about
    // 0.536.
    EXPECT_NEAR(cab.outputGains[0], 1.0 / std::sqrt(e * e * 1.5 * 1.5 + 1.0), 1e-6);
    EXPECT_EQ(cab.noteLevel, 1.5f);

    // With one microphone from the ray model, its own distance.
    in.layered = true;
    in.records = {grandRecord(40.0f, 1)};
    ASSERT_TRUE(cab.build(in));
    // From the microphone at (0.4, -0.6, 1.5) to (0.75, 1.3, 0.7) it is about 2.09.
    EXPECT_NEAR(cab.referenceDistance(), std::hypot(0.4 - 0.75, -0.6 - 1.3, 1.5 - 0.7), 1e-5);
}

// A soundboard stand-in: per microphone i a short impulse of level 2 + i.
bool fakeSoundboard(const SoundboardIRParams& r, std::vector<SoundboardImpulse>& out)
{
    out.resize(r.micPositions.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].samples = SimdVector(64);
        // The entry index scales the samples, so the impulses of two entries would differ.
        for (size_t k = 0; k < 64; ++k) out[i].samples.data[k] = float(r.entryIndex + 1) / float(k + 1);
        out[i].level = 2.0f + float(i);
    }
    return true;
}

TEST(PolyCabinet, SoundboardEntriesTakeTheCachesImpulsesAndLevelsTheFirstToTheTarget)
{
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, fakeSoundboard);
    PolyCabinet cab;
    PolyCabinet::Inputs in = layeredInputs();
    // Entry 0 on the soundboard, entry 1 on impulse items (no soundboard level).
    in.records[0].soundboardModel = true;
    in.records[0].soundboard.micPositions.assign(3, {0.0f, 0.0f, 1.0f});
    in.soundboardCache = &cache;
    in.levelSetting = {0.0f, 9.0f, 0.5f}; // the first value is not 1: the target is 0.5
    ASSERT_TRUE(cab.build(in));
    EXPECT_TRUE(cab.entries[0].convolved);
    EXPECT_EQ(cab.entries[0].soundboard.entryIndex, 0);
    ASSERT_EQ(cab.impulses.routes.size(), 6u);
    // A map from input to output, so the check does not depend on the order of the routes.
    std::map<uint64_t, uint32_t> outputOfInput;
    for (const ImpulseSet::Route& r : cab.impulses.routes) outputOfInput[r.input] = r.output;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outputOfInput.at(i), i);
        // The levels 2, 3 and 4 are brought to the target 0.5 by factors of 0.25, 0.167 and 0.125.
        EXPECT_EQ(cab.entries[0].channels[i].soundboardLevel, 2.0f + float(i));
        // Only the soundboard entry counts in the mean level.
        EXPECT_FLOAT_EQ(cab.entries[0].channels[i].level, 0.5f / (2.0f + float(i)));
    }
    EXPECT_EQ(cache.computeCount(), 1u);
    ASSERT_TRUE(cab.build(in));
    EXPECT_EQ(cache.computeCount(), 1u);
    EXPECT_EQ(cab.recomputeCount(), 1u); // one soundboard record, no search (no ray entry)

    // Turning entry 0 back to rays forgets its soundboard record.
    in.records[0].soundboardModel = false;
    ASSERT_TRUE(cab.build(in));
    EXPECT_EQ(cab.entries[0].soundboard.entryIndex, -1);
    EXPECT_EQ(cab.impulses.routes.size(), 3u);
}

TEST(PolyCabinet, AFailedSoundboardRefusesTheBuild)
{
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, [](const SoundboardIRParams&, auto& out) {
        out.clear();
        return false;
    });
    PolyCabinet cab;
    PolyCabinet::Inputs in = layeredInputs();
    in.records[0].soundboardModel = true;
    in.soundboardCache = &cache;
    EXPECT_FALSE(cab.build(in));
    // The failed record is neither kept in the entry nor stored in the cache, so it cannot pass
    // for a finished one later.
    EXPECT_EQ(cab.entries[0].soundboard.entryIndex, -1);
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace kelm
