#include "rev/reverb_impulse_synth.h"

#include "tests/support/Schroeder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using kelm::InterpolatedData;
using kelm::ReverbImpulseSynth;
using kelm::ReverbSynthRequest;
using kelm::SimdVector;

constexpr float kReverbImpulseSynthRate = 48000.0f;

// A curve of one constant value (dB) over frequency.
InterpolatedData flat(float db)
{
    InterpolatedData c(0.0f, db, 10000.0f, db, 24000.0f, db);
    return c;
}

// One spectral channel: flat `startDb` at 0 s falling to flat `endDb` at `endTime`.
ReverbSynthRequest twoPoint(float startDb, float endDb, float endTime, uint32_t channels)
{
    ReverbSynthRequest r;
    auto& p = r.params;
    p.value3 = kReverbImpulseSynthRate; // sample rate
    p.value1 = 2.0f; // reference duration
    p.value2 = 20.0f; // reference dimension
    p.profileSets.resize(1);
    p.profileSets[0].push_back({0.0f, flat(startDb)});
    p.profileSets[0].push_back({endTime, flat(endDb)});
    r.channels = channels;
    r.dimension = 20.0f;
    r.duration = 2.0f;
    return r;
}

// A set of reflections, one row per reflection: time, gain, chirp exponent,
// duration, chirp top, late flag and a constant shape (dB).
struct Reflection {
    float time, gain, exponent, duration, top, late, shapeDb;
};
kelm::SynthCurveSet reflections(std::initializer_list<Reflection> rows)
{
    kelm::SynthCurveSet s;
    for (const Reflection& r : rows) {
        s.list1.push_back(r.time);
        s.list2.push_back(r.gain);
        s.list3.push_back(r.exponent);
        s.list4.push_back(r.duration);
        s.list5.push_back(r.top);
        s.list6.push_back(r.late);
        s.curves.push_back(flat(r.shapeDb));
    }
    return s;
}

TEST(ReverbImpulseSynth, TwoPointSpectrumDecaysWithItsT60)
{
    std::vector<SimdVector> out;
    std::string fault;
    ASSERT_TRUE(ReverbImpulseSynth::synthesize(twoPoint(0.0f, -60.0f, 2.0f, 1), out, fault)) << fault;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(testsupport::schroederT60(out[0].data, out[0].size, kReverbImpulseSynthRate), 2.0, 0.2);
}

// The same request gives the same impulses sample for sample, also from two
// threads at once; each channel has its own noise.
TEST(ReverbImpulseSynth, RunsAreBitIdentical)
{
    ReverbSynthRequest r = twoPoint(0.0f, -60.0f, 1.0f, 3);
    r.params.curveSets = {reflections({{0.01f, 0.5f, 1.5f, 0.02f, 8000.0f, 0.0f, 0.0f}, {0.03f, 0.3f, 0.0f, 0.0f, 0.0f, 1.0f, -6.0f}})};
    r.dimension = 12.0f; // small-room colouring on
    std::vector<SimdVector> a, b, c;
    std::string fa, fb, fc;
    ASSERT_TRUE(ReverbImpulseSynth::synthesize(r, a, fa)) << fa;
    std::thread t1([&] { ReverbImpulseSynth::synthesize(r, b, fb); });
    std::thread t2([&] { ReverbImpulseSynth::synthesize(r, c, fc); });
    t1.join();
    t2.join();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(c.size(), 3u);
    for (size_t ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(a[ch].size, b[ch].size);
        ASSERT_EQ(a[ch].size, c[ch].size);
        EXPECT_EQ(std::memcmp(a[ch].data, b[ch].data, a[ch].size * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(a[ch].data, c[ch].data, a[ch].size * sizeof(float)), 0);
    }
    EXPECT_NE(std::memcmp(a[0].data, a[1].data, 4096 * sizeof(float)), 0);
}

// Late taps land on their sample; a tap of a negative duration or of a chirp
// without top frequency is a single tap; nothing reaches beyond 60 s.
TEST(ReverbImpulseSynth, LateTapsLandOnTheirSampleAndImpulsesStopAt60Seconds)
{
    // A silent tail (-200 dB) so that only the taps are heard; gain 0.07216878 is 0 dB.
    const float g = 0.07216878f;
    ReverbSynthRequest r = twoPoint(-200.0f, -200.0f, 1.0f, 1);
    r.params.curveSets = {reflections({
        {0.0f, g, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}, // sample 0
        {0.5f, g, 0.0f, 0.0f, 0.0f, 1.0f, -6.0f}, // sample 23999 at half amplitude
        {1.0f, g, 2.0f, 0.01f, -100.0f, 1.0f, 0.0f}, // chirp without a top: tap at 47999
        {1.5f, g, 2.0f, -0.5f, 4000.0f, 1.0f, 0.0f}, // negative duration: tap at 71999
        {59.99f, g, 2.0f, 10.0f, 4000.0f, 1.0f, 0.0f}, // a chirp cut at 60 s
        {100.0f, g, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}, // beyond 60 s: left out
    })};
    std::vector<SimdVector> out;
    std::string fault;
    ASSERT_TRUE(ReverbImpulseSynth::synthesize(r, out, fault)) << fault;
    const SimdVector& h = out[0];
    EXPECT_EQ(h.size, size_t(60 * kReverbImpulseSynthRate));
    EXPECT_NEAR(h.data[0], 1.0f, 1e-6);
    EXPECT_NEAR(h.data[23999], std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    EXPECT_NEAR(h.data[47999], 1.0f, 1e-6);
    EXPECT_NEAR(h.data[71999], 1.0f, 1e-6);
    for (size_t n = 1; n < 72000; ++n) {
        if (n != 23999 && n != 47999 && n != 71999) {
            ASSERT_LT(std::fabs(h.data[n]), 1e-6f) << n;
        }
    }
    for (size_t n = 0; n < h.size; ++n) ASSERT_TRUE(std::isfinite(h.data[n])) << n;
}

TEST(ReverbImpulseSynth, DefectiveDescriptionsGiveNoImpulses)
{
    struct Case {
        const char* name;
        void (*change)(ReverbSynthRequest&);
    };
    const Case cases[] = {
        {"no spectral channel", [](ReverbSynthRequest& r) { r.params.profileSets.clear(); }},
        {"a channel without points", [](ReverbSynthRequest& r) { r.params.profileSets.emplace_back(); }},
        {"a spectrum without points", [](ReverbSynthRequest& r) { r.params.profileSets[0][1].ctrl = InterpolatedData(); }},
        {"times not ascending", [](ReverbSynthRequest& r) { r.params.profileSets[0][1].mid = 0.0f; }},
        {"reflection columns of two lengths",
            [](ReverbSynthRequest& r) {
                r.params.curveSets = {reflections({{0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}})};
                r.params.curveSets[0].list5.clear();
            }},
        {"tone lists of two lengths",
            [](ReverbSynthRequest& r) {
                r.params.shape.list1 = {0.0f, 1.0f};
                r.params.shape.list2 = {1000.0f};
                r.params.shape.list3 = {1.0f, 2.0f};
            }},
        {"sample rate 0", [](ReverbSynthRequest& r) { r.params.value3 = 0.0f; }},
        {"reference dimension 0", [](ReverbSynthRequest& r) { r.params.value2 = 0.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReverbSynthRequest r = twoPoint(0.0f, -60.0f, 0.5f, 2);
        c.change(r);
        std::vector<SimdVector> out(1);
        std::string fault;
        EXPECT_FALSE(ReverbImpulseSynth::synthesize(r, out, fault));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(fault.empty());
    }
    std::vector<SimdVector> none;
    std::string fault;
    EXPECT_TRUE(ReverbImpulseSynth::synthesize(twoPoint(0.0f, -60.0f, 0.5f, 0), none, fault));
    EXPECT_TRUE(none.empty());
}

} // namespace
