// Cost of a note's parts: the governed resonator bank per sample at three key
// sizes, the strike's bank set-up, the bowed exciter and the string output
// processors per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bas/env.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/bowed_exciter.h"
#include "eng/piano/partial_bank.h"
#include "eng/piano/string_output.h"
#include "eng/piano/synth_generator_governor.h"

using namespace kelm;

namespace {

constexpr float kRate = 48000.0f;

// Rows of three strings over the harmonics of f0 up to 18 kHz.
void fillKey(PartialSet& set, float f0)
{
    // The division truncates, so the rows stop at or below 18 kHz: C2 (65.4 Hz) gives 275 rows and
    // C6 (1046.5 Hz) gives 17. The cap of 600 rows holds the set to at most 1800 entries, whatever
    // f0 is.
    const uint32_t rows = std::min<uint32_t>(uint32_t(18000.0f / f0), 600);
    set.reserve(2048);
    set.resize(3, rows);
    for (uint32_t p = 0; p < rows; ++p)
        for (uint32_t s = 0; s < 3; ++s) {
            // Entries run row by row with the three strings of a row side by side, so row 2,
            // string 1 is entry 7.
            const size_t i = size_t(p) * 3 + s;
            // Each further string is 0.03 % sharper, about half a cent, so that the three strings
            // of a row do not share one frequency.
            set.frequencies[i] = f0 * float(p + 1) * (1.0f + 0.0003f * float(s));
            set.decays[i] = 0.5f + 0.02f * float(p);
            set.amplitudes[i] = 0.1f / float(p + 1);
            set.phases[i] = 0.0f;
        }
}

// range(0): MIDI note; range(1): block frames.
void BM_GovernedBank(benchmark::State& st)
{
    // Equal temperament from A4 = 440 Hz at note 69: note 60 is nine semitones lower and gives
    // about 261.6 Hz.
    const float f0 = 440.0f * std::exp2((float(st.range(0)) - 69.0f) / 12.0f);
    const uint32_t block = uint32_t(st.range(1));
    Arena arena(8 << 20);
    PartialSet set;
    fillKey(set, f0);
    SynthGeneratorGovernor gov;
    gov.createKernel(2);
    GovernorModel m;
    m.sampleRate = kRate;
    m.blockLength = block;
    m.fundamental = f0;
    m.quadValues = {1.0f, 0.0f, 0.0f, 0.0f};
    m.governorSettings[2] = 2000.0f;
    m.governorSettings[13] = 1.0f;
    gov.setDamper(1.0f, false, true);
    gov.setDamperPosition(0.1f);
    gov.setPitch(0.0f, 0.0f);
    gov.start(m, false, 0.7f, 0.7f, 0.0f, true, 0.0f, 1.0f, 2, 0, set, arena);
    SamplesChunk io(1, block);
    uint64_t frames = 0;
    for (auto _ : st) {
        // Clearing is inside the timed loop, so its cost counts towards per_sample.
        io.clear();
        gov.renderBlock(io);
        frames += block;
        // Keep the bank from ringing out: restart once decayed.
        if (gov.activeModes() < gov.modeCount / 2) {
            // The arena is emptied before start() is given it again, so repeated restarts do not
            // pile up in its 8 MiB. Refilling the set hands start() the same partials as the first
            // time. No block may be rendered between the reset and the new start. The timer keeps
            // running here, so a restart's cost is spread over the measured blocks.
            arena.reset();
            fillKey(set, f0);
            gov.start(m, false, 0.7f, 0.7f, 0.0f, true, 0.0f, 1.0f, 2, 0, set, arena);
        }
        benchmark::DoNotOptimize(io.samples.data);
    }
    st.counters["modes"] = double(set.partialCount * 3);
    // The inverted rate gives seconds per frame: a 64-frame block that takes 6.4 us shows as 100
    // ns.
    st.counters["per_sample"] =
        benchmark::Counter(double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times the three set-up steps of a strike on one set. The model, the inputs and the first fill of
// the set are made once, outside the timing.
void BM_PartialBankSetup(benchmark::State& st)
{
    const float f0 = 440.0f * std::exp2((float(st.range(0)) - 69.0f) / 12.0f);
    PartialSet set;
    fillKey(set, f0);
    PartialBankModel m;
    m.fundamental = f0;
    m.spectralUnit = 0.1f;
    m.hammerVelocities = {0.0f, 1.0f};
    m.hammerHardness = {0.5f, 1.5f};
    // The curve has one value per row, so its length can only be taken after fillKey has sized the
    // set.
    m.modeCurve1.assign(set.partialCount, -0.1f);
    m.modeCurve2 = m.modeCurve1;
    m.cutoffTriple = {2000.0f, 3000.0f, 4000.0f};
    m.hammerWidthProfile = {0.1f, 1.0f, 0.3f};
    m.unisonBlendA = {0.2f, 0.5f, 0.8f};
    m.phantomFrequencyLimit = 4000.0f;
    m.quadraticEffect = 0.5f;
    m.randomDetuneAmount = 1.0f;
    StrikeInputs in;
    in.strikePosition = 0.1f;
    XorShift128 rng;
    // Read before the loop because the steps below may change set.partialCount. Resizing to this
    // saved count starts each iteration with the same number of rows.
    const uint32_t rows = set.partialCount;
    for (auto _ : st) {
        set.resize(3, rows);
        PartialBankResult out;
        detunePartials(set, rng, m.randomDetuneAmount);
        // `out` is new in each iteration and goes from setupPartials to addPhantomPartials, so
        // these two calls must stay in this order.
        setupPartials(set, m, in, rng, out);
        addPhantomPartials(set, m, 0.7f, out);
        benchmark::DoNotOptimize(set.amplitudes.data);
    }
    st.counters["rows"] = double(rows);
}

void BM_BowedExciter(benchmark::State& st)
{
    PartialSet set;
    fillKey(set, 110.0f);
    BowedExciter ex;
    ex.prepare();
    XorShift128 rng;
    // The 256 here is the same block length that the loop renders; change both together.
    ex.setup(1.0f, kRate, 256, rng, set, 0.0f, set.partialCount);
    ex.keyHeld = true;
    ex.setPressure(0.6f);
    // Written directly as well, so that the first timed block already begins at 0.6, whatever
    // setPressure does on the way there.
    ex.pressure = 0.6f;
    std::vector<float> block(256);
    for (auto _ : st) {
        ex.render(block.data(), 256);
        benchmark::DoNotOptimize(block.data());
    }
    st.counters["per_sample"] =
        benchmark::Counter(256.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StringOutput(benchmark::State& st)
{
    StringNonlinearity nl;
    StringNonlinearity::Settings ns;
    ns.pickupDistance = 0.7f;
    ns.fundamental = 110.0f;
    ns.pickupNonlinearityScale = 5.0f;
    nl.setup(ns, 1.0f, 1.0f);
    OversampledSaturator sat;
    sat.init();
    OversampledSaturator::Settings ss;
    ss.enabled = true;
    ss.softness = 0.2f;
    ss.shelfGainDb = 3.0f;
    sat.setup(ss);
    std::vector<float> block(256);
    // A sine of about two cycles per block gives both processors a signal that is not silence.
    for (uint32_t n = 0; n < 256; ++n) block[n] = 0.1f * std::sin(0.05f * float(n));
    for (auto _ : st) {
        // Both processors work in place on the same buffer, one after the other, so per_sample is
        // the sum of their costs.
        nl.render(block.data(), 256);
        sat.render(block.data(), 256);
        benchmark::DoNotOptimize(block.data());
    }
    st.counters["per_sample"] =
        benchmark::Counter(256.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_GovernedBank)->Args({36, 64})->Args({60, 64})->Args({84, 64})->Args({36, 256})->Args({60, 256})->Args({84, 256});
BENCHMARK(BM_PartialBankSetup)->Arg(36)->Arg(60)->Arg(84);
BENCHMARK(BM_BowedExciter);
BENCHMARK(BM_StringOutput);
