// Filter design routines, filter records and the four-sample FIR.
// Frequencies given to the design routines are relative to the Nyquist frequency
// (1.0 = half the sample rate) unless a routine says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/simd_vector.h"

namespace kelm {

using DoubleVec = std::vector<double>;
using FloatVec = std::vector<float>;

enum FilterType : int { kLowpass = 0,
    kHighpass = 1,
    kBandpass = 2 };

// ---- FIR design -------------------------------------------------------------

// Weighted least-squares linear-phase FIR of order N (N + 1 taps) for every
// amplitude set. Edges come in ascending pairs (one band each), every amplitude
// set has one value per edge and there is one weight per band. An odd order is
// raised by one when the first set asks for a non-zero response at Nyquist.
std::vector<DoubleVec> firLeastSquares(int order, const DoubleVec& edges,
    const std::vector<DoubleVec>& amplitudes,
    const DoubleVec& weights);
DoubleVec firLeastSquares(int order, const DoubleVec& edges, const DoubleVec& amplitudes,
    const DoubleVec& weights);

// Least-squares fit of a piecewise-linear response through (frequency in Hz,
// amplitude) points, times a Hamming window. Frequencies start at 0 and end at
// the Nyquist frequency.
std::vector<FloatVec> designFirFromResponse(double sampleRate, int order, const DoubleVec& freqsHz,
    const std::vector<DoubleVec>& amplitudes);

// Hamming-windowed least-squares low-pass whose taps sum to 1.
DoubleVec designLowpassFir(int order, double cutoff);
// Kaiser-windowed least-squares low-pass of order 2 a k with corner 1/k, times k.
DoubleVec designInterpolationFir(int halfLengthFactor, int factor, double beta);

DoubleVec hammingWindow(size_t length);
DoubleVec kaiserWindow(size_t length, double beta);

// Replaces an FIR by the minimum-phase FIR with the same magnitude response.
void makeMinimumPhase(float* taps, size_t count);
inline void makeMinimumPhase(FloatVec& taps) { makeMinimumPhase(taps.data(), taps.size()); }

// ---- IIR design -------------------------------------------------------------

// Digital Butterworth filter: denominator a and numerator b (n + 1 values each,
// 2n + 1 for band-pass). f2 is only used by the band-pass.
void butterworth(int order, double f1, double f2, int type, DoubleVec& a, DoubleVec& b);

// First- or second-order high shelf: gain 1 at 0 Hz, 10^(gainDb/20) at Nyquist.
void designHighShelf(double gainDb, double corner, int order, DoubleVec& a, DoubleVec& b);

// ---- Filter records ---------------------------------------------------------

struct FirstOrderFilter {
    float b1 = 0.0f, b0 = 0.0f, a1 = 0.0f;
    float y1 = 0.0f, x1 = 0.0f;

    float process(float x)
    {
        float y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
    void reset() { y1 = x1 = 0.0f; }
};

void designFirstOrder(double cutoff, FirstOrderFilter& filter, int type, bool reset);
void designOnePoleLowpass(double cutoff, FirstOrderFilter& filter, bool reset);

// Second-order section in direct form I with negated feedback coefficients, plus
// an unrolled matrix that runs it four samples at a time.
struct Biquad {
    float b2 = 0.0f, na2 = 0.0f, b1 = 0.0f, na1 = 0.0f, b0 = 0.0f;
    uint32_t reserved = 0;
    alignas(16) float state[4] = {0, 0, 0, 0}; // x[n-1], x[n-2], y[n-1], y[n-2]
    alignas(16) float matrix[32] = {}; // 8 rows of 4 lanes

    float process(float x)
    {
        float y = b0 * x + b1 * state[0] + b2 * state[1] + na1 * state[2] + na2 * state[3];
        state[1] = state[0];
        state[0] = x;
        state[3] = state[2];
        state[2] = y;
        return y;
    }
    // Four consecutive samples through the matrix (in and out may be the same).
    void process4(const float* in, float* out);
    // In place over n samples: blocks of four through the matrix, the rest scalar.
    void processBlock(float* io, size_t n);
    void reset() { state[0] = state[1] = state[2] = state[3] = 0.0f; }

    void prepareSimd();
    size_t impulsePeakIndex(size_t count) const;
};

void designBiquad(double cutoff, Biquad& biquad, int type, bool reset);
// The next three allocate nothing and may run on the audio thread.
void designButterworthLowpass2(double cutoff, Biquad& biquad, bool reset);
void designButterworthHighpass2(double cutoff, Biquad& biquad, bool reset);
void designHighShelfBiquad(double gainDb, double corner, Biquad& biquad, bool reset);

// FIR run four samples per call.
class SimdFir {
public:
    void setCoefficients(const DoubleVec& taps);
    // Filters in[0..3] into out[0..3] (in and out may be the same).
    void process4(const float* in, float* out);
    void reset();
    size_t groupCount() const { return groups; }

private:
    SimdVector taps; // zero-padded to whole groups of four
    SimdVector history; // groups blocks of 4 inputs, ring, newest at `position`
    size_t position = 0;
    size_t groups = 0;
};

} // namespace kelm
