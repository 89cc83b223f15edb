// An 88-key concert-grand instrument built in code from published piano
// figures: string counts per key (1 for the lowest 8 keys, 2 up to key 20, 3
// above), the inharmonicity coefficient B of every key (log-interpolated from
// the concert-grand scale), string damping of about 0.4 1/s per string, and
// partial energies that fall as 1/f^2 above the hammer's contact-time corner
// (4 ms in the bass to 0.6 ms at the top). Every value the model reads is set.
#pragma once

#include <cmath>
#include <map>
#include <memory>

#include "../params/param_fixture.h"
#include "eng/params/param.h"

namespace kelm_test {

// B of MIDI note m (the scale's keys 1..88 are MIDI 21..108; ends held).
inline double grandInharmonicity(int m)
{
    static const std::map<int, double> anchors = {{1, 8.4e-5}, {7, 7.0e-5}, {9, 4.4e-5}, {13, 4.7e-5},
        {16, 5.0e-5}, {19, 5.2e-5}, {21, 9.8e-5}, {25, 7.5e-5}, {28, 1.0e-4}, {31, 1.4e-4}, {37, 2.4e-4},
        {40, 3.1e-4}, {43, 4.1e-4}, {49, 6.9e-4}, {52, 8.9e-4}, {55, 1.2e-3}, {61, 2.1e-3}, {64, 2.7e-3},
        {67, 3.5e-3}, {73, 5.9e-3}, {76, 7.6e-3}, {79, 9.7e-3}, {85, 1.5e-2}, {88, 1.8e-2}};
    const int k = std::min(std::max(m - 20, 1), 88);
    auto hi = anchors.lower_bound(k);
    if (hi->first == k) return hi->second;
    auto lo = std::prev(hi);
    const double t = double(k - lo->first) / double(hi->first - lo->first);
    return std::exp(std::log(lo->second) * (1 - t) + std::log(hi->second) * t);
}

inline std::vector<double> grandInharmonicityTable()
{
    std::vector<double> b(128);
    for (int m = 0; m < 128; ++m) b[size_t(m)] = grandInharmonicity(m);
    return b;
}

inline int grandStrings(int m)
{
    const int k = m - 20;
    return k <= 8 ? 1 : (k <= 20 ? 2 : 3);
}

// Hammer contact time (s) at a fundamental f0: 4 ms at 65 Hz and below, 2 ms at
// C4, 1 ms at C6, 0.6 ms at C8 (log-interpolated).
inline double contactTime(double f0)
{
    const double x = std::log2(std::max(f0, 65.4) / 65.4); // octaves above C2
    if (x <= 2) return 4e-3 * std::pow(0.5, x / 2);
    if (x <= 4) return 2e-3 * std::pow(0.5, (x - 2) / 2);
    return 1e-3 * std::pow(0.6, (x - 4) / 2);
}

inline std::shared_ptr<kelm::InstrumentData> makePianoInstrument(size_t partials = 64)
{
    auto inst = makeInstrument();
    kelm::InstrumentData& d = *inst;
    for (size_t m = 0; m < 128; ++m) d.stringsPerKey[m] = uint32_t(grandStrings(int(m)));
    d.keyPositions = {21, 48, 72, 108};
    d.cutoffPerKey = {2000.0f, 3000.0f, 4000.0f, 6000.0f};
    d.qPerKey = {3.0f, 3.0f, 3.0f, 3.0f};
    // Bridge impedance (key total): a lone string then decays at about 0.4 1/s.
    d.impedancePerKey = {137.0f, 3 * 654.0f, 3 * 2616.0f, 3 * 20930.0f};
    d.unisonTable = {0, 0.3f, -0.3f, 0, 0.2f, -0.2f, 0, 0.15f, -0.15f, 0, 0.1f, -0.1f};
    constant(d.impedanceCurve, 1.0f);
    constant(d.unisonCurve, 1.0f);
    d.inharmonicityReferenceKey = 12.0f; // no register shift
    d.inharmonicityShiftRate = 0.0f;
    d.inharmonicityTableKeys.clear();
    d.inharmonicityTableLog10.clear();
    for (int m = 0; m < 128; ++m) {
        d.inharmonicityTableKeys.push_back(float(m));
        d.inharmonicityTableLog10.push_back(float(std::log10(grandInharmonicity(m))));
        d.dampingPerKey[size_t(m)] = std::max(0.15f, 0.8f - 0.008f * float(std::max(m - 21, 0)));
    }
    d.listSet2.clear();
    d.list17.assign(127, 1.0f);
    d.list18.assign(127, 1.0f);
    for (int note = 1; note <= 127; ++note) {
        const double f0 = 440.0 * std::exp2((note - 69) / 12.0);
        const double corner = 1.0 / contactTime(f0);
        std::vector<float> e(partials);
        for (size_t k = 1; k <= partials; ++k) {
            const double f = double(k) * f0;
            e[k - 1] = float(f <= corner ? 1.0 : (corner / f) * (corner / f));
        }
        d.listSet2.push_back(e);
    }
    d.value21 = 440.0f; // reference frequency
    d.value24 = 2.0f; // matched partial
    d.value9 = 18000.0f; // highest partial frequency
    d.value12 = 1.0f; // detune exponent
    d.stringSet.list1 = {1.0f}; // the strings of a key share one bridge group
    d.stringSet.list2 = {1.0f, 1.0f, 1.0f};
    d.list4 = {3000.0f};
    d.list5 = {0.0f};
    constant(d.curve54, 0.0f); // impedance phase
    constant(d.curve9, 1.0f); // reference energy line
    constant(d.curve37, 20.0f); // decay floor divisor
    constant(d.curve38, 1.0f); // amplitude shape
    constant(d.characterCurve, 1.0f);
    d.modelCurves.lists[11] = {25.0f, 75.0f, 0.0f, 900.0f}; // the governor's damping-time polynomial
    return inst;
}

inline kelm::RParam makePianoParam(const std::shared_ptr<kelm::InstrumentData>& inst)
{
    kelm::RParam p = makeParam(inst);
    p.user.condition = 0.0f;
    p.user.character = 1.0f;
    p.user.octaveStretching = 1.0f;
    p.user.equalizerOn = 0;
    p.user.directSound = 0.0f;
    p.user.userImpulseFile.clear();
    constant(p.user.stringLengthFine, 1.0f);
    // String length at which the register term of the inharmonicity is 1.
    p.user.stringLength = 10.0f * std::pow(0.183f, 1.0f / 0.85f);
    p.firstKey = 21;
    p.lastKey = 108;
    return p;
}

} // namespace kelm_test
