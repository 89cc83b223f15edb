// The partial table of one key: for every string and partial its frequency
// (Hz), amplitude decay rate (1/s), amplitude and initial phase (radians).
//
// Each string is a stiff string with its own inharmonicity and detune; the
// bridge impedance law shifts and damps a lone string's partials, and strings
// that share a bridge group are coupled: their partials are the roots of a
// small complex polynomial (prompt sound and aftersound when the strings are
// mistuned by less than their coupling, independent strings when by much
// more). The hammer's blow is spread over those modes as the strings' normal
// modes take it: struck alike, strings in tune put it all into the in-phase
// mode the bridge damps fast, and the slow modes get what mistuning and
// unequal blows (`stringGains` within one group) leave them. Amplitudes are
// scaled so that each partial carries the energy law's target, and phases are
// aligned partial by partial so the attack does not pile up peaks.
//
// ModeleFDP is a stamped element of the key's model; update recomputes only
// when an input changed and returns false, after one report, when the data
// cannot give a table.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "bas/xorshift.h"
#include "eng/params/time_stamped.h"

namespace kelm {

class Param;
struct NoteModel;

// Dense column-major matrix of float; resizing keeps the entries that lie in
// both shapes and fills new ones with 0.
struct FloatMatrix {
    uint32_t rows = 0, cols = 0;
    std::vector<float> data;

    void resize(uint32_t r, uint32_t c);
    float& at(uint32_t r, uint32_t c) { return data[size_t(c) * rows + r]; }
    float at(uint32_t r, uint32_t c) const { return data[size_t(c) * rows + r]; }
    bool operator==(const FloatMatrix&) const = default;
};

// Rows are the strings of the key, columns the partials.
struct PartialTable {
    FloatMatrix frequencies, decays, amplitudes, phases;
    uint32_t strings() const { return frequencies.rows; }
    uint32_t partials() const { return frequencies.cols; }
};

class ModeleFDP : public AbstractTimeStamped {
public:
    bool update(const Param& param, const NoteModel& note);
    bool compute(const NoteModel& note);

    // Frequencies and decays of one group of l strings (rows of the outputs),
    // and the share of the blow each mode takes (modeShares, below), the
    // strings struck with the weights `blows`.
    bool computeGroupModes(const NoteModel& note, double q, double b, const std::vector<float>& detunes,
        const std::vector<float>& spreads, const std::vector<float>& blows, FloatMatrix& frequencies,
        FloatMatrix& decays, FloatMatrix& shareLevels, FloatMatrix& shareAngles);
    // Amplitudes and phases of one group; the modes' levels and angles (radians)
    // as computeGroupModes gives them.
    bool normalizeGroup(const std::vector<float>& targets, float extraDecayPercent, float directSoundDb,
        float phaseSpread, uint32_t aligned, float sampleRate, const FloatMatrix& shareLevels,
        const FloatMatrix& shareAngles, FloatMatrix& frequencies, FloatMatrix& decays, FloatMatrix& amplitudes,
        FloatMatrix& phases) const;
    void normalizeAmplitudes();

    PartialTable table;
    TimeStamped<float> maxFrequency;
    TimeStamped<float> decayFloorDivisor;
    TimeStamped<float> amplitudeShape;
    TimeStamped<float> impedanceSpread;
    TimeStamped<float> randomPhaseSpread;
    TimeStamped<unsigned> alignedPartials;
    TimeStamped<float> directSound;
    TimeStamped<float> detuneExponent;
    TimeStamped<std::vector<float>> partialNumbers;
    TimeStamped<std::vector<float>> stringRatios;
    TimeStamped<std::vector<float>> stringGains;
    TimeStamped<unsigned> partialLimit; // most partial columns the key may have
    uint32_t computeCount = 0;
};

// The coupling polynomial of l strings for one partial, in the complex offset
// lambda of a mode from the strings' mean (real part: angular frequency,
// imaginary part: amplitude decay rate): prod_k (lambda - d_k) - kappa *
// sum_i prod_(k != i) (lambda - d_k), with d_k = 2 pi h (e_k - mean e) and
// kappa = 2 i f1 / z the offset a lone string gets from the bridge. Returns
// the l + 1 coefficients in increasing powers.
std::vector<std::complex<double>> couplingPolynomial(std::complex<double> z, const std::vector<double>& stringFrequencies,
    double multiplier, double f1);

// The share of the blow each coupled mode carries to the bridge. The strings'
// offsets obey dx/dt = i M x with M = diag(d) + kappa 1 1^T (the matrix whose
// characteristic polynomial couplingPolynomial gives); M is symmetric, so its
// eigenvectors v_m = ((lambda_m - d_k)^-1)_k (taken as prod_(j != k)
// (lambda_m - d_j), the same direction, finite for uncoupled strings) are
// orthogonal without conjugation and a blow g becomes sum_m c_m v_m e^(i lambda_m t), heard at the bridge as
// 1^T x = sum_m (v_m^T g)(1^T v_m)/(v_m^T v_m) e^(i lambda_m t). Returns those
// factors, one per root, in the roots' order; d and g are the strings' offsets
// and blows.
std::vector<std::complex<double>> modeShares(const std::vector<std::complex<double>>& roots,
    const std::vector<double>& d, const std::vector<double>& g);

// The strings' angular offsets from their mean, d_k = 2 pi h (e_k - mean e).
std::vector<double> unisonOffsets(const std::vector<double>& stringFrequencies, double multiplier);

// Alignment of partial k of n against the accumulated signal: the shift J
// (samples) and sign sigma. False after a report when the signals are too short.
bool alignPartial(const std::vector<double>& accumulated, const std::vector<double>& current, uint32_t k, uint32_t n,
    uint32_t u, double f1, double sampleRate, uint32_t& shift, int& sign);

} // namespace kelm
