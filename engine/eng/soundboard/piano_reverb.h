// The two small recursive reverbs of the modelled piano. CabinetReverb adds, for
// one microphone, a diffuse cabinet tail to every output channel (one reverb line
// per channel); HarpReverb feeds a mono signal into at most two lines whose input
// gate and feedback follow two control values the owner derives from the pedals.
//
// Contract: update runs on the control side inside an open hand-over transaction
// and makes a new payload only when the design changed; beginBlock, process and
// armInputDeclick run on the audio thread and neither allocate nor lock. A design
// that stored data makes impossible (rows that do not match the channels, list
// lengths, gains out of range...) is refused on the control side with one warning:
// that reverb then runs dry (adds nothing). Feedbacks of magnitude 1 or more are
// clamped (one warning per design).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/anti_click.h"
#include "dsp/delay_buffer.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"
#include "eng/runtime/rt_updatable.h"
#include "rev/reverb_line.h"

namespace kelm {

// Channels a piano reverb serves at most (its stack blocks are sized for them).
constexpr uint32_t kPianoReverbMaxChannels = 8;

// One output channel's combs of a microphone's cabinet design.
struct CabinetRow {
    std::vector<float> combDelays; // s
    std::vector<float> combFeedbacks;
    std::vector<float> combOutputGains;
    bool operator==(const CabinetRow&) const = default;
};

// What the cabinet reverb of one microphone is designed from.
struct CabinetDesign {
    float rate = 0.0f; // internal render rate, Hz
    uint32_t blockSize = 0; // render block
    uint32_t channelCount = 0; // output channels
    bool cabinetOn = false; // the render settings' cabinet switch
    bool fromSoundboard = false; // the entry is computed from the soundboard model
    std::vector<CabinetRow> rows; // one per output channel
    // The all-pass curves of the entry's key at the user position.
    std::vector<float> allPassGains;
    std::vector<float> allPassDelays; // s
};

class CabinetReverb : public RtUpdatable {
public:
    struct Data : Payload {
        std::vector<ReverbLine> lines;
        AntiClicks inputDeclick;
        AntiClicks outputDeclick;
        bool enabled = false;
    };

    explicit CabinetReverb(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // The line descriptions of a design; `enabled` tells whether the reverb runs. A design
    // that cannot run yields no descriptions and a reason.
    static std::vector<ReverbLineSpec> designLines(const CabinetDesign& in, bool& enabled, std::string& fault);

    // Control side. True when a payload was placed.
    bool update(const CabinetDesign& in);

    // Audio side.
    void beginBlock();
    // out[i] += gains[i] x line i; `in` has one channel or one per line and is not
    // changed. Frames must equal the design's block.
    void process(SamplesChunk& out, const SamplesChunk& in, std::span<const float> gains);
    void armInputDeclick();

    bool resetPending = false;
    std::vector<ReverbLineSpec> design;
    uint32_t channelCount = 0;
    bool enabled = false;
    uint64_t processedFrames = 0;
};

// What the harp reverb is designed from (the instrument's harp values).
struct HarpDesign {
    float rate = 0.0f;
    uint32_t blockSize = 0;
    uint32_t channelCount = 0; // the sound's channels; at most two lines run
    float decayTime = 0.0f; // s, floored at 1e-6
    float preDelayBase = 0.0f; // s
    std::array<std::vector<float>, 2> combDelays; // s, one list per line
    uint32_t firLength = 0;
    float firCutoff = 0.0f;
    std::vector<float> allPassDelays; // s, shared by both lines
    std::vector<float> allPassGains;
};

class HarpReverb : public RtUpdatable {
public:
    struct Data : Payload {
        std::vector<ReverbLine> lines;
        DelayBuffer gateBuffer;
        DelayBuffer feedbackBuffer;
    };

    explicit HarpReverb(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    static std::vector<ReverbLineSpec> designLines(const HarpDesign& in);

    // Control side. True when a payload was placed.
    bool update(const HarpDesign& in);

    // Audio side. `in` is mono, `out` has one channel per line; the gate and the
    // feedback control glide to their targets (clamped to [0, 1]) over the block.
    void beginBlock();
    void process(SamplesChunk& out, const SamplesChunk& in, float gateTarget, float feedbackTarget);

    bool resetPending = false;
    std::vector<ReverbLineSpec> design;
    uint32_t blockSize = 0;
    VaryingScalar gate;
    VaryingScalar feedbackControl;
    uint64_t processedFrames = 0;
};

} // namespace kelm
