// The room reverb's convolver route on the engine's shared convolver, checked
// against the same reverb on the single-threaded convolver.
#include "rev/room_reverb.h"

#include "dsp/fft_conv_fftw.h"
#include "eng/soundboard/mt_convolver.h"
#include "tests/support/HandOverRig.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using kelm::MTConvolver;
using kelm::RoomReverb;
using kelm::RoomReverbSettings;
using kelm::SamplesChunk;

constexpr float kRoomReverbMtRouteRate = 48000.0f;
constexpr uint32_t kRoomReverbMtRouteBlock = 256;

RoomReverbSettings convolved(float wet = 0.7f)
{
    RoomReverbSettings s;
    s.params.kind = 4;
    s.enabled = true;
    s.blockSize = kRoomReverbMtRouteBlock;
    s.channelCount = 2;
    s.wetGains = {wet, wet};
    s.dryGains = {0.3f, 0.3f};
    return s;
}

// Two decaying noise impulses of different lengths, each channel also feeding
// the other.
kelm::ImpulseSet roomSet()
{
    kelm::ImpulseSet set;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < 2; ++i) {
        const size_t n = i == 0 ? 9000 : 5003;
        auto ir = std::make_shared<kelm::SimdVector>(n);
        for (size_t k = 0; k < n; ++k) ir->data[k] = noise(rng) * std::exp(-float(k) / 2000.0f);
        set.addImpulse(ir);
    }
    set.addRoute(0, 0, 0, 1.0f);
    set.addRoute(1, 1, 1, 1.0f);
    set.addRoute(0, 1, 1, 0.5f);
    set.addRoute(1, 0, 0, -0.25f);
    return set;
}

// A room reverb on the shared convolver, both on one hand-over context.
struct MtRoom {
    explicit MtRoom(bool threaded) { config.multiThreaded = threaded; }
    bool publish(const RoomReverbSettings& s, const kelm::ImpulseSet* set)
    {
        return rig.publish([&] {
            convolver.beginUpdate(config);
            reverb.update(s, kRoomReverbMtRouteRate, set);
            convolver.commitUpdate();
        });
    }
    void block(SamplesChunk& b)
    {
        rig.block(
            [&] {
                convolver.beginBlock();
                reverb.beginBlock();
            },
            [&] { reverb.process(b); });
    }
    testsupport::HandOverRig rig;
    kelm::FFTW_ConvBlockFactory factory;
    MTConvolver convolver{&rig.context, factory};
    MTConvolver::Config config{kRoomReverbMtRouteBlock, kRoomReverbMtRouteRate, false};
    RoomReverb reverb{&rig.context, convolver};
};

void fill(SamplesChunk& b, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (uint32_t c = 0; c < b.channels; ++c)
        for (uint32_t n = 0; n < b.frames; ++n) b.channel(c)[n] = u(rng);
}

} // namespace

// Same output as the single-threaded route, sample for sample, with the whole
// response in the block (unthreaded) or with a tail in background blocks
// (threaded, converted on the audio thread here as no worker runs), across a
// gain-only change (the route keeps running) and a reset; nothing allocated or
// locked on the audio side.
TEST(RoomReverbSharedConvolver, MatchesTheSingleThreadedRouteWithoutAllocatingOrLocking)
{
    const kelm::ImpulseSet set = roomSet();
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        auto fft = kelm::makeFftRoomConvolver();
        testsupport::HandOverRig fftRig;
        RoomReverb reference(&fftRig.context, fft.get());
        MtRoom mt(threaded);
        ASSERT_TRUE(fftRig.publish([&] { EXPECT_TRUE(reference.update(convolved(), kRoomReverbMtRouteRate, &set)); }));
        ASSERT_TRUE(mt.publish(convolved(), &set));
        const size_t routes = mt.convolver.ownedRouteCount();
        EXPECT_EQ(routes, 1u);
        std::mt19937 rng(5);
        SamplesChunk a(2, kRoomReverbMtRouteBlock), b(2, kRoomReverbMtRouteBlock);
        double worst = 0.0, level = 0.0;
        rtguard::Counts audio;
        for (int k = 0; k < 120; ++k) {
            if (k == 50) {
                ASSERT_TRUE(fftRig.publish([&] { EXPECT_TRUE(reference.update(convolved(0.4f), kRoomReverbMtRouteRate, &set)); }));
                ASSERT_TRUE(mt.publish(convolved(0.4f), &set));
                EXPECT_EQ(mt.convolver.ownedRouteCount(), routes);
            }
            if (k == 90) reference.resetPending = mt.reverb.resetPending = true;
            fill(a, rng);
            for (uint32_t c = 0; c < 2; ++c) std::copy_n(a.channel(c), kRoomReverbMtRouteBlock, b.channel(c));
            fftRig.block([&] { reference.beginBlock(); }, [&] { reference.process(a); });
            const rtguard::Counts counts = rtguard::measure([&] { mt.block(b); });
            audio.allocations += counts.allocations;
            audio.frees += counts.frees;
            audio.blockingWaits += counts.blockingWaits;
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t n = 0; n < kRoomReverbMtRouteBlock; ++n) {
                    worst = std::max(worst, double(std::fabs(a.channel(c)[n] - b.channel(c)[n])));
                    level = std::max(level, double(std::fabs(a.channel(c)[n])));
                }
        }
        // Both convolve in single precision, split into different partitions.
        EXPECT_LT(worst, 1e-5 * level) << level;
        EXPECT_GT(level, 0.1);
        EXPECT_TRUE(audio.clean()) << audio;
        if (threaded) {
            EXPECT_GT(mt.convolver.stats().audioConversions, 0u);
        }
    }
}

// A payload without convolution (the reverb switched off, or no impulses) takes
// the room's route off the shared convolver.
TEST(RoomReverbSharedConvolver, RunningDryRemovesTheRoute)
{
    const kelm::ImpulseSet set = roomSet();
    MtRoom mt(false);
    ASSERT_TRUE(mt.publish(convolved(), &set));
    SamplesChunk b(2, kRoomReverbMtRouteBlock);
    b.clear();
    mt.block(b);
    ASSERT_EQ(mt.convolver.ownedRouteCount(), 1u);
    RoomReverbSettings off = convolved();
    off.enabled = false;
    ASSERT_TRUE(mt.publish(off, &set));
    mt.block(b);
    ASSERT_TRUE(mt.publish(convolved(0.5f), nullptr)); // the commit collects the old route
    mt.block(b);
    EXPECT_EQ(mt.convolver.ownedRouteCount(), 0u);
}
