// The compressor, fuzz, delay and three-band equaliser on the audio thread:
// every factory setting of theirs runs ten seconds of noise at 44.1 and 96 kHz
// with finite, bounded output, and new settings (a new rate included) are
// adopted without allocating or locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "effect_rig.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/preset_header.h"
#include "tests/support/RtGuard.h"

using fxtest::Rig;

namespace {

bool isOurs(int32_t type)
{
    return type == kelm::kEffectFuzz || type == kelm::kEffectDelay || type == kelm::kEffectCompressor ||
        type == kelm::kEffectEqualizer3;
}

} // namespace

TEST(DynamicsAndEchoRealTime, FactorySettingsRunTenSecondsOfNoiseBoundedAndRealTimeSafe)
{
    const auto presets = kelm::buildFactorySubPresets();
    size_t tried = 0;
    for (float rate : {44100.0f, 96000.0f}) {
        for (const auto& preset : presets) {
            // Other part types are passed over before slot 0 is read as the preset's effect.
            if (preset->partType != kelm::kPartEffectSlot) continue;
            const kelm::EffectSlot& slot = preset->params.effectSlots[0];
            if (!isOurs(slot.type)) continue;
            ++tried;
            Rig rig(rate);
            rig.slot(0) = slot;
            // The slot is forced on after the copy, so the effect is exercised whatever on state
            // the preset stores.
            rig.slot(0).on = 1;
            rig.apply();
            kelm::SamplesChunk block(2, 256);
            // The generator is reseeded for each preset and rate, so every run hears the same
            // noise and a failure can be repeated.
            std::mt19937 noise(7);
            std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
            // Rounded up to whole blocks: 1723 at 44.1 kHz (1722.7) and exactly 3750 at 96 kHz.
            const int blocks = int(std::ceil(10.0f * rate / 256.0f));
            float peak = 0.0f;
            bool finite = true;
            // The measured part only renders, fills the block and updates plain locals. The name
            // string and the expectations come afterwards, because their allocations would
            // otherwise be counted.
            const rtguard::Counts counts = rtguard::measure([&] {
                for (int i = 0; i < blocks; ++i) {
                    for (uint32_t c = 0; c < 2; ++c)
                        for (uint32_t f = 0; f < 256; ++f) block.channel(c)[f] = uniform(noise);
                    rig.render(block);
                    for (uint32_t c = 0; c < 2; ++c)
                        for (uint32_t f = 0; f < 256; ++f) {
                            const float v = block.channel(c)[f];
                            // The flag stays false after one bad sample. It is needed beside the
                            // peak because std::max(peak, NaN) returns peak, so a NaN would leave
                            // no trace there.
                            finite = finite && std::isfinite(v);
                            peak = std::max(peak, std::fabs(v));
                        }
                }
            });
            const std::string name = preset->nameOf(0);
            EXPECT_TRUE(counts.clean()) << name << " " << rate << ": " << counts;
            EXPECT_TRUE(finite) << name << " " << rate;
            EXPECT_LT(peak, 16.0f) << name << " " << rate;
            // The lower bound keeps a silent effect from passing as finite and bounded.
            EXPECT_GT(peak, 0.01f) << name << " " << rate;
            EXPECT_EQ(rig.effect(0)->mismatchCount(), 0u) << name;
        }
    }
    // Guards against the loop skipping presets unnoticed: 18 matching presets at two rates make 36
    // runs. Adding or removing a factory preset of these four types means changing this sum.
    EXPECT_EQ(tried, 2u * (3 + 2 + 5 + 8));
}

TEST(DynamicsAndEchoRealTime, NewSettingsAndRatesAreAdoptedWithoutAllocatingOrLocking)
{
    for (int32_t type : {kelm::kEffectFuzz, kelm::kEffectDelay, kelm::kEffectCompressor, kelm::kEffectEqualizer3}) {
        Rig rig(48000.0f);
        // One list serves all four types, so an index means different things: 5 is the delay time
        // for the delay but the attack for the compressor.
        rig.set(0, type, {{1, 0.7f}, {2, 3.0f}, {3, 5.0f}, {4, -20.0f}, {5, 100.0f}, {6, 0.5f}, {7, 5.0f}, {8, 2.0f}, {9, 3000.0f}, {10, 4.0f}, {11, 1.0f}, {12, 3.0f}});
        rig.slot(0).syncSpeed = 14;
        rig.apply();
        kelm::SamplesChunk block(2, 256);
        for (int round = 0; round < 6; ++round) {
            // New values, a switch toggle, tempo sync, a new rate and a reset reach
            // the audio side inside the measured blocks.
            rig.slot(0).params[5] = 20.0f + 30.0f * float(round);
            rig.slot(0).params[2] = 1.0f + float(round);
            // Off in round 2 only, so round 3 also covers switching back on, together with tempo
            // sync.
            rig.slot(0).on = round != 2;
            rig.slot(0).sync = round == 3;
            // The rate is not set back, so the reset in round 5 also runs at 96 kHz.
            if (round == 4) {
                rig.param.render.sampleRate = 96000.0f;
                rig.param.render.internalSampleRate = 96000;
            }
            if (round == 5) rig.chain.requestReset();
            // Applying happens outside the measurement; what must neither allocate nor lock is the
            // rendering that picks the settings up.
            rig.apply();
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t f = 0; f < 256; ++f) block.channel(c)[f] = 0.4f * std::sin(0.01f * float(f) + float(c));
            const rtguard::Counts counts = rtguard::measure([&] {
                // The block is rendered in place and not refilled, so each pass takes the previous
                // output as its input, and the check below sees the result of all eight.
                for (int i = 0; i < 8; ++i) rig.render(block);
            });
            EXPECT_TRUE(counts.clean()) << "type " << type << " round " << round << ": " << counts;
            for (uint32_t f = 0; f < 256; ++f) ASSERT_TRUE(std::isfinite(block.channel(0)[f])) << type << " " << round;
        }
    }
}
