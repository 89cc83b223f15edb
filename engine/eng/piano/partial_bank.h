// Turns a key's partial table, freshly loaded into the pool's shared partial set,
// into the mode bank of one strike: per-string gains and phases for this
// velocity, strike position, soft pedal and re-strike; extra modes among the
// string partials; phantom (sum-frequency) modes; random detuning and phases;
// the alignment of coincident partials with notes struck just before.
//
// Contract: every function works in place on the shared set and runs on the
// audio thread at a note's start: nothing allocates (work arrays are on the
// stack), nothing waits, and inconsistent model data is refused through the
// engine's checks (false, the set left usable). Rows are only added while the
// set's capacity has room; rows that do not fit are left out, phantom rows
// first, with one warning per process.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bas/xorshift.h"
#include "eng/params/interpolated_data.h"

namespace kelm {

class PartialSet;

// What the bank's set-up reads of the key's model and the shared model.
struct PartialBankModel {
    uint32_t noteNumber = 60;
    float fundamental = 0.0f; // Hz
    float spectralUnit = 0.0f; // log-amplitude per partial
    std::vector<float> hammerVelocities, hammerHardness, hammerVelocities2, hammerHardness2;
    std::vector<float> modeCurve1, modeCurve2; // log level per string row
    std::array<float, 3> cutoffTriple{}; // Hz
    float logMagnitudeA = 0.0f, phaseA = 0.0f, logMagnitudeB = 0.0f, phaseB = 0.0f;
    std::array<float, 3> unisonBlendA{}, unisonBlendB{};
    float nominalStrikePosition = 0.125f, strikePositionScale = 1.0f;
    float pinchHarmonicPoint = 0.2f;
    std::array<float, 5> bankSettings{}; // pinch width, pinch depth, ...
    std::vector<float> softPedalProfile, hammerShiftProfile, partialProfileLevels; // dB per row
    const InterpolatedData* bloomVelocityCurve = nullptr;
    std::vector<float> modeRatiosA, modeLevels1A, modeLevels2A, modeExtraA;
    std::vector<float> modeRatiosB, modeLevels1B, modeLevels2B, modeExtraB;
    float extraListAScale = 0.0f, extraListBScale = 0.0f, hammerTineNoise = 0.0f, duplexAmount = 1.0f;
    std::array<float, 8> noteSettings{}; // 2 re-strike factor, 4 step, 5 upper, 6 lower, 7 jitter
    const InterpolatedData* phantomCurveA = nullptr; // over Hz
    float releaseCurveValue = 1.0f, quadraticEffect = 0.0f, unisonSpread = 1.0f;
    float stringLength = 1.0f, frequencyScale = 1.0f;
    float bankLevelNepers = 0.0f, velocityTableNepers = 0.0f;
    // Shared by all keys.
    std::vector<float> hammerWidthProfile; // c0, c1, ...
    float softPedalGain = 1.0f, shiftLevelFactor = 1.0f;
    float maxModeFrequency = 20000.0f;
    float randomDetuneAmount = 0.0f, partialLimitValue = 0.0f;
    uint32_t partialLimit = 0;
    int extraListAMapping = 0;
    float extraListReferenceLength = 1.0f;
    float extraSurface = 1.0f; // the extra surface at this key (mapping mode 3)
    std::vector<float> extraListScales, extraListBases;
    int phantomMode = 0;
    float phantomFrequencyLimit = 0.0f;
    uint32_t phantomPartnerCount = 1, phantomPartnerOffset = 0;
    const InterpolatedData* phantomCurveB = nullptr; // over Hz
    float partialGainNorm = 1.0f, mixCurveCoefficient = 0.0f;
    bool typeIs5 = false;
};

// The strike: request values and the note's state.
struct StrikeInputs {
    float velocity = 0.5f;
    float restrikeAmount = 0.0f; // r, 0..1
    bool restrike = false;
    float softPedal = 0.0f, hammerShift = 0.0f;
    float celeste = 0.0f, pinchPedal = 0.0f, glissando = 0.0f;
    float strikePosition = 0.125f;
    float previousSeconds = 0.0f; // how long the key's previous note sounded
    float previousLevelFactor = 1.0f;
    float decayScale = 1.0f;
    float bloomDepth = 0.0f;
};

// What the set-up leaves for the rest of the note.
struct PartialBankResult {
    uint32_t stringRows = 0; // N
    uint32_t extraRowsA = 0; // nA (doubled for one-string notes)
    float hammerLevel = 0.0f; // L1
    float slopeA = 0.0f, slopeB = 0.0f;
    float levelFactor = 1.0f;
    float mixCurve[2] = {0.0f, 0.0f};
};

// Uniform in [0, 1) from the request's generator.
inline float uniform01(XorShift128& r) { return float(double(r.next()) * (1.0 / 4294967296.0)); }

// Frequencies x (1 + (u - 0.5) x amount x 0.004), one draw per entry.
void detunePartials(PartialSet& set, XorShift128& random, float amount);
// Levels, blend, strike position, una corda, extra lists. False (internal
// error) for inconsistent model data or request values.
bool setupPartials(PartialSet& set, const PartialBankModel& m, const StrikeInputs& in, XorShift128& random,
    PartialBankResult& out);
// Phantom rows after the string and extra rows, unison spread, final gain norm.
bool addPhantomPartials(PartialSet& set, const PartialBankModel& m, float velocity, PartialBankResult& out);
// Phases of rows `fromRow`.. x (u - 0.5) 2 pi amount.
void randomisePhases(PartialSet& set, XorShift128& random, uint32_t fromRow, float amount);
// Silences rows 1 .. stringRows - 1 (instruments that sound only the first).
void keepFirstPartialOnly(PartialSet& set, uint32_t stringRows);

// The pinch-harmonic spectrum in dB per row for `rows` (at most 96) rows.
constexpr uint32_t kPinchRows = 96;
void pinchSpectrum(float centre, float width, float depth, uint32_t rows, float* out);

// Partials of the notes struck in the last moments, so that a new note's partial
// that falls on an old one's does not cancel it.
struct NotePhaseMemory {
    static constexpr uint32_t kEntries = 8;
    static constexpr uint32_t kPartials = 12;
    struct Entry {
        uint32_t count = 0;
        uint32_t noteNumber = 0;
        double time = 1000.0; // seconds since the strike
        float frequency[kPartials] = {};
        float amplitude[kPartials] = {};
        float phase[kPartials] = {};
    };

    // Every entry's time grows by a block's duration after each block.
    void advance(double seconds);
    // Records the note whose set is `set` and aligns it with recent notes.
    void record(PartialSet& set, uint32_t noteNumber, uint32_t onsetDelay);

    uint32_t current = 0;
    double secondsPerFrame = 1.0 / 48000.0;
    Entry entries[kEntries];

private:
    void align(PartialSet& set, Entry& fresh, Entry& old);
};

} // namespace kelm
