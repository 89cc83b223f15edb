// The precomputed physical model of one sound: inharmonicity and the
// frequency of every key, the per-key profiles, one NoteModel per key and the
// block all keys share, the cabinet (its rays and its soundboard or impulse-item
// convolution, for instruments with note records), and the user impulse read
// from the file the user names. Built from a Param on the piano's worker thread, never on the audio
// thread; the runtime renders with deep copies (clone).
//
// update returns false when instrument or preset data cannot give a model
// (one report names the check); the caller then keeps the model it published
// before and does not publish this one. Every element recomputes only when its
// inputs changed, so an update with unchanged inputs is cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eng/params/midinote.h"
#include "eng/piano/duplex_model.h"
#include "eng/piano/inharmonicity.h"
#include "eng/piano/note_model.h"
#include "eng/piano/note_profiles.h"
#include "eng/soundboard/poly_cabinet.h"

namespace kelm {

// Bounds of the user impulse file.
constexpr uint32_t kUserImpulseMinRate = 1000;
constexpr uint32_t kUserImpulseMaxRate = 768000;
constexpr float kUserImpulseMaxSeconds = 60.0f;
constexpr uint64_t kUserImpulseMaxBytes = 256ull << 20;

// Reads the first channel of a WAV or AIFF file at `rate` Hz into `out`.
// Only a regular file is opened (checked on the opened descriptor, which is
// never waited on); rates of 1000 to 768000 Hz, at most 60 s and at most
// kUserImpulseMaxBytes. Anything else leaves `out` empty and returns false.
bool loadUserImpulse(const std::string& path, float rate, SimdVector& out);

class ModelPiano {
public:
    ModelPiano();
    ModelPiano(const ModelPiano& other);
    ModelPiano& operator=(const ModelPiano& other);

    // samples: the sound's sample set; null for a sound without one (the
    // notes then have no attack, release or rattle samples).
    bool update(const Param& param, const SampleSet* samples = nullptr);
    // A deep copy whose keys point at the copy's own shared block.
    std::unique_ptr<ModelPiano> clone() const;
    // Recounts the steps that recomputed something (for tests and tuning).
    uint64_t recomputeCount() const;

    std::vector<NoteModel> notes;
    ModelShared shared;
    ChannelKeyMap keyMap;
    std::string instrumentName;
    uint32_t instrumentNumber = ~0u;
    Inharmonicite inharmonicite;
    FrequencesInharmonicite frequencies;
    NotesProfiles profiles;
    // The string set's resonators, rebuilt on every update from the
    // instrument's values (duplexSettings keeps what the last update read) and
    // the keys' partial tables.
    DuplexSettings duplexSettings;
    DuplexModel duplex;
    // The cabinet; left empty for an instrument without note records.
    PolyCabinet cabinet;

private:
    // Keeps the process-wide soundboard impulse cache alive while this model
    // or any copy of it exists (copies share the token, so copying takes no lock).
    std::shared_ptr<const void> soundboardCacheUser_;
    bool updateCabinet(const Param& param, const SampleSet* samples);
    void repointShared();
};

} // namespace kelm
