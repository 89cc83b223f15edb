// Sympathetic resonance of the string set over a small keyboard (MIDI 28 to 88):
// a short staccato C3 with and without the sustain pedal, and with C4 held
// silently down.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "eng/piano/harp.h"
#include "string_set_fixture.h"

namespace {

using kelm::DuplexModel;
using kelm::Harp;
using kelm::HarpData;
using kelm::RtUpdateContext;

constexpr float kSympatheticResonanceRate = 48000.0f;
constexpr uint32_t kSympatheticResonanceBlock = 256;
constexpr int kLow = 28, kHigh = 88, kC3 = 48, kC4 = 60;

struct Keyboard {
    kelm_test::Keys keys;
    DuplexModel model;
    Keyboard()
    {
        kelm::DuplexSettings s = kelm_test::duplexSettings(kSympatheticResonanceRate);
        s.duplexValuePerSecond = 11.0f; // sets the ring's level: about -40 dB with the pedal down
        kelm_test::addKeyboard(keys, kLow, kHigh);
        EXPECT_TRUE(kelm::computeDuplex(s, keys.keys, model));
    }
};

const Keyboard& keyboard()
{
    static const Keyboard k;
    return k;
}

// The staccato C3 as its key signal: the table's partials at 1/n, gated after
// 0.12 s by a damper that takes 60 dB in 35 ms.
std::vector<float> staccatoC3(size_t frames)
{
    const kelm::PartialTable& t = keyboard().keys.tables[kC3 - kLow];
    std::vector<float> x(frames, 0.0f);
    for (size_t n = 0; n < frames; ++n) {
        const double time = double(n) / kSympatheticResonanceRate;
        const double gate = time < 0.12 ? 1.0 : std::exp(-(time - 0.12) * 200.0);
        if (gate < 1e-7) break;
        double v = 0.0;
        for (uint32_t s = 0; s < t.strings(); ++s)
            for (uint32_t h = 0; h < t.partials(); ++h)
                v += std::sin(2 * M_PI * t.frequencies.at(s, h) * time) * std::exp(-t.decays.at(s, h) * time) / (h + 1) / t.strings();
        x[n] = float(v * gate * std::min(1.0, time / 0.003));
    }
    return x;
}

// Renders 1 s of the string set's output for the staccato C3.
std::vector<float> render(bool pedal, bool holdC4)
{
    const Keyboard& kb = keyboard();
    RtUpdateContext context;
    Harp harp(&context);
    context.beginUpdate();
    EXPECT_TRUE(harp.setModel(kb.model, kb.keys.keys.size()));
    context.commitUpdate();
    kelm::InterpolatedDataRt curve;
    const size_t frames = size_t(kSympatheticResonanceRate) / kSympatheticResonanceBlock * kSympatheticResonanceBlock;
    const std::vector<float> note = staccatoC3(frames);
    std::vector<float> out(frames, 0.0f);
    const size_t keyCount = kb.keys.keys.size();
    for (size_t at = 0; at < frames; at += kSympatheticResonanceBlock) {
        context.setAudioThread();
        if (context.fetchUpdate()) harp.adoptPayload();
        context.releaseUpdate();
        HarpData* d = harp.current();
        const bool c3Down = at < size_t(0.12 * kSympatheticResonanceRate);
        for (size_t k = 0; k < keyCount; ++k) {
            const int m = kLow + int(k);
            d->setKeyLift(uint32_t(k), (m == kC3 && c3Down) || (m == kC4 && holdC4) ? 1.0f : 0.0f, curve);
        }
        harp.setFloor(pedal ? 1.0f : 0.0f);
        float in[kSympatheticResonanceBlock], none1[kSympatheticResonanceBlock] = {}, none2[kSympatheticResonanceBlock] = {};
        for (uint32_t n = 0; n < kSympatheticResonanceBlock; ++n) in[n] = note[at + n];
        for (size_t k = 0; k < keyCount; ++k)
            harp.processKey(uint32_t(k), kLow + int(k) == kC3 ? &note[at] : nullptr, &out[at], kSympatheticResonanceBlock);
        harp.process(in, none1, none2, &out[at], kSympatheticResonanceBlock);
        context.clearAudioThread();
    }
    return out;
}

double peakOf(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x) p = std::max(p, double(std::fabs(v)));
    return p;
}

// Level (dB re `reference`) of the late part (0.5 to 1 s) of x.
double lateLevel(const std::vector<float>& x, double reference)
{
    double e = 0.0;
    const size_t from = size_t(0.5 * kSympatheticResonanceRate);
    for (size_t n = from; n < x.size(); ++n) e += double(x[n]) * x[n];
    return 10 * std::log10(e / double(x.size() - from) + 1e-300) - 20 * std::log10(reference);
}

// Amplitude at f over the late part, Hann-windowed.
double amplitudeAt(const std::vector<float>& x, double f)
{
    const size_t from = size_t(0.4 * kSympatheticResonanceRate), n = x.size() - from;
    std::complex<double> acc;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        acc += double(x[from + i]) * w * std::polar(1.0, -2 * M_PI * f * double(i) / kSympatheticResonanceRate);
    }
    return 4 * std::abs(acc) / double(n);
}

TEST(SympatheticResonance, PedalDownLeavesOpenStringsRinging)
{
    const std::vector<float> note = staccatoC3(size_t(kSympatheticResonanceRate));
    const double peak = peakOf(note);
    const double down = lateLevel(render(true, false), peak);
    const double up = lateLevel(render(false, false), peak);
    EXPECT_LT(down, -30.0);
    EXPECT_GT(down, -50.0);
    EXPECT_LT(up, down - 20.0);
}

TEST(SympatheticResonance, AHeldKeyRingsWithTheStruckOne)
{
    const Keyboard& kb = keyboard();
    const std::vector<float> held = render(false, true), free = render(false, false);
    const auto& list = kb.model.noteResonators[kC4 - kLow];
    const int own = kb.model.ownCounts[kC4 - kLow];
    ASSERT_GT(own, 0);
    // C4's partials near C3's (its 1st and 2nd, C3's 2nd and 4th) ring 20 dB more.
    int ringing = 0;
    for (int i = 0; i < own; ++i) {
        const double f = kb.model.frequencies[list[size_t(i)]];
        if (f > 600.0) continue;
        const double a = amplitudeAt(held, f), b = amplitudeAt(free, f);
        EXPECT_GT(20 * std::log10(a / b), 20.0) << f << " Hz";
        ++ringing;
    }
    EXPECT_GE(ringing, 2);
}

} // namespace
