// Small keys and instrument values for the string-set tests: partial tables of
// stiff strings written directly (f_n = n f0 sqrt(1 + B n^2), decay rising with
// frequency as b1 + b3 (2 pi f)^2), the duplex values with partials {1,2,3,5,7}
// and band edges at 1.5 and 3 kHz, and a block runner that plays the audio side
// of a hand-over context.
#pragma once

#include <cmath>
#include <vector>

#include "eng/piano/duplex_model.h"
#include "eng/piano/partial_table.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm_test {

inline double midiHz(double m) { return 440.0 * std::pow(2.0, (m - 69.0) / 12.0); }

// strings rows, `partials` columns; string s detuned by (s - 1) x detuneCents.
inline kelm::PartialTable stringTable(double f0, int strings, int partials, double b = 3e-4, double detuneCents = 0.5)
{
    kelm::PartialTable t;
    t.frequencies.resize(uint32_t(strings), uint32_t(partials));
    t.decays.resize(uint32_t(strings), uint32_t(partials));
    for (int s = 0; s < strings; ++s) {
        const double fs = f0 * std::pow(2.0, s * detuneCents / 1200.0);
        for (int h = 0; h < partials; ++h) {
            const double n = h + 1;
            const double f = n * fs * std::sqrt(1.0 + b * n * n);
            const double w = 2 * M_PI * f;
            t.frequencies.at(uint32_t(s), uint32_t(h)) = float(f);
            t.decays.at(uint32_t(s), uint32_t(h)) = float(0.5 + 6.25e-9 * w * w);
        }
    }
    return t;
}

inline kelm::DuplexSettings duplexSettings(float rate = 48000.0f)
{
    kelm::DuplexSettings s;
    s.duplexPartials = {1, 2, 3, 5, 7};
    s.duplexMaxFrequency = 8000.0f;
    s.FDUPLEX = 1500.0f;
    s.FVRAIDUPLEX = 3000.0f;
    s.duplexRatio = 1.5f;
    s.duplexGainTotal = 1.0f;
    s.duplexGainContrast = 1.0f;
    s.duplexGainLimit = 3.0f;
    s.ownResonatorCurve.setConstant(20.0f); // no cap on the own resonators
    s.noteDamperCurve.setConstant(0.0f);
    s.excitationCurve.setConstant(1.0f);
    s.duplexValue = 4.0f;
    s.duplexValuePerSecond = 1000.0f;
    s.bankBlockLength = 256;
    s.sampleRate = rate;
    return s;
}

// Keys with their tables kept alive.
struct Keys {
    std::vector<kelm::PartialTable> tables;
    std::vector<kelm::DuplexKey> keys;
    void add(double f0, int strings, int partials, float x, bool damper = true, float dampingTime = 0.2f)
    {
        tables.reserve(128);
        tables.push_back(stringTable(f0, strings, partials));
        keys.push_back({uint32_t(strings), x, damper, dampingTime, nullptr});
        for (size_t i = 0; i < keys.size(); ++i) keys[i].table = &tables[i];
    }
};

// MIDI keys low..high with 16 partials: one string below MIDI 34, two below 41,
// three above; the curve position is the key number from A0.
inline void addKeyboard(Keys& keys, int low, int high)
{
    for (int m = low; m <= high; ++m) keys.add(midiHz(m), m < 34 ? 1 : m < 41 ? 2
                                                                              : 3,
        16, float(m - 21));
}

// The audio side of one block: adopts what was published, then runs `body`.
template <class Adopt, class Body>
void audioBlock(kelm::RtUpdateContext& context, Adopt&& adopt, Body&& body)
{
    context.setAudioThread();
    if (context.fetchUpdate()) adopt();
    context.releaseUpdate();
    body();
    context.clearAudioThread();
}

} // namespace kelm_test
