// Musical time of the engine. A Transport is a position in whole notes (fixed
// point, 32 fractional bits) with its bar, time signature and tempo; advance
// moves it on by some seconds, and a pending signature takes effect at the next
// bar line. InternalClock is the transport the engine runs on its own when the
// host gives no tempo, at the tempo and signature of the metronome settings.
//
// What the block render calls, and when:
//   control, inside the manager's update transaction: clock.applyModel(settings);
//   audio, between fetchUpdate and releaseUpdate: clock.adoptPayload();
//   audio, per host block: when the host's tempo is 0 or not a number, the
//     block's transport fields come from clock.transport; after the block,
//     clock.advance(frames / host rate).
//
// A signature with a beat count or unit below 1, or a tempo that is not positive,
// would divide by zero or run the position backwards: applyModel clamps them and
// advance leaves the position of such a transport where it is.
#pragma once

#include <cstdint>

#include "eng/runtime/rt_updatable.h"

namespace kelm {

struct Transport {
    static constexpr double kWholeNotesPerQuarterMinuteSecond = 17895697.066666666; // 2^32 / 240
    static constexpr uint64_t kOne = uint64_t(1) << 32; // one whole note

    int32_t beatsPerBar = 4;
    int32_t beatUnit = 4;
    int32_t pendingBeatsPerBar = 4;
    int32_t pendingBeatUnit = 4;
    double tempo = 120.0; // quarter notes per minute; 0 = none
    double elapsed = 0.0; // s
    uint64_t position = 0; // whole notes, 32 fractional bits
    uint64_t barStart = 0;
    int32_t barCount = 0;

    bool hasValidSignature() const { return beatsPerBar >= 1 && beatUnit >= 1; }
    // (beats per bar x 2^32) / beat unit; 0 for a broken signature.
    uint64_t barLength() const;
    // ((position - bar start) x beat unit) >> 32.
    int32_t beatIndex() const;
    // Position within the current beat, 0..1.
    double beatFraction() const;

    // Moves on by x seconds. A pending signature that differs from the current one
    // becomes current at the next bar line (at once when the position is on one).
    void advance(double seconds);
};

// The render-time settings the clock is built from.
struct ClockSettings {
    float tempo = 120.0f; // MetrBpm
    int32_t beatsPerBar = 4;
    int32_t beatUnit = 4;
};

class InternalClock : public RtUpdatable {
public:
    static constexpr float kMinTempo = 1.0f;
    static constexpr float kMaxTempo = 1000.0f;
    static constexpr int32_t kMaxSignature = 64;

    struct Data : Payload {
        float tempo = 120.0f;
        int32_t beatsPerBar = 4;
        int32_t beatUnit = 4;
    };

    explicit InternalClock(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Clamps the settings (tempo to kMinTempo..kMaxTempo, 120 when not a number;
    // beats and unit to 1..kMaxSignature).
    static ClockSettings clamp(const ClockSettings& s);

    // Control side: publishes when the clamped settings differ from the last ones.
    bool applyModel(const ClockSettings& s);
    // Audio side: the tempo becomes the data's; a different signature replaces
    // both the current and the pending one at once.
    void adoptPayload();
    void advance(double seconds) { transport.advance(seconds); }

    Transport transport;
};

} // namespace kelm
