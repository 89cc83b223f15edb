// The reviewed table of the piano processor's models and microphone setups
// (pianos.txt beside this file), as read by the tools that make the product's
// data from it: the processor's chunks and tables (norvak-product-data) and the
// factory presets, which carry each model's voicing and each setup's microphones.
//
// A line of the table is one of (fields separated by blanks, '#' starts a note):
//   date YYYY/MM/DD                        the review date every chunk carries
//   model M INSTRUMENT NAME [E=V ...]      M 0..19, E an engine value index
//   setup upright|grand S NAME             S 0..7 (upright) or 0..9 (grand)
//   mixer MUTE GAIN PAN DELAY              four lines after each setup
//   position X Y Z AZIMUTH ELEVATION       four lines after each setup, normalised:
//                                          X, Y = (metres + 1) / 5, Z = metres / 3,
//                                          angles = degrees / 360
// Models 0..10 are grands, 11..19 uprights.
#pragma once

#include <array>
#include <istream>
#include <map>
#include <string>

namespace Norvak::PianoTable {

constexpr int kModels = 20;
constexpr int kUprightSetups = 8;
constexpr int kGrandSetups = 10;
constexpr int kMics = 4;
constexpr int kLastGrand = 10;

// The engine values a model may set, by the engine's public index: 9 dynamics
// (dB), 10 diapason (Hz), 11 octave stretching, 12 unison, 23/24/25 hammer
// hardness piano/mezzo/forte, 26 strike point, 27 hammer, 32 impedance, 36 key
// noise and 37 pedal noise (dB), 39 lid.
constexpr int kModelValues[] = {9, 10, 11, 12, 23, 24, 25, 26, 27, 32, 36, 37, 39};

struct Sound {
    std::string instrument; // the authored instrument's name (models only)
    std::string name;
    std::map<int, float> values; // engine index -> value (models only)
    std::array<std::array<float, 4>, kMics> mixer{}; // mute, gain (dB), pan, delay (ms)
    std::array<std::array<float, 5>, kMics> positions{}; // normalised, see above
    int mixerLines = 0, positionLines = 0;
    bool present = false;
};

struct Table {
    std::string date;
    std::array<Sound, kModels> models;
    std::array<Sound, kUprightSetups> upright;
    std::array<Sound, kGrandSetups> grand;
};

// Reads a whole table. A malformed or incomplete one gives false and the reason
// ("line N: why", line 0 for what is missing at the end).
bool Read(std::istream& in, Table& table, std::string& error);
bool ReadFile(const std::string& path, Table& table, std::string& error);

inline bool IsUpright(int model) { return model > kLastGrand; }

} // namespace Norvak::PianoTable
