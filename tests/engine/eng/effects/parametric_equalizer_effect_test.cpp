// The three-band equaliser effect: the factory settings against the cookbook
// biquads (evaluated in double precision and kept here as numbers), the
// frequency limit, and stored slot values that are short, out of range or not
// numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effect_rig.h"
#include "eng/effects/parametric_equalizer_effect.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/preset_header.h"

using fxtest::impulse;
using fxtest::magnitudeDb;
using fxtest::Rig;
using Signal = std::vector<std::vector<float>>;

namespace {

// Impulse response of slot 0 at a rate, channel 0.
std::vector<float> responseOf(const kelm::EffectSlot& slot, float rate, size_t frames = 16384)
{
    // The whole slot is copied, so the length of its value list reaches the effect unchanged; on
    // and sync are then forced, whatever the setting stores.
    Rig rig(rate);
    rig.slot(0) = slot;
    rig.slot(0).on = 1;
    rig.slot(0).sync = 0;
    rig.apply();
    // run() plays a silent block before the impulse, so ramps armed by the new effect do not
    // colour the response.
    return rig.run(impulse(2, frames))[0];
}

// Replaces the whole value list where Rig::set() would only overwrite entries, so a list can be
// too short or empty. Index 0 comes before the bands; each band then takes four values: frequency,
// gain in dB, Q, shape. Band 1's gain is therefore index 2.
kelm::EffectSlot equaliser(std::vector<float> values)
{
    kelm::EffectSlot slot;
    slot.type = kelm::kEffectEqualizer3;
    slot.params = std::move(values);
    return slot;
}

} // namespace

TEST(Equalizer3, FactorySettingsMatchTheCookbookResponse)
{
    const double freqs[] = {30, 60, 100, 200, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000};
    struct Expected {
        const char* name;
        double db[12];
    };
    // Low shelf, peak, high shelf of each setting at 48 kHz.
    const Expected table[] = {
        {"Brilliant", {-8.4643, -6.4051, -4.9952, -2.7882, -0.1658, 1.6536, 3.9074, 5.9864, 8.2125, 9.8855, 11.0711, 11.7698}},
        {"Bass boost", {11.9943, 8.9997, 6.8278, 3.6992, 0.9378, 0.1888, -0.1472, -0.3849, -0.5705, -0.7134, -0.8520, -0.9591}},
        {"Bass cut", {-30.5430, -26.9642, -16.5242, -3.8100, 0.3177, 0.1188, 0.0316, 0.0078, 0.0017, 0.0006, 0.0002, 0.0000}},
        {"Presence", {-4.3675, 1.0946, 2.0953, 2.7978, 2.9864, 2.4693, 1.4113, 0.5081, 0.1250, 0.0428, 0.0144, 0.0031}},
        {"Vintage", {-23.0797, -13.7206, -4.7607, -1.2000, -0.0395, 0.5301, 0.9820, -7.8107, -22.4407, -26.1315, -25.5942, -25.1402}},
        {"Air", {-0.5861, -0.5898, -0.5982, -0.6272, -0.2208, -0.0090, -0.1541, 0.1013, 7.2351, 13.9482, 15.4324, 15.3273}},
        {"Next door", {6.5100, 6.5364, 6.5748, 6.1957, -10.2840, -32.4215, -44.7187, -32.3241, -27.2894, -25.8604, -25.3008, -25.0661}},
        {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const auto presets = kelm::buildFactorySubPresets();
    size_t found = 0;
    for (const Expected& e : table)
        for (const auto& preset : presets) {
            if (preset->partType != kelm::kPartEffectSlot || preset->nameOf(0) != e.name) continue;
            ++found;
            const std::vector<float> h = responseOf(preset->params.effectSlots[0], 48000.0f);
            for (size_t i = 0; i < std::size(freqs); ++i)
                EXPECT_NEAR(magnitudeDb(h, freqs[i], 48000.0), e.db[i], 0.05) << e.name << " " << freqs[i];
        }
    // A name that matches no preset would skip its comparisons silently, and a duplicate would be
    // counted twice; either makes this count differ from the table size.
    EXPECT_EQ(found, std::size(table));
}

TEST(Equalizer3, StoredValuesAreMadeSafe)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each stored list must sound exactly like the clean list beside it.
    struct Case {
        const char* what;
        float rate;
        std::vector<float> stored, clean;
    };
    // Shape 0 leaves the signal alone. The other three numbers are the defaults that also replace
    // NaN or infinity in the cases below.
    const std::vector<float> pass = {1000, 0, 0.70710677f, 0};
    // Takes head by value, so band1 and pass can be reused. Two nested calls on band1 give 5 + 4 +
    // 4 = 13 values, the full three-band list.
    auto with = [](std::vector<float> head, std::vector<float> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<float> band1 = {0, 1000, 6, 1, 1};
    const Case cases[] = {
        {"bands 2 and 3 missing", 48000.0f, band1, with(with(band1, pass), pass)},
        {"nothing stored", 48000.0f, {}, with(with(with({0}, pass), pass), pass)},
        {"shape 15 and 99 become pass", 48000.0f, with(with(band1, {500, 6, 1, 15}), {500, 6, 1, 99}),
            with(with(band1, {500, 6, 1, 0}), {500, 6, 1, 0})},
        {"Q 0 and below are held to 0.01", 48000.0f, with(with(band1, {500, 6, 0, 1}), {2000, -6, -4, 1}),
            with(with(band1, {500, 6, 0.01f, 1}), {2000, -6, 0.01f, 1})},
        {"Q above 100 is held to 100", 48000.0f, with(with(band1, {500, 6, 1e6f, 1}), pass),
            with(with(band1, {500, 6, 100, 1}), pass)},
        {"values that are not numbers take the defaults", 48000.0f,
            with(with(band1, {nan, 6, 1, 1}), {500, inf, nan, 1.0f}),
            with(with(band1, {1000, 6, 1, 1}), {500, 0, 0.70710677f, 1.0f})},
        {"shape rounds half up", 48000.0f, with(with(band1, {500, 6, 1, 1.5f}), {5000, 6, 1, 2.49f}),
            with(with(band1, {500, 6, 1, 2}), {5000, 6, 1, 2})},
        {"frequency limited to 0.475 of the rate", 44100.0f, with(with(band1, {30000, 10, 1, 3}), pass),
            with(with(band1, {20947.5f, 10, 1, 3}), pass)},
    };
    for (const Case& k : cases) {
        const std::vector<float> a = responseOf(equaliser(k.stored), k.rate, 4096);
        const std::vector<float> b = responseOf(equaliser(k.clean), k.rate, 4096);
        // Exact equality is intended: once the stored values are corrected, both runs do the same
        // arithmetic. A NaN would fail here because it never equals itself, but matching
        // infinities would pass, hence the finite check below.
        EXPECT_EQ(a, b) << k.what;
        for (float v : a) ASSERT_TRUE(std::isfinite(v)) << k.what;
    }
}

TEST(Equalizer3, GainChangesGlideOnTheRunningFilterStates)
{
    Rig rig(48000.0f);
    rig.slot(0) = equaliser({0, 200, 6, 1, 2, 1000, -6, 1, 1, 5000, 3, 1, 3});
    rig.slot(0).on = 1;
    rig.apply();
    kelm::SamplesChunk block(2, 256);
    // 150 Hz lies below the 200 Hz corner of the low shelf, so the tone's level follows the gain
    // changed later.
    const double w = 2.0 * M_PI * 150.0 / 48000.0;
    size_t t = 0;
    float last = 0.0f, steepest = 0.0f;
    // Renders directly because run() would insert a silent block and break the sine. t and last
    // live outside, so the step between two calls is measured as well.
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (uint32_t i = 0; i < 256; ++i, ++t) block.channel(0)[i] = block.channel(1)[i] = 0.5f * float(std::sin(w * double(t)));
            rig.render(block);
            for (uint32_t i = 0; i < 256; ++i) {
                // t has already advanced by this block's 256 frames, so measuring starts with the
                // 17th block (17 x 256 = 4352) and leaves out the onset. last is updated even
                // before that, so the first difference is between true neighbours.
                if (t > 4096) steepest = std::max(steepest, std::fabs(block.channel(0)[i] - last));
                last = block.channel(0)[i];
            }
        }
    };
    play(40);
    const float settled = steepest;
    // Low shelf from +6 dB to -12 dB: the states carry on and the gain glides.
    rig.slot(0).params[2] = -12.0f;
    // The new gain reaches the chain only through apply(); the next render() adopts it at the
    // start of its block.
    rig.apply();
    play(40);
    // steepest is not reset, so it cannot fall below settled. The lower shelf gain makes the tone
    // quieter, so growth beyond 5 % would have to come from a jump during the change.
    EXPECT_LT(steepest, settled * 1.05f);
}
