/*
 * Checks the text form, value arithmetic and validity test of MidiMsg. One generated list sends
 * messages through displayName() and back through parse(). Fixed tables then pin the exact
 * wording, the texts that parse() accepts or refuses, and the limits that isWellFormed() applies.
 * The round trip only works because the generated messages carry the same value and bit count that
 * parse() fills in, as the text holds neither.
 */
#include "eng/midi/midi_msg.h"

#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"

using kelm::MidiMsg;

namespace {

// Every message the parser can give, on every channel where it allows one.
std::vector<MidiMsg> parsableMessages()
{
    std::vector<MidiMsg> all;
    // Channels are stored from 0, with -1 for a message that names none, so the loop covers 17
    // cases. The text counts from 1: stored channel 1 reads "Channel2".
    for (int ch = -1; ch < 16; ++ch) {
        // Controllers 96 to 101 are skipped and the loop stops at 119, since parse() turns
        // "Controller 96" and "Controller 120" into Invalid.
        for (int n = 0; n < 120; ++n)
            if (n < 96 || n >= 102) all.push_back(MidiMsg(MidiMsg::Controller, n, 0, 7, ch));
        // Parameter numbers may go past the 14-bit limit of 16383; two thousand million still fits
        // a 32-bit int.
        for (int n : {0, 5, 120, 16383, 2000000000}) {
            all.push_back(MidiMsg(MidiMsg::Nrpn, n, 0, 7, ch));
            all.push_back(MidiMsg(MidiMsg::Rpn, n, 0, 7, ch));
        }
        // The argument is an offset from the centre, so 0 stores 8192, which is what parse() gives
        // for a bare "pitchbend".
        all.push_back(MidiMsg::pitchBend(0, ch));
        all.push_back(MidiMsg(MidiMsg::PitchBendRange, 0, 0, 0, ch));
        all.push_back(MidiMsg(MidiMsg::Aftertouch, 0, 0, 7, ch));
        for (int n = 0; n < 128; ++n) {
            all.push_back(MidiMsg(MidiMsg::ProgramChange, n, 0, 0, ch));
            all.push_back(MidiMsg(MidiMsg::NoteOn, n, 0, 7, ch));
            all.push_back(MidiMsg(MidiMsg::NoteOff, n, 0, 7, ch));
            all.push_back(MidiMsg(MidiMsg::NoteAftertouch, n, 0, 7, ch));
        }
        // The bank number packs two 7-bit halves: 1 * 128 + 2 = 130 is shown as "001.002", and
        // 127.127 gives the top value 16383.
        for (int hi : {0, 1, 64, 127})
            for (int lo : {0, 2, 99, 127}) all.push_back(MidiMsg(MidiMsg::BankSelect, hi * 128 + lo, 0, 14, ch));
    }
    // MMC and note tuning come without a channel only, because parse() refuses either with a
    // channel suffix.
    for (int n = 0; n < MidiMsg::kMmcCommandCount; ++n) all.push_back(MidiMsg(MidiMsg::Mmc, n, 0, 0, -1));
    // The value 1000 matches the one parse() gives a tuning message, whose text names just the
    // note.
    for (int n = 0; n < 128; ++n) all.push_back(MidiMsg(MidiMsg::NoteTuning, n, 1000, 14, -1));
    return all;
}

} // namespace

TEST(MidiMsg, EveryParsableMessageReadsBackFromItsText)
{
    for (const MidiMsg& m : parsableMessages()) {
        const std::string text = m.displayName();
        EXPECT_EQ(MidiMsg::parse(text), m) << text;
    }
}

TEST(MidiMsg, DisplayNames)
{
    // Programs are stored from 0 but shown from 1, while notes keep their stored number, padded to
    // three digits. The trailing space in the damper text is part of the expected name.
    struct Case {
        MidiMsg msg;
        const char* text;
    } cases[] = {
        {MidiMsg(MidiMsg::Controller, 64, 0, 7, 1), "Controller 64 / Channel2"},
        {MidiMsg(MidiMsg::ProgramChange, 0, 0, 0, -1), "Program Change 1"},
        {MidiMsg(MidiMsg::NoteOn, 60, 0, 7, -1), "Note 060 On"},
        {MidiMsg(MidiMsg::BankSelect, 130, 0, 14, 15), "Bank Select 001.002 / Channel16"},
        {MidiMsg(MidiMsg::Mmc, 5, 0, 0, -1), "MMC Rec Start"},
        {MidiMsg(MidiMsg::DamperPos, 7, 0, 7, -1), "Damper 007 Pos "},
        {MidiMsg(MidiMsg::AllSoundsOff, 0, 0, 0, 0), "All Sounds Off / Channel1"},
        // commands beyond the name table keep their number
        {MidiMsg(MidiMsg::Mmc, 9, 0, 0, -1), "MMC 9"},
        {MidiMsg(MidiMsg::Mmc, -3, 0, 0, -1), "MMC -3"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.msg.displayName(), c.text);
}

TEST(MidiMsg, ParseEdgeCases)
{
    // A refused text must give the same blank result whatever was wrong with it: number 0, no
    // channel, no bits and value 0.
    struct Case {
        const char* text;
        int kind, number, channel, bits, value;
    } cases[] = {
        {"controller 7 / ch 3", MidiMsg::Controller, 7, 2, 7, 0},
        {"CC 7", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Controller 120", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Controller 96", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Controller 119", MidiMsg::Controller, 119, -1, 7, 0},
        {"Controler 5", MidiMsg::Controller, 5, -1, 7, 0},
        {"nrpn controller 300", MidiMsg::Nrpn, 300, -1, 7, 0},
        {"Controller 99999999999", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Program Change 0", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Program Change 129", MidiMsg::Invalid, 0, -1, 0, 0},
        {"MMC Stop / Channel1", MidiMsg::Invalid, 0, -1, 0, 0},
        {"mmc recstart", MidiMsg::Mmc, 5, -1, 0, 0},
        {"MMC Eject", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Note 60 Tuning / Channel1", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Note 60 Tuning", MidiMsg::NoteTuning, 60, -1, 14, 1000},
        {"Note 128 On", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Pitch Bend / Channel17", MidiMsg::Invalid, 0, -1, 0, 0},
        {"Pitch Bend / Channel0", MidiMsg::Invalid, 0, -1, 0, 0},
        {"pitchbend", MidiMsg::PitchBend, 0, -1, 14, 8192},
        {"Bank Select 128.000", MidiMsg::Invalid, 0, -1, 0, 0},
        {"", MidiMsg::Invalid, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        const MidiMsg m = MidiMsg::parse(c.text);
        EXPECT_EQ(int(m.kind), c.kind) << c.text;
        EXPECT_EQ(m.number, c.number) << c.text;
        EXPECT_EQ(int(m.channel), c.channel) << c.text;
        EXPECT_EQ(int(m.bits), c.bits) << c.text;
        EXPECT_EQ(m.value, c.value) << c.text;
        // The aux field is 255 after parsing, for accepted and refused texts alike.
        EXPECT_EQ(int(m.aux), 255) << c.text;
    }
}

TEST(MidiMsg, ValueOperations)
{
    EXPECT_EQ(MidiMsg(MidiMsg::Controller, 1, 127, 7, -1).normalized(), 1.0f);
    // A message with bits is divided by its largest value, so the 14-bit centre lands just above
    // one half. With 0 bits, as in the next check, the raw value comes back.
    EXPECT_FLOAT_EQ(MidiMsg::pitchBend(0, -1).normalized(), 8192.0f / 16383.0f);
    EXPECT_EQ(MidiMsg(MidiMsg::ProgramChange, 0, 5, 0, -1).normalized(), 5.0f);
    EXPECT_EQ(MidiMsg(MidiMsg::NoteTuning, 1, MidiMsg::kNoTuning, 14, -1).tuningValue(), -1.0f);
    // Tuning divides by 16384, not 16383: 4096 / 16384 is exactly 0.25, which the exact comparison
    // relies on.
    EXPECT_EQ(MidiMsg(MidiMsg::NoteTuning, 1, 4096, 14, -1).tuningValue(), 0.25f);

    MidiMsg m(MidiMsg::Controller, 7, 3, 7, -1);
    // The old value moves up seven bits before the new one is added: 3 * 128 + 5 = 389, now 14
    // bits wide.
    EXPECT_TRUE(m.appendBits(5, 7));
    EXPECT_EQ(m.value, 3 * 128 + 5);
    EXPECT_EQ(m.bits, 14);

    // The capture must exist before the two bad calls below, as their reports are counted at the
    // end.
    kelm::ScopedReportCapture capture;
    MidiMsg kept = m;
    // 128 needs eight bits, so the append is refused and must leave the message untouched.
    EXPECT_FALSE(m.appendBits(128, 7));
    EXPECT_EQ(m, kept);
    // An offset of 8192 would give 16384, one past the 14-bit range, and the result falls back to
    // the centre.
    EXPECT_EQ(MidiMsg::pitchBend(8192, -1).value, 8192);
    EXPECT_EQ(capture.count(), 2u);
}

TEST(MidiMsg, WellFormedMessages)
{
    // The failing rows each break one limit: value or number above 127, a negative value, a
    // channel outside -1 to 15, an unknown kind or an unsupported width. The no-tuning marker
    // counts as well formed.
    struct Case {
        MidiMsg msg;
        bool ok;
    } cases[] = {
        {MidiMsg(), true},
        {MidiMsg(MidiMsg::NoteOn, 60, 127, 7, 15), true},
        {MidiMsg(MidiMsg::NoteOn, 60, 128, 7, 0), false},
        {MidiMsg(MidiMsg::NoteOn, 128, 1, 7, 0), false},
        {MidiMsg(MidiMsg::NoteOn, 60, -1, 7, 0), false},
        {MidiMsg(MidiMsg::Controller, 1, 1, 7, 16), false},
        {MidiMsg(MidiMsg::Controller, 1, 1, 7, -2), false},
        {MidiMsg(19, 0, 0, 0, -1), false},
        {MidiMsg(MidiMsg::NoteTuning, 3, MidiMsg::kNoTuning, 14, -1), true},
        {MidiMsg(MidiMsg::PitchBend, 0, 16383, 14, 2), true},
        {MidiMsg(MidiMsg::Controller, 1, 1, 30, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.msg.isWellFormed(), c.ok) << c.msg.displayName();
}
