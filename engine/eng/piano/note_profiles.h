// Per-partial profiles of every key, in dB: the user's spectrum profile
// ("Profil Fine", a profile curve over the keyboard, plus the per-partial
// offsets of "Profil") and the instrument's partial profile. For instruments
// of model type 5 the user's profile feeds the key's per-partial equalizer
// instead of the extra-mode levels.
//
// A stamped element: it recomputes every key when a profile input changed or
// the key list was rebuilt, and nothing otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/params/time_stamped.h"

namespace kelm {

class Param;
class ModelPiano;

// Adds the profile evaluated at each position into out[j] (extended with
// zeros as needed). A profile without entries adds nothing.
void addProfileAt(const ProfilData& profile, const std::vector<float>& positions, std::vector<std::vector<float>>& out);

class NotesProfiles : public AbstractTimeStamped {
public:
    void update(const Param& param, ModelPiano& model);

    TimeStamped<ProfilData> userProfile;
    TimeStamped<ProfilData> partialProfile;
    TimeStamped<std::vector<float>> userOffsets;
    TimeStamped<bool> equalizerMode;
    uint32_t computeCount = 0;
};

} // namespace kelm
