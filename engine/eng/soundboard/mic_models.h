// The built-in microphone models: per model type its polar pattern as a blend of
// pressure and pressure gradient (directivity (1 - pattern) + pattern cos theta),
// the exponent of the soundboard spectrum's contrast treatment, and its frequency
// response in dB over 200 points from 20 Hz to 22050 Hz, read by linear
// interpolation in Hz. The table is built once on first use (thread-safe), never
// changed, and read from any thread.
#pragma once

#include "eng/params/interpolated_data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelm {

struct MicrophoneModel {
    int32_t type = 0; // the code microphones refer to
    std::string name;
    float pattern = 0; // 0 omnidirectional, 0.5 cardioid, 1 figure of eight
    float contrast = 0; // exponent of the spectral contrast treatment
    InterpolatedData response; // one component, 200 points, Hz -> dB
};

class MicrophoneModelTable {
public:
    static const std::vector<MicrophoneModel>& instance();
    // The first row of that type, or null (there is no type 15).
    static const MicrophoneModel* find(int32_t type);
};

} // namespace kelm
