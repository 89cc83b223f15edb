// kelm-phrase: plays a short phrase through the engine's string resonator banks
// and writes it to a stereo WAV file.
//
// Until the full piano model is in place, each note is a set of strings made of
// damped modes: stiff-string partials f_n = n·f0·√(1 + B·n²), a hammer felt pulse
// whose length shortens with key and velocity, two or three slightly detuned
// unison strings whose prompt sound and aftersound decay at different rates, and
// dampers that stop the string when the key is released (the top of the keyboard
// is undamped). The dry mix is panned by key and sent through a synthetic room
// impulse with the offline convolver.
//
// usage: kelm-phrase OUT.wav
// Exit status: 0 when written, 1 when rendering or writing failed, 2 on misuse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bas/cpu.h"
#include "bas/env.h"
#include "dsp/fft_conv.h"
#include "dsp/samples_chunk.h"
#include "dsp/simd_vector.h"
#include "eng/piano/synth_generator.h"

using namespace kelm;

namespace {

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kMaxModes = 512;

struct NoteEvent {
    double start; // seconds
    double length; // seconds the key is held
    int key; // MIDI note
    int velocity; // 1..127
};

// A few bars: a chord, a broken chord in the middle register, a bass note and a
// high figure that rings on undamped.
const NoteEvent kPhrase[] = {
    {0.00, 1.60, 48, 80},
    {0.00, 1.60, 55, 72},
    {0.00, 1.60, 64, 76},
    {0.00, 1.60, 72, 84},
    {1.80, 0.35, 60, 70},
    {2.10, 0.35, 64, 74},
    {2.40, 0.35, 67, 78},
    {2.70, 0.90, 72, 90},
    {3.70, 2.20, 29, 96},
    {3.70, 2.20, 41, 88},
    {3.72, 2.20, 65, 70},
    {3.74, 2.20, 69, 72},
    {3.76, 2.20, 72, 74},
    {4.60, 0.25, 91, 64},
    {4.85, 0.25, 93, 60},
    {5.10, 0.25, 96, 58},
    {5.35, 0.60, 100, 56},
};
constexpr double kLength = 7.5;

double lerpLog(double key, const std::vector<std::pair<double, double>>& table)
{
    if (key <= table.front().first) return table.front().second;
    if (key >= table.back().first) return table.back().second;
    for (size_t i = 1; i < table.size(); ++i) {
        if (key <= table[i].first) {
            const double t = (key - table[i - 1].first) / (table[i].first - table[i - 1].first);
            return std::exp((1.0 - t) * std::log(table[i - 1].second) + t * std::log(table[i].second));
        }
    }
    return table.back().second;
}

// Inharmonicity coefficient of a concert grand's strings, per MIDI key.
double inharmonicity(int key)
{
    return lerpLog(key, {{21, 1.0e-4}, {36, 5e-5}, {60, 3.1e-4}, {84, 2.7e-3}, {108, 1.8e-2}});
}

// Prompt and aftersound decay of the fundamental, dB per second.
double promptDecayDb(int key) { return lerpLog(key, {{21, 6}, {36, 8}, {60, 14}, {72, 18}, {84, 30}, {96, 50}, {108, 85}}); }
double afterDecayDb(int key) { return lerpLog(key, {{21, 1.5}, {36, 2}, {60, 2.5}, {72, 4.5}, {84, 8}, {96, 17}, {108, 40}}); }

// Felt contact time at mezzo-forte, seconds; louder blows are shorter.
double contactTime(int key, int velocity)
{
    const double mf = lerpLog(key, {{21, 4e-3}, {36, 3.5e-3}, {60, 2e-3}, {84, 1e-3}, {96, 0.6e-3}, {108, 0.45e-3}});
    return mf * std::pow(double(velocity) / 64.0, -0.25);
}

// Stretch tuning against equal temperament (cents).
double stretchCents(int key)
{
    const std::pair<double, double> table[] = {{21, -7}, {33, -3}, {45, -1.4}, {57, -0.9}, {69, 0},
        {81, 2.4}, {93, 4.4}, {105, 12}, {108, 16}};
    for (size_t i = 1; i < std::size(table); ++i) {
        if (key <= table[i].first) {
            const double t = (key - table[i - 1].first) / (table[i].first - table[i - 1].first);
            return (1.0 - t) * table[i - 1].second + t * table[i].second;
        }
    }
    return table[std::size(table) - 1].second;
}

int stringCount(int key) { return key < 29 ? 1 : key < 41 ? 2
                                                          : 3; }

constexpr int kHighestDamped = 89; // keys above this have no damper
constexpr double kDamperDecayDb = 300.0;

// One sounding note: its resonator bank fed by the hammer pulse.
struct Voice {
    Arena arena{4 << 20};
    SynthGenerator bank;
    PartialSet partials;
    std::vector<float> pulse; // hammer force, in blocks from the note's start
    size_t pulsePos = 0;
    double pan = 0.5;
    double gain = 1.0;
    size_t releaseFrame = 0;
    bool damped = true;
    bool released = false;

    bool start(const NoteEvent& e, std::mt19937& rng)
    {
        const double f0 = 440.0 * std::pow(2.0, (e.key - 69) / 12.0 + stretchCents(e.key) / 1200.0);
        const double B = inharmonicity(e.key);
        const double beta = 1.0 / 8.5; // strike point as a fraction of the speaking length
        const int strings = stringCount(e.key);
        const double prompt = promptDecayDb(e.key) / 8.6859, after = afterDecayDb(e.key) / 8.6859;
        std::normal_distribution<double> detune(0.0, 0.5);

        struct Mode {
            float f, d, a, phi;
        };
        std::vector<Mode> modes;
        for (int n = 1; n < 200; ++n) {
            const double fn = n * f0 * std::sqrt(1.0 + B * n * n) / std::sqrt(1.0 + B);
            if (fn > 0.45 * kRate || modes.size() + 2 * size_t(strings) > kMaxModes) break;
            const double shape = std::sin(M_PI * n * beta);
            if (std::fabs(shape) < 1e-3) continue;
            const double w = 2.0 * M_PI * fn;
            const double loss = 6.25e-9 * w * w * (e.key > 84 ? 0.3 : 1.0);
            for (int s = 0; s < strings; ++s) {
                const double offset = strings == 1 ? 0.0 : (s - (strings - 1) / 2.0) * 0.8 + detune(rng);
                const double fs = fn * std::pow(2.0, offset / 1200.0);
                const double a = shape / strings;
                // Most of the energy leaves through the bridge in phase (prompt sound);
                // the rest stays in the antisymmetric motion (aftersound).
                modes.push_back({float(fs), float(prompt + loss), float(0.85 * a), 0.0f});
                modes.push_back({float(fs * (1.0 + 1e-6 * s)), float(after + loss), float(0.15 * a), 0.0f});
            }
        }

        const uint32_t count = uint32_t(modes.size());
        partials.reserve((count + 3) & ~3u);
        if (!partials.resize(1, count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            partials.frequencies[i] = modes[i].f;
            partials.decays[i] = modes[i].d;
            partials.amplitudes[i] = modes[i].a;
            partials.phases[i] = modes[i].phi;
        }
        if (!bank.createKernel(2)) return false;
        if (!bank.setup(kRate, 1, 0.0f, true, kBlock, 0, 2, partials, arena)) return false;

        // Hammer velocity from the key velocity (0.3 to 6 m/s, even steps in dB),
        // a force pulse as long as the felt's contact.
        const double vh = 0.3 * std::pow(6.0 / 0.3, (e.velocity - 1) / 126.0);
        const size_t len = std::max<size_t>(2, size_t(contactTime(e.key, e.velocity) * kRate));
        pulse.assign(len, 0.0f);
        // The felt stiffens as it is compressed and waves return from the string's
        // ends during contact: the force carries a short, sharp peak on top of the
        // broad one, stronger in louder blows.
        const size_t peakLen = std::max<size_t>(2, len / 6);
        const double sharp = 0.08 + 0.3 * std::pow(e.velocity / 127.0, 2.0);
        for (size_t i = 0; i < len; ++i) pulse[i] = float((1.0 - sharp) * std::sin(M_PI * (i + 0.5) / len) * M_PI / (2.0 * len));
        for (size_t i = 0; i < peakLen; ++i)
            pulse[len / 3 + i] += float(sharp * std::sin(M_PI * (i + 0.5) / peakLen) * M_PI / (2.0 * peakLen));
        gain = 0.02 * vh * std::sqrt(f0 / 261.6) * (e.key < 40 ? 1.6 : 1.0);
        pan = 0.2 + 0.6 * (e.key - 21) / 87.0;
        damped = e.key <= kHighestDamped;
        releaseFrame = size_t((e.start + e.length) * kRate);
        return true;
    }

    // Adds one block into the stereo mix at frame `at`.
    void render(SamplesChunk& in, SamplesChunk& out, size_t at, std::vector<float>& left, std::vector<float>& right)
    {
        if (!released && damped && at >= releaseFrame) {
            bank.extraDamping = float(kDamperDecayDb / 8.6859);
            released = true;
        }
        in.clear();
        for (uint32_t k = 0; k < kBlock && pulsePos < pulse.size(); ++k) in.samples[k] = pulse[pulsePos++];
        bank.process(in, out);
        const float gl = float(gain * std::cos(pan * M_PI / 2)), gr = float(gain * std::sin(pan * M_PI / 2));
        for (uint32_t k = 0; k < kBlock && at + k < left.size(); ++k) {
            left[at + k] += gl * out.samples[k];
            right[at + k] += gr * out.samples[k];
        }
    }
};

// A room: decorrelated noise under an exponential envelope (T60 1.4 s), darker as
// it decays, with a few early reflections.
SimdVector roomImpulse(uint32_t seed)
{
    const size_t n = size_t(1.6 * kRate);
    SimdVector ir(n);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const double t60 = 1.4;
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const float cutoff = float(std::exp(-t * 2.0)); // one-pole coefficient toward dark
        lp += (0.15f + 0.85f * cutoff) * (noise(rng) - lp);
        ir[i] = float(std::pow(10.0, -3.0 * t / t60)) * lp * 0.012f;
    }
    const double early[] = {0.011, 0.017, 0.023, 0.031, 0.042};
    for (double e : early) ir[size_t((e + 0.001 * (seed % 3)) * kRate)] += 0.18f;
    return ir;
}

bool writeWav24(const std::string& path, const std::vector<float>& left, const std::vector<float>& right)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t frames = uint32_t(left.size()), dataBytes = frames * 6;
    auto u32 = [&](uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; std::fwrite(b, 1, 4, f); };
    auto u16 = [&](uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(uint32_t(kRate));
    u32(uint32_t(kRate) * 6);
    u16(6);
    u16(24);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<uint8_t> bytes(dataBytes, 0);
    for (uint32_t i = 0; i < frames; ++i) {
        const float s[2] = {left[i], right[i]};
        for (int c = 0; c < 2; ++c) {
            const int32_t v = int32_t(std::lrint(std::clamp(s[c], -1.0f, 1.0f) * 8388607.0f));
            uint8_t* p = &bytes[size_t(i) * 6 + 3 * c];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelm-phrase OUT.wav\n");
        return 2;
    }
    initCpu();
    const size_t total = size_t(kLength * kRate);
    std::vector<float> left(total, 0.0f), right(total, 0.0f);
    std::mt19937 rng(1234);

    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<size_t> startFrames;
    for (const NoteEvent& e : kPhrase) {
        auto v = std::make_unique<Voice>();
        if (!v->start(e, rng)) {
            std::fprintf(stderr, "kelm-phrase: note %d could not be set up\n", e.key);
            return 1;
        }
        voices.push_back(std::move(v));
        startFrames.push_back(size_t(e.start * kRate) / kBlock * kBlock);
    }
    SamplesChunk in(1, kBlock), out(1, kBlock);
    for (size_t at = 0; at < total; at += kBlock) {
        for (size_t i = 0; i < voices.size(); ++i)
            if (at >= startFrames[i]) voices[i]->render(in, out, at, left, right);
    }

    // Room: each side convolved with its own impulse, mixed under the dry signal.
    SimdVector dryL(left.data(), left.size()), dryR(right.data(), right.size()), wetL, wetR;
    convolveOffline(roomImpulse(1), dryL, wetL, 0);
    convolveOffline(roomImpulse(2), dryR, wetR, 0);
    float peak = 0.0f;
    for (size_t i = 0; i < total; ++i) {
        left[i] += 0.5f * (i < wetL.size ? wetL[i] : 0.0f);
        right[i] += 0.5f * (i < wetR.size ? wetR[i] : 0.0f);
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    if (!(peak > 0.0f) || !std::isfinite(peak)) {
        std::fprintf(stderr, "kelm-phrase: the rendering is silent or not finite\n");
        return 1;
    }
    // Normalise to -3 dBFS with a short fade at the end.
    const float scale = 0.708f / peak;
    const size_t fade = size_t(0.3 * kRate);
    for (size_t i = 0; i < total; ++i) {
        const float g = i + fade > total ? float(total - i) / float(fade) : 1.0f;
        left[i] *= scale * g;
        right[i] *= scale * g;
    }
    if (!writeWav24(argv[1], left, right)) {
        std::fprintf(stderr, "kelm-phrase: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("kelm-phrase: %s, %.1f s, 48000 Hz, 24-bit stereo, %zu notes\n", argv[1], kLength, voices.size());
    return 0;
}
