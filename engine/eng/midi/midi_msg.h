// One MIDI message, or a class of messages, as the engine sees it: a kind, a
// channel, a number and a value of a stated bit width. The MIDI filter matches
// and handles these, and a mapping names one on its MIDI side.
//
// The record is a plain value. Its text form ("Controller 64 / Channel2") is what
// mapping files hold and what users see; parse() reads it back, and for every
// message parse() can give, parse(displayName()) gives the same message again.
// Text that names no message parses as the empty message (kind Invalid).
#pragma once

#include <cstdint>
#include <string>

#include "bas/sigslot.h"

namespace kelm {

struct MidiMsg {
    enum Kind : uint8_t {
        Invalid = 0,
        Controller = 1,
        Nrpn = 2,
        Rpn = 3,
        PitchBend = 4,
        PitchBendRange = 5,
        Aftertouch = 6,
        BankSelect = 7,
        ProgramChange = 8,
        Mmc = 9,
        AllNotesOff = 10,
        AllSoundsOff = 11,
        AllControllersOff = 12,
        NoteOn = 13,
        NoteOff = 14,
        NoteAftertouch = 15,
        NoteTuning = 16,
        DamperPos = 17,
        DamperVel = 18,
    };
    static constexpr int kKindCount = 19;
    static constexpr int kMmcCommandCount = 9;
    // The tuning value that stands for "no tuning" on a Note Tuning message.
    static constexpr int32_t kNoTuning = 0x1FFFFF;

    uint8_t kind = Invalid;
    uint8_t aux = 255; // second byte; 255 in every message built here
    int8_t channel = -1; // 0..15, -1 any
    uint8_t bits = 0; // bit width of value
    int32_t number = 0;
    int32_t value = 0;

    MidiMsg() = default;
    MidiMsg(int kind, int32_t number, int32_t value, int bits, int channel);
    // A pitch bend of `offset` around the centre (kind PitchBend, 14 bits); an
    // offset outside -8192..8191 is an internal error and gives the centre.
    static MidiMsg pitchBend(int32_t offset, int channel);

    void setNone() { *this = MidiMsg(); }
    bool isNone() const { return kind == Invalid; }
    bool operator==(const MidiMsg&) const = default;

    // Whether a message handed over from outside can be handled: a known kind,
    // a channel of -1..15, a value that fits its width (Note Tuning may also
    // carry kNoTuning) and numbers in range. The filter drops the others.
    bool isWellFormed() const;

    // value / (2^bits - 1); value itself when bits is 0.
    float normalized() const;
    // -1 for kNoTuning, else value / 2^bits.
    float tuningValue() const;
    // Joins a lower part of n bits below the value: requires 0 <= a < 2^n (an
    // internal error otherwise, nothing changes).
    bool appendBits(int32_t a, int n);

    std::string displayName() const;
    static MidiMsg parse(const std::string& text);

    // The name of MMC command n ("Stop" .. "Pause"); null outside 0..8.
    static const char* mmcCommandName(int n);
};

// Passes messages and their frame time to listeners.
using MidiMsgSignal = sigslot::Signal2<const MidiMsg&, uint32_t>;

} // namespace kelm
