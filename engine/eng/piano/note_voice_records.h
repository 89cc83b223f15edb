// The values a note's parts read when the note starts, taken from the key's
// model and the block its sound shares, in one place: the strike bank, the
// governor, the damper ring, the attack player, the release events, the felt
// and rattle noises and the string output processors.
//
// Contract: reserve() once on the control side; fill() then runs on the audio
// thread at every strike and allocates nothing: lists are copied into the
// storage reserve() made, and a list longer than that storage is refused (one
// report, false, the records keep what they had). Pointers in the records
// point into the models, which outlive the note.
#pragma once

#include <cstdint>
#include <vector>

#include "eng/piano/attack_sample_player.h"
#include "eng/piano/damper_bank.h"
#include "eng/piano/note_noises.h"
#include "eng/piano/partial_bank.h"
#include "eng/piano/string_output.h"
#include "eng/piano/synth_generator_governor.h"

namespace kelm {

struct NoteModel;
struct ModelShared;

struct NoteSetupRecords {
    // Room for lists of per-partial values and for the short lists.
    static constexpr uint32_t kLongList = 2048;
    static constexpr uint32_t kShortList = 64;

    void reserve();
    // Everything but the random draws, which the note makes itself.
    bool fill(const NoteModel& note, const ModelShared& shared);

    PartialBankModel bank;
    GovernorModel governor;
    DamperBankModel damper;
    AttackModel attack;
    NoteSampleEvents::Settings events;
    FeltStringNoise::Settings felt;
    RattleVoices::Settings rattle;
    StringNonlinearity::Settings nonlinearity;
    OversampledSaturator::Settings saturator;
    PeriodEcho::Settings echo;
    float sampleRate = 48000.0f;
};

// A curve of the model at x (ends held); `fallback` for a curve the model left
// unset or empty (as an unset curve reads back from a stored instrument).
inline float curveValue(const InterpolatedData& curve, float x, float fallback)
{
    return curve.dim == InterpolatedData::kDimUnset || curve.values.empty() ? fallback : curve.value(x, 3);
}

// The release events of a key, without the random deviations.
NoteSampleEvents::Settings releaseEventSettings(const NoteModel& note, const ModelShared& shared);

// The surface of the extra list A at a key: the layer curves read at `rho`,
// interpolated between the two layers around `position` (ends held); 1 without
// layers.
float extraSurfaceAt(const ModelShared& shared, float position, float rho);

} // namespace kelm
