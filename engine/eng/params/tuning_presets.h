// Ready-made tunings: the built-in temperaments and the list of tuning presets.
#pragma once

#include <string>
#include <vector>

#include "eng/params/microtuning_layout.h"

namespace kelm {

constexpr unsigned kTemperamentCount = 7;

const char* temperamentName(unsigned k);
// The twelve steps (cents above C, the last 1200) of built-in temperament k.
void temperamentCents(unsigned k, std::vector<float>& steps);
// Resets the tuning and loads temperament k into it; returns its name.
std::string makeTemperament(unsigned k, MicrotonalTuning& tuning);

struct TuningPresets {
    static void addBuiltin(unsigned k, std::vector<MicrotonalTuning>& list, std::vector<std::string>& names);
    static void addScale(const float* cents, size_t count, const char* name, const char* description,
        std::vector<MicrotonalTuning>& list, std::vector<std::string>& names);
    static void buildList(std::vector<MicrotonalTuning>& list, std::vector<std::string>& names);
};

} // namespace kelm
