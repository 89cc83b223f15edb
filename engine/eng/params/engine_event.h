// The record the engine runtime queues for its audio thread, and the one
// operation of the piano object that parameter code needs: posting it.
#pragma once

#include <cstdint>

namespace kelm {

struct EngineEvent {
    enum Kind : int32_t {
        kNoteOn = 0,
        kNoteOff = 1,
        kSustainPedal = 3,
        kSoftPedal = 4,
        kSostenutoPedal = 5,
        kSuperSostenuto = 6,
        kHarmonicPedal = 7,
        kRattlePedal = 8,
        kLuteStopPedal = 9,
        kCelestePedal = 10,
        kPinchHarmonicPedal = 11,
        kGlissandoPedal = 12,
        kPitchBend = 13,
        kAftertouch = 14,
        kBow = 15,
        kWahPedal = 16,
        kMute = 17,
        kStrikePoint = 18,
        kKeyRemap = 20,
        kChannelNotesOff = 21,
        kAllNotesOff = 22,
        kResetControllers = 23,
        kVolume = 25, // the user's output volume in dB
    };
    // Time stamps: at once, or the stamp of the event queued before.
    static constexpr int32_t kNow = 0;
    static constexpr int32_t kSameAsPrevious = -42;

    int32_t kind = 0;
    int32_t engineId = 0;
    int32_t number = 0; // note; 0 or -1 for parameters; effect ordinal for the wah pedal
    float value = 0.0f;
    int32_t time = kNow; // engine frames
};

// Where engine events go: the piano object forwards them to the audio
// thread's queue while it runs and drops them otherwise.
class EngineEventSink {
public:
    virtual ~EngineEventSink() = default;
    virtual void postEvent(const EngineEvent& event) = 0;
};

} // namespace kelm
