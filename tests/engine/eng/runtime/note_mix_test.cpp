#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "eng/runtime/note_voice.h"
#include "tests/support/RtGuard.h"

using kelm::NoteBusTargets;

namespace {

// The final mix one sample at a time, as the note computes it, then each bus's
// plain sum.
void plainMix(const std::vector<float>& s, const std::vector<float>& k, float a, float w, const float* curve,
    const NoteBusTargets& t)
{
    for (size_t i = 0; i < s.size(); ++i) {
        float sv = s[i] + a * k[i];
        float kv = (1.0f - a) * k[i];
        float bv = 2.0f * (1.0f - w) * sv + 2.0f * w * kv;
        if (curve[0] != 0.0f || curve[1] != 0.0f) {
            sv += curve[0] * sv * sv;
            kv += curve[0] * kv * kv;
            bv += curve[1] * bv * bv;
        }
        t.direct[i] = t.direct[i] + (t.noiseOnly ? kv : sv + kv);
        if (t.microphone != nullptr) t.microphone[i] = t.microphone[i] + sv;
        for (uint32_t j = 0; j < t.sendCount; ++j) t.sends[j][i] = t.sends[j][i] + bv * t.gains[j];
    }
}

std::vector<float> noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 22);
    }
    return v;
}

} // namespace

// The mix straight into the buses gives every bus the samples of the plain mix
// and sums, bit for bit, whatever buses the row has.
TEST(NoteMix, StraightIntoTheBusesAsThePlainMixAndSums)
{
    struct Case {
        uint32_t sends;
        bool microphone, noiseOnly;
        float curve0, curve1;
        uint32_t frames;
    } cases[] = {
        {0, false, false, 0.0f, 0.0f, 64},
        {1, true, false, 0.0f, 0.0f, 64},
        {2, true, true, 0.0f, 0.0f, 32},
        {3, false, false, 0.0f, 0.0f, 128},
        {4, true, true, 0.0f, 0.0f, 64},
        {4, true, false, 0.05f, -0.02f, 64}, // the shaped mix
        {2, true, false, 0.0f, 0.0f, 18}, // frames not a multiple of four
    };
    const float gains[4] = {0.7f, -0.31f, 1e-3f, 2.5f};
    for (const Case& c : cases) {
        const uint32_t n = c.frames;
        const std::vector<float> s = noise(n, 1 + n), k = noise(n, 7 + c.sends);
        const float curve[2] = {c.curve0, c.curve1};
        const float a = 0.37f, w = 0.61f;
        // Buses that already hold a sum, for the mix and for the reference.
        std::vector<std::vector<float>> got(6), want(6);
        for (uint32_t b = 0; b < 6; ++b) got[b] = want[b] = noise(n, 100 + b);
        auto targets = [&](std::vector<std::vector<float>>& buses) {
            NoteBusTargets t;
            t.direct = buses[0].data();
            t.microphone = c.microphone ? buses[1].data() : nullptr;
            t.noiseOnly = c.noiseOnly;
            t.sendCount = c.sends;
            for (uint32_t j = 0; j < c.sends; ++j) {
                t.sends[j] = buses[2 + j].data();
                t.gains[j] = gains[j];
            }
            return t;
        };
        const NoteBusTargets tg = targets(got), tw = targets(want);
        const rtguard::Counts rt = rtguard::measure([&] { kelm::mixNoteToBuses(s.data(), k.data(), a, w, curve, tg, n); });
        EXPECT_TRUE(rt.clean());
        plainMix(s, k, a, w, curve, tw);
        for (uint32_t b = 0; b < 6; ++b)
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(got[b][i], want[b][i]) << "sends " << c.sends << " frames " << n << " bus " << b << " at " << i;
    }
}
