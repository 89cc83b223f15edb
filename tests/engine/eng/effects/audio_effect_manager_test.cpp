// The insert-effect chain: object replacement and retirement, publication only
// on change, ramps on a switch, and recovery from non-finite audio.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "bas/error.h"
#include "bas/realtime.h"
#include "effect_rig.h"
#include "eng/effects/chorus_effect.h"
#include "tests/support/RtGuard.h"

using fxtest::Rig;
using kelm::SamplesChunk;

namespace {

void fill(SamplesChunk& block, float v)
{
    for (uint32_t c = 0; c < block.channels; ++c) std::fill_n(block.channel(c), block.frames, v);
}

bool allZero(const SamplesChunk& block)
{
    for (uint32_t c = 0; c < block.channels; ++c)
        for (uint32_t f = 0; f < block.frames; ++f)
            if (block.channel(c)[f] != 0.0f) return false;
    return true;
}

size_t warningsTagged(const kelm::ScopedReportCapture& capture, const std::string& tag)
{
    size_t n = 0;
    for (const kelm::CapturedReport& r : capture.reports()) n += r.level == kelm::kReportWarning && r.tag == tag;
    return n;
}

} // namespace

TEST(EffectChain, ChorusToFlangerReplacesTheObjectAndRetiresTheOldOneAfterAdoption)
{
    Rig rig;
    rig.set(0, kelm::kEffectChorus, {{1, 0.5f}, {2, 1.0f}, {3, 0.3f}});
    rig.apply();
    SamplesChunk block(2, 256);
    rig.render(block);
    kelm::AudioEffect* chorus = rig.effect(0);
    ASSERT_NE(chorus, nullptr);

    rig.slot(0).type = kelm::kEffectFlanger;
    rig.apply();
    kelm::AudioEffect* flanger = rig.effect(0);
    EXPECT_NE(flanger, chorus);
    EXPECT_EQ(flanger->type(), kelm::kEffectFlanger);
    EXPECT_EQ(dynamic_cast<kelm::ChorusEffect*>(flanger) != nullptr, true);
    // The audio side has not adopted the new list: the chorus waits.
    EXPECT_EQ(rig.chain.effects().retiredCount(), 1u);
    rig.apply();
    EXPECT_EQ(rig.chain.effects().retiredCount(), 1u);

    rig.render(block); // adopts the list that dropped the chorus
    rig.slot(0).type = kelm::kEffectTremolo;
    rig.apply();
    // The chorus left with a list the audio side has adopted, but no newer one has
    // been adopted yet; the flanger has just left.
    EXPECT_EQ(rig.chain.effects().retiredCount(), 2u);
    rig.render(block);
    rig.slot(1).type = kelm::kEffectTremolo;
    rig.apply();
    // The chorus is gone; the flanger and slot 1's first object wait.
    EXPECT_EQ(rig.chain.effects().retiredCount(), 2u);
    rig.render(block);
    EXPECT_EQ(rig.effect(0)->type(), kelm::kEffectTremolo);
}

TEST(EffectChain, RepublishingAnUnchangedSetPublishesNothing)
{
    Rig rig;
    rig.set(0, kelm::kEffectTremolo, {{1, 3.0f}, {2, 6.0f}});
    rig.set(1, kelm::kEffectPhaser, {{1, 1.0f}, {5, 4.0f}});
    rig.apply();
    SamplesChunk block(2, 256);
    rig.render(block);
    const auto listPlaced = rig.chain.effects().placedCount();
    const auto rampsPlaced = rig.chain.ramps().placedCount();
    const int32_t version = rig.chain.effects().version();
    rig.apply();
    rig.render(block);
    EXPECT_EQ(rig.chain.effects().placedCount(), listPlaced);
    EXPECT_EQ(rig.chain.ramps().placedCount(), rampsPlaced);
    EXPECT_EQ(rig.chain.effects().version(), version);
    // A changed rate republishes the ramps, not the list.
    rig.param.render.sampleRate = rig.param.render.internalSampleRate = 44100;
    rig.apply();
    EXPECT_EQ(rig.chain.effects().placedCount(), listPlaced);
    EXPECT_EQ(rig.chain.ramps().placedCount(), rampsPlaced + 1);
}

TEST(EffectChain, TogglingTheSwitchRampsOverTheJumpAndOffPassesTheBlock)
{
    // The 4x type delays by 8 frames: switching it on makes the signal jump to the
    // silent history; the ramps continue the previous block instead.
    Rig rig;
    rig.set(0, kelm::kEffectBitCrush, {});
    rig.slot(0).on = 0;
    rig.apply();
    SamplesChunk block(2, 64);
    block.clear();
    rig.render(block); // a new object fades in: let its ramps settle on silence
    for (int i = 0; i < 4; ++i) {
        fill(block, 0.5f);
        rig.render(block);
        EXPECT_EQ(block.channel(1)[63], 0.5f); // off: unchanged
    }
    rig.slot(0).on = 1;
    rig.apply();
    fill(block, 0.5f);
    rig.render(block);
    EXPECT_GT(block.channel(0)[0], 0.4f);
    EXPECT_GT(block.channel(1)[1], 0.3f);
    // Switched off again: the next block passes unchanged after its ramps settle.
    for (int i = 0; i < 20; ++i) {
        fill(block, 0.5f);
        rig.render(block);
    }
    rig.slot(0).on = 0;
    rig.apply();
    for (int i = 0; i < 20; ++i) {
        fill(block, 0.5f);
        rig.render(block);
    }
    EXPECT_NEAR(block.channel(0)[10], 0.5f, 1e-6f);
}

TEST(EffectChain, NonFiniteAudioZeroesTheBlockWarnsOncePerBurstAndRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int32_t type;
        std::initializer_list<std::pair<int, float>> values;
        float poison; // injected into the input
        uint32_t frame; // where
    };
    // Into the effect (NaN mid-block), and out of it (a finite input the wah's
    // low-pass overflows).
    const Case cases[] = {
        {"tremolo, NaN in", kelm::kEffectTremolo, {{1, 3.0f}, {2, 10.0f}}, nan, 100},
        {"chorus, inf in", kelm::kEffectChorus, {{1, 1.0f}, {2, 1.0f}, {3, 0.5f}}, INFINITY, 255},
        {"wah, overflow out", kelm::kEffectWah, {{1, 1.0f}}, 3e38f, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set(0, c.type, c.values);
        rig.apply();
        SamplesChunk block(2, 256);
        kelm::ScopedReportCapture capture;
        fill(block, 0.25f);
        rig.render(block);
        for (int burst = 0; burst < 2; ++burst) {
            for (int i = 0; i < 3; ++i) {
                fill(block, 0.25f);
                if (c.poison == 3e38f) fill(block, c.poison);
                block.channel(1)[c.frame] = c.poison;
                const size_t reported = capture.reports().size();
                const rtguard::Counts counts = rtguard::measure([&] { rig.render(block); });
                EXPECT_TRUE(counts.clean()) << counts;
                EXPECT_TRUE(allZero(block));
                EXPECT_EQ(kelm::drainDeferredReports(), 0u); // nothing from the audio side
                EXPECT_EQ(capture.reports().size(), reported);
                rig.chain.reportFaults();
            }
            EXPECT_EQ(warningsTagged(capture, "uunf"), size_t(burst + 1));
            // Clean blocks end the burst and sound again.
            bool sounding = false;
            for (int i = 0; i < 8; ++i) {
                fill(block, 0.25f);
                rig.render(block);
                sounding = sounding || std::fabs(block.channel(0)[200]) > 0.01f;
            }
            EXPECT_TRUE(sounding);
        }
        ASSERT_FALSE(capture.reports().empty());
        const std::string text = capture.reports().back().text;
        EXPECT_NE(text.find("effect 0 "), std::string::npos) << text;
        EXPECT_NE(text.find("nc=2 l=256"), std::string::npos) << text;
    }
}

TEST(EffectChain, UnpreparedOutputChannelsGiveAnEmptySlotThatIsSkipped)
{
    Rig rig;
    rig.param.render.outputChannels = -1; // the host has not prepared the engine yet
    rig.set(0, kelm::kEffectNoise, {});
    rig.set(1, kelm::kEffectTremolo, {{1, 5.0f}, {2, 0.0f}});
    kelm::ScopedReportCapture capture;
    rig.apply();
    SamplesChunk block(2, 128);
    block.clear();
    rig.render(block);
    fill(block, 0.5f);
    rig.render(block);
    EXPECT_EQ(rig.effect(0)->data()->channelCount, 0);
    EXPECT_EQ(block.channel(0)[5], 0.5f);
    for (const kelm::CapturedReport& r : capture.reports()) EXPECT_NE(r.level, kelm::kReportInternalError) << r.tag;
    // Once the host prepared two channels, the output pass takes the slot.
    rig.param.render.outputChannels = 2;
    rig.apply();
    rig.render(block);
    EXPECT_EQ(rig.chain.ramps().current()->before[0].size(), 2u);
}

TEST(EffectChain, AnInternalBlockOutsideTheGridKeepsThePreviousDataAndWarns)
{
    Rig rig;
    rig.set(0, kelm::kEffectTremolo, {{1, 5.0f}, {2, 6.0f}});
    rig.apply();
    const auto placed = rig.effect(0)->placedCount();
    kelm::ScopedReportCapture capture;
    for (int32_t bad : {100, 4, 1024, 0}) {
        rig.param.render.blockSize = bad;
        rig.slot(0).params[2] = 12.0f;
        rig.apply();
        EXPECT_EQ(rig.effect(0)->placedCount(), placed) << bad;
    }
    EXPECT_EQ(warningsTagged(capture, "fx01"), 1u);
    rig.param.render.blockSize = 128;
    rig.apply();
    EXPECT_EQ(rig.effect(0)->placedCount(), placed + 1);
}

TEST(EffectChain, AFullResetClearsEveryEffectOnceAndThenItself)
{
    Rig rig;
    rig.set(0, kelm::kEffectChorus, {{1, 1.0f}, {2, 1.0f}, {3, 0.5f}});
    rig.apply();
    SamplesChunk block(2, 256);
    fill(block, 0.5f);
    rig.render(block);
    rig.chain.requestReset();
    fill(block, 0.0f);
    rig.render(block);
    // The delay lines were cleared before this silent block: nothing comes out.
    EXPECT_TRUE(allZero(block));
    EXPECT_FALSE(rig.effect(0)->resetRequested);
}

// A control thread switches slot types and values while an audio thread renders:
// retired objects must never be reached after deletion (run under the sanitizers).
TEST(EffectChain, ThreadedTypeChangesRetireSafely)
{
    Rig rig;
    rig.set(0, kelm::kEffectChorus, {{1, 1.0f}, {2, 2.0f}, {3, 0.5f}});
    rig.set(1, kelm::kEffectPhaser, {{1, 1.0f}, {5, 8.0f}});
    rig.apply();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        kelm::RealTimeThreadScope realTime;
        SamplesChunk block(2, 128);
        while (!stop.load()) {
            fill(block, 0.1f);
            rig.render(block);
            blocks.fetch_add(1);
        }
    });
    const int32_t types[] = {kelm::kEffectChorus, kelm::kEffectFlanger, kelm::kEffectTremolo, kelm::kEffectWah, 11, 0, 5};
    for (int i = 0; i < 300; ++i) {
        rig.slot(0).type = types[i % 7];
        rig.slot(1).type = types[(i + 3) % 7];
        rig.slot(2).type = types[(i + 5) % 7];
        rig.slot(2).on = 1;
        rig.slot(0).params[2] = float(i % 5);
        rig.apply();
        if (i % 16 == 0) std::this_thread::yield();
    }
    const uint64_t seen = blocks.load();
    while (blocks.load() < seen + 4) std::this_thread::yield();
    stop = true;
    audio.join();
    // The next publication deletes everything the audio side can no longer reach:
    // left are at most the three objects the adopted list dropped and the one this
    // publication drops.
    rig.slot(0).type = 13;
    rig.apply();
    EXPECT_LE(rig.chain.effects().retiredCount(), 4u);
}
