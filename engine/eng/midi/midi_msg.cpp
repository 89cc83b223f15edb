/*
 * Converts MIDI messages to and from text and does the arithmetic on their values. displayName
 * builds text from a table indexed by kind, while parse strips a channel suffix, then tries one
 * pattern after another until a kind fits. Both share the shift between stored and written
 * numbers: channels and programs are stored from 0 and written from 1. Some forms, such as "All
 * Notes Off" and the damper messages, can be displayed but not parsed, and read back as Invalid.
 */
#include "eng/midi/midi_msg.h"

#include <cstdio>

#include "bas/error.h"
#include "bas/mregex.h"
#include "bas/string_utils.h"

namespace kelm {

namespace {

// Indexed by MidiMsg::Kind, so the order must follow the enum.
const char* const kTemplates[MidiMsg::kKindCount] = {
    "Invalid",
    "Controller %d",
    "NRPN Controller %d",
    "RPN Controller %d",
    "Pitch Bend",
    "Pitch Bend Range",
    "Aftertouch",
    "Bank Select ",
    "Program Change %d",
    "MMC ",
    "All Notes Off",
    "All Sounds Off",
    "All Controllers Off",
    "Note %03d On",
    "Note %03d Off",
    "Note %03d Aftertouch",
    "Note %03d Tuning",
    "Damper %03d Pos ",
    "Damper %03d Vel ",
};

const char* const kMmcNames[MidiMsg::kMmcCommandCount] = {
    "Stop", "Play", "Deferred Play", "Forward", "Rewind", "Rec Start", "Rec Stop", "Rec Ready", "Pause"};

// The patterns MMC command names are matched with, in the order of kMmcNames.
const char* const kMmcPatterns[MidiMsg::kMmcCommandCount] = {
    "Stop", "Play", "Deferred Play", "Forward", "Rewind", "Rec\\s*Start", "Rec\\s*Stop", "Rec\\s*Ready", "Pause"};

// The parser's patterns, compiled once per thread (a matcher keeps its captures).
struct Patterns {
    MRegex channel, controller, pitchBend, aftertouch, bank, program, mmc, note;
    MRegex mmcNames[MidiMsg::kMmcCommandCount];

    Patterns()
    {
        const int ci = MRegex::CaseInsensitive;
        channel.compile("(.*?)\\s*/\\s*C(?:h(?:ann(?:el)?)?)?\\s*(\\d+)", ci);
        // The prefix group has an empty alternative, so a plain "Controller 7" matches with an
        // empty prefix, and the optional l also accepts "Controler".
        controller.compile("\\s*(RPN|NRPN|)\\s*Controll?er\\s*(\\d+)", ci);
        pitchBend.compile("\\s*Pitch\\s*Bend\\s*(Range)?", ci);
        aftertouch.compile("\\s*Aftertouch", ci);
        bank.compile("\\s*Bank\\s*Select\\s*(\\d+)\\.(\\d+)", ci);
        program.compile("\\s*Program\\s*Change\\s*(\\d+)", ci);
        mmc.compile("MMC\\s*(.*)", ci);
        note.compile("Note\\s*(\\d+)\\s*(On|Off|Aftertouch|Tuning)", ci);
        for (int i = 0; i < MidiMsg::kMmcCommandCount; ++i) mmcNames[i].compile(kMmcPatterns[i], ci);
    }
};

Patterns& patterns()
{
    thread_local Patterns p;
    return p;
}

// Digits only (as \d+ captures them); -1 when the number does not fit an int32.
int32_t digitsValue(const std::string& digits)
{
    int64_t n = 0;
    for (char c : digits) {
        n = n * 10 + (c - '0');
        // Tested after each digit, while the 64-bit sum still has room, so a digit string of any
        // length cannot overflow: 2147483647 passes and 2147483648 gives -1.
        if (n > INT32_MAX) return -1;
    }
    return int32_t(n);
}

bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

} // namespace

MidiMsg::MidiMsg(int kind_, int32_t number_, int32_t value_, int bits_, int channel_)
    : kind(uint8_t(kind_)), aux(255), channel(int8_t(channel_)), bits(uint8_t(bits_)), number(number_), value(value_)
{
}

MidiMsg MidiMsg::pitchBend(int32_t offset, int channel)
{
    int32_t v = offset + 8192;
    if (!KELM_CHECK(v >= 0 && v <= 16383)) v = 8192;
    return MidiMsg(PitchBend, 0, v, 14, channel);
}

bool MidiMsg::isWellFormed() const
{
    if (kind >= kKindCount || channel < -1 || channel > 15 || bits > 21) return false;
    // kNoTuning is 2097151, far above the 16383 that a 14-bit width allows, so it has to be
    // accepted before the width test.
    if (kind == NoteTuning && value == kNoTuning) return inRange(number, 0, 127);
    const int32_t maxValue = bits == 0 ? 16383 : int32_t((1u << bits) - 1);
    if (!inRange(value, 0, maxValue)) return false;
    // Kinds from NoteOn upward carry a key number; the others may use 14 bits, as bank 127.127
    // does with 127 * 128 + 127 = 16383.
    if (kind >= NoteOn) return inRange(number, 0, 127);
    return inRange(number, 0, 16383);
}

float MidiMsg::normalized() const
{
    if (bits == 0) return float(value);
    return float(double(value) / double((uint64_t(1) << bits) - 1));
}

float MidiMsg::tuningValue() const
{
    if (value == kNoTuning) return -1.0f;
    // Divides by 2^bits, not by the largest value, so a value that fits its width stays below 1:
    // 8192 at 14 bits gives 8192 / 16384 = 0.5.
    return float(double(value) / double(uint64_t(1) << bits));
}

bool MidiMsg::appendBits(int32_t a, int n)
{
    // The limit of 31 bits keeps the joined value inside a positive int32, and a part below 2^n
    // cannot spill into the upper bits. Joining 5 as 7 bits to a 7-bit 64 gives 64 * 128 + 5 =
    // 8197 at 14 bits.
    if (!KELM_CHECK(n >= 0 && bits + n <= 31 && a >= 0 && int64_t(a) < (int64_t(1) << n))) return false;
    bits = uint8_t(bits + n);
    value = int32_t((uint32_t(value) << n) + uint32_t(a));
    return true;
}

const char* MidiMsg::mmcCommandName(int n)
{
    return n >= 0 && n < kMmcCommandCount ? kMmcNames[n] : nullptr;
}

std::string MidiMsg::displayName() const
{
    if (!KELM_CHECK(kind < kKindCount)) return kTemplates[Invalid];
    std::string text;
    if (kind == BankSelect) {
        text = strFormat("Bank Select %03d.%03d", number / 128, number % 128);
    } else {
        const char* t = kTemplates[kind];
        if (std::string_view(t).find('%') != std::string_view::npos)
            text = strFormat(t, kind == ProgramChange ? number + 1 : number);
        else
            text = t;
    }
    if (kind == Mmc) {
        // Commands outside the table keep their number readable.
        if (const char* name = mmcCommandName(number))
            text += name;
        else
            text = strFormat("MMC %d", number);
    }
    if (channel >= 0) text += strFormat(" / Channel%d", channel + 1);
    return text;
}

MidiMsg MidiMsg::parse(const std::string& input)
{
    Patterns& p = patterns();
    int channel = -1;
    std::string text = input;
    std::string head, digits;
    if (p.channel.match(input, head, digits)) {
        const int32_t n = digitsValue(digits);
        // A channel outside 1 to 16 voids the whole text instead of falling back to any channel,
        // which would widen the mapping.
        if (!inRange(n, 1, 16)) return MidiMsg();
        channel = n - 1;
        text = head;
    }

    std::string prefix, a, b;
    if (p.controller.match(text, prefix, digits)) {
        const int32_t n = digitsValue(digits);
        if (n >= 0) {
            if (equalsIgnoreCase(prefix, "RPN")) return MidiMsg(Rpn, n, 0, 7, channel);
            if (equalsIgnoreCase(prefix, "NRPN")) return MidiMsg(Nrpn, n, 0, 7, channel);
            // Controllers 96 to 101 and 120 to 127 are refused: in MIDI they serve data stepping,
            // parameter selection and channel mode messages. Such text matches none of the later
            // patterns and ends as Invalid.
            if (inRange(n, 0, 95) || inRange(n, 102, 119)) return MidiMsg(Controller, n, 0, 7, channel);
        }
    }
    std::string range;
    if (p.pitchBend.match(text, range)) {
        if (!range.empty()) return MidiMsg(PitchBendRange, 0, 0, 0, channel);
        return pitchBend(0, channel);
    }
    if (p.aftertouch.match(text)) return MidiMsg(Aftertouch, 0, 0, 7, channel);
    if (p.bank.match(text, a, b)) {
        const int32_t hi = digitsValue(a), lo = digitsValue(b);
        if (inRange(hi, 0, 127) && inRange(lo, 0, 127)) return MidiMsg(BankSelect, hi * 128 + lo, 0, 14, channel);
    }
    if (p.program.match(text, digits)) {
        const int32_t n = digitsValue(digits);
        if (inRange(n, 1, 128)) return MidiMsg(ProgramChange, n - 1, 0, 0, channel);
    }
    std::string command;
    // MMC has no channel, so text with a channel suffix is not tried here.
    if (channel < 0 && p.mmc.match(text, command)) {
        for (int i = 0; i < kMmcCommandCount; ++i)
            if (p.mmcNames[i].match(command)) return MidiMsg(Mmc, i, 0, 0, -1);
    }
    std::string which;
    if (p.note.match(text, digits, which)) {
        const int32_t n = digitsValue(digits);
        if (inRange(n, 0, 127)) {
            if (equalsIgnoreCase(which, "On")) return MidiMsg(NoteOn, n, 0, 7, channel);
            if (equalsIgnoreCase(which, "Off")) return MidiMsg(NoteOff, n, 0, 7, channel);
            if (equalsIgnoreCase(which, "Aftertouch")) return MidiMsg(NoteAftertouch, n, 0, 7, channel);
            // Tuning is the one word left at this point; with a channel it falls through to
            // Invalid.
            if (channel < 0) return MidiMsg(NoteTuning, n, 1000, 14, -1);
        }
    }
    return MidiMsg();
}

} // namespace kelm
