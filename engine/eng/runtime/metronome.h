// The metronome: a synthesised click at every beat of the block's transport, an
// accented one on the first beat of each bar, mixed into every output channel at
// the host rate. The clicks are sums of decaying cosines built on the control
// side when the settings change; sixteen click voices sound at most (more clicks
// are dropped).
//
// What the block render calls, and when:
//   control, inside the manager's update transaction: applyModel(settings);
//   audio, between fetchUpdate and releaseUpdate: adoptPayload();
//   audio, once per host block after the block has been copied out: copy the
//     block's transport into `transport`, then process(hostBlock);
//   after a full reset: markReset().
// Nothing on the audio side allocates, locks or throws.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/simd_vector.h"
#include "eng/runtime/rt_updatable.h"
#include "eng/runtime/transport.h"

namespace kelm {

class SamplesChunk;

struct MetronomeSettings {
    bool on = false; // MetrSw
    float volumeDb = 0.0f; // MetrVol
    float hostRate = 44100.0f;
    bool accent = true;
};

class MetronomeTicToc : public RtUpdatable {
public:
    static constexpr uint32_t kVoices = 16;

    struct Partial {
        float frequency, decay, amplitude;
    };
    static const Partial kNormalClick[4];

    struct Data : Payload {
        SimdVector accented, normal;
        float gain = 0.0f;
        float hostRate = 0.0f;
        bool enabled = false;
        bool accent = true;
    };

    struct Voice {
        bool active = false;
        bool accented = false;
        int64_t position = 0; // frames into the click; negative before it starts
        float gain = 0.0f;
    };

    explicit MetronomeTicToc(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // 0 at or below -96 dB, exactly 1 at 0 dB, else 10^(dB/20).
    static float volumeGain(float volumeDb);
    // One click at rate r: ceil(1000 r / 44100) samples of the partials, accented
    // ones at 1.6 f + 1020 Hz, 1.6 x the decay and 1.4 x the amplitude.
    static SimdVector synthesizeClick(float rate, bool accented);

    // Control side: publishes when the settings changed.
    bool applyModel(const MetronomeSettings& s);
    void adoptPayload();
    bool process(SamplesChunk& out);
    void markReset() { resetPending = true; }
    const Data* data() const { return static_cast<const Data*>(payload(0)); }
    uint32_t activeVoices() const;

    Transport transport;
    Voice voices[kVoices];
    int32_t lastBeat = -1;
    int32_t lastBar = 0;
    bool resetPending = false;
    uint64_t droppedClicks = 0;

private:
    MetronomeSettings last_;
};

} // namespace kelm
