// The realism report: plays single notes and short figures on one of our
// instruments through the engine library's entry point, measures them, and
// sets each measurement against the band published piano behaviour gives.
//
// The bands come from measurements of real pianos (inharmonicity per register,
// late decay per register, brightness and level against hammer speed, the
// sustain pedal's sympathetic strings); the tuning target is the instrument's
// own stretched tuning table (the builder's `.keys` file). A row marked hard is
// one the build's tests hold every instrument to; the others track realism.
//
// render() runs offline and deterministically: the same instrument gives the
// same rows.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace kelm::realism {

struct Row {
    std::string metric; // "f0", "B", "T60", "centroid", "dynamics", "sympathetic"
    int note = 0; // MIDI note, 0 when the row is not about one key
    double value = 0.0;
    double low = 0.0, high = 0.0; // the band
    std::string unit;
    bool hard = false;
    // The same measure on the recorded grand, NaN when there is no recording
    // or the measure found nothing there.
    double recorded = std::nan("");
    bool pass() const { return value >= low && value <= high; }
};

// One key of the instrument's tuning table.
struct KeyTarget {
    int note = 0;
    int strings = 0;
    double firstPartial = 0.0; // Hz
    double stretchCents = 0.0;
    double b = 0.0;
};

// Reads the builder's per-key table ("midi strings partial1_target_hz
// stretch_cents B late_t60_s" a line). False with a message when the file is
// missing or damaged.
bool readKeyTargets(const std::string& path, std::vector<KeyTarget>& keys, std::string& error);

// The inharmonicity the published measurements give for the instrument at a
// MIDI note (log-interpolated between A0, C2, C4, C6 and C8).
double referenceB(const std::string& instrument, int note);

// The band of the late (aftersound) T60 of the fundamental at a MIDI note, in
// seconds, for the instrument's size.
void lateT60Band(const std::string& instrument, int note, double& low, double& high);

// The band of the knee between prompt sound and aftersound at a MIDI note, in
// seconds after the strike.
void kneeBand(int note, double& low, double& high);

struct ReportSetup {
    std::string engine; // the engine library
    std::string banks; // the banks' folder (NAME.svl)
    std::string keys; // the per-key tables' folder (NAME.keys)
    std::string instrument; // bank name: concert-grand, medium-grand, upright
    int rate = 48000;
    int block = 64;
};

// The recorded grand: a sampled grand piano played by FluidSynth (its
// command-line program) from a General MIDI sound font, program 0, reverb and
// chorus off.
struct Recording {
    std::string synth; // the fluidsynth program
    std::string soundFont; // the .sf2 file
};

// The fluidsynth program on PATH and Debian's General MIDI sound font, when
// both are installed (scripts/setup.sh --reference); empty fields otherwise.
Recording findRecording();

// The notes both pianos play side by side: a sustain-pedal press and release
// over silence, then A0, A1, A2, A3, C4, A4 and A5 at velocity 90, each held
// 8 s, then a fortissimo C4. Renders them on the recorded grand at `rate`
// into `out` (mono). False with a message when the program failed.
bool renderRecorded(const Recording& recording, int rate, std::vector<float>& out, std::string& error);

// Renders the instrument's figures and measures them. With `recorded` (the
// render above) the rows of the side-by-side notes carry the recording's
// figure and the bands drawn from it. False with a message when the engine,
// the bank or the table failed. With `side`, our render of the side-by-side
// notes is left there (mono, at the setup's rate).
bool measureInstrument(const ReportSetup& setup, std::vector<Row>& rows, std::string& error,
    const std::vector<float>* recorded = nullptr, std::vector<float>* side = nullptr);

} // namespace kelm::realism
