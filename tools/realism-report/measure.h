// Measurements of rendered piano notes against published piano behaviour: the
// frequency of a partial, the inharmonicity fitted over a note's partials, the
// decay of a partial's level, the spectral centroid of an onset, the peak level
// and the energy in narrow bands.
//
// Everything works on mono float audio at a given rate and is deterministic. A
// measurement that finds nothing to measure (silence, too few partials) returns
// a value that fails every band: NaN, or zero partials in the fit.
#pragma once

#include <cstddef>
#include <vector>

namespace kelm::realism {

using Signal = std::vector<float>;

// |DTFT| of x[from, from + len) under a Hann window at f Hz.
double magnitudeAt(const Signal& x, std::size_t from, std::size_t len, double f, double rate);

// The frequency of the strongest peak within +-rangeCents of f: a coarse scan,
// then a golden-section search on the window's main lobe.
double peakNear(const Signal& x, std::size_t from, std::size_t len, double f, double rangeCents, double rate);

struct PartialFit {
    double f0 = 0.0; // the flexible-string fundamental (Hz)
    double b = 0.0; // inharmonicity coefficient
    int partials = 0; // peaks the fit used
};

// Fits f_n = n f0 sqrt(1 + B n^2) to the peaks of up to `maxPartials`
// partials found one after another from the first partial's frequency
// `firstPartial`: each partial is searched around the place the fit so far
// predicts, and peaks less than 30 dB above the window's floor are left out.
// (f_n / n)^2 against n^2 is a line with intercept f0^2 and slope f0^2 B.
PartialFit fitPartials(const Signal& x, std::size_t from, std::size_t len, double firstPartial, int maxPartials,
    double rate);

// The level (dB) of the component at f over consecutive windows of `window`
// samples starting at `from`, up to `to`.
std::vector<double> envelopeDb(const Signal& x, std::size_t from, std::size_t to, double f, std::size_t window,
    double rate);

// One damped component of a partial: its amplitude decay rate (1/s), its
// offset from the probed frequency (Hz) and its magnitude at the window's start.
struct DecayMode {
    double decay = 0.0;
    double offset = 0.0;
    double amplitude = 0.0;
};

// Splits the partial near f over [from, to) into `order` (1..4) damped
// components: its complex level in consecutive Hann windows of `window`
// samples, all referred to one phase, is predicted linearly from the
// previous `order` windows (least squares); the prediction's roots give each
// component's decay and offset, a second least-squares fit their amplitudes.
// Unison strings beating against each other, and a prompt sound followed by an
// aftersound, come apart into their components. Empty when the span holds
// fewer than 3 order + 1 windows or the fit fails.
std::vector<DecayMode> fitDecayModes(const Signal& x, std::size_t from, std::size_t to, double f,
    std::size_t window, int order, double rate);

// Least-squares slope of y against the index, over [a, b).
double slope(const std::vector<double>& y, std::size_t a, std::size_t b);

// The spectral centroid (Hz) of x[from, from + len) between 20 Hz and 12 kHz,
// bins more than 60 dB below the strongest left out.
double spectralCentroid(const Signal& x, std::size_t from, std::size_t len, double rate);

// The highest level (dB re full scale) of a 50 ms RMS window stepped by 12.5 ms.
double peakLevelDb(const Signal& x, std::size_t from, std::size_t to, double rate);

// The energy (dB) of x[from, from + len) in +-halfWidth Hz around each of
// `frequencies`, summed over them.
double bandEnergyDb(const Signal& x, std::size_t from, std::size_t len, const std::vector<double>& frequencies,
    double halfWidth, double rate);

// Cents from b to a.
double cents(double a, double b);

} // namespace kelm::realism
