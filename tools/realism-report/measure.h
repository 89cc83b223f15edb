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

// The number of partials in x[from, from + len) within `rangeDb` of the
// strongest, below 16 kHz: spectral peaks taken strongest first, each at least
// half the first partial's frequency `f1` from every one taken before it, so
// neither the inharmonicity nor the tuning need be known.
int partialsWithin(const Signal& x, std::size_t from, std::size_t len, double f1, double rangeDb, double rate);

// How far the levels of a note's partials swing about their decay: for each
// of the first `partials` partials of f_n = n f0 sqrt(1 + B n^2) over
// [from, to), its level in consecutive windows (100 ms, or 8 periods of f0
// when longer), less the straight line through them; the swing is the peak to
// trough of what is left. The median over the partials within 50 dB of the
// strongest; NaN when none is.
double beatingSwingDb(const Signal& x, std::size_t from, std::size_t to, double f0, double b, int partials,
    double rate);

// A burst laid over a decaying note: the energy x[at, at + len) holds beyond
// what the same length just before `at` held. Between the note's partials (the
// peaks of the window before, within 70 dB of its strongest, each with the
// bins within +-max(25 Hz, 0.15 f1)) bin by bin; in each partial's band what
// the band gains as a whole (a damped partial only loses, so this is a burst
// on the note's own harmonics), or, when more, what the bins beside the band
// gained on average over its width. A Hann window starting at `at` hides the
// partials' own fall. The level is dB per sample, as bandEnergyDb's; `top`
// the frequency below which 95 % of the burst's energy lies, `centroid` its
// spectral centroid. NaN when nothing rises.
struct Burst {
    double levelDb = 0.0;
    double top = 0.0;
    double centroid = 0.0;
};
Burst noiseBurst(const Signal& x, std::size_t at, std::size_t len, double f1, double rate);

// The level (dB per sample) and spectrum (95 % point and centroid) of
// x[from, from + len), all of it: a sound that starts in silence.
Burst soundIn(const Signal& x, std::size_t from, std::size_t len, double rate);

// The rise of an onset: the RMS envelope of 2 ms windows stepped by 1 ms over
// x[from, to); the level reached is the highest RMS of ten such windows in a
// row; the onset is the first window within 40 dB of it, the rise the time (s)
// from there to the first window at 90 % of it.
double riseTime(const Signal& x, std::size_t from, std::size_t to, double rate);

// Clicks: the crest factor (peak over RMS) of the signal's second difference
// in consecutive 10 ms windows over [from, to), over the windows whose RMS is
// within 60 dB of the loudest window's. `largest` is the highest crest
// factor, `over` the number of windows above `limit`.
struct Clicks {
    double largest = 0.0;
    int over = 0;
    int windows = 0;
};
Clicks secondDifferenceCrest(const Signal& x, std::size_t from, std::size_t to, double limit, double rate);

// Cents from b to a.
double cents(double a, double b);

} // namespace kelm::realism
