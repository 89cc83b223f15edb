// The render tool's MIDI reader: timing through a tempo map and SMPTE time in
// hand-made files, the order of simultaneous events, and damaged files refused
// with a message and without touching the caller's score.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelm-render/score.h"

using kelm::render::readScore;
using kelm::render::Score;
using kelm::render::ScoreEvent;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes header(int type, int tracks, int division)
{
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, (unsigned char)type, (unsigned char)(tracks >> 8), (unsigned char)tracks,
        (unsigned char)(division >> 8), (unsigned char)division};
}

// A track chunk around `events` (delta times included, end marker not added).
Bytes track(const Bytes& events)
{
    const size_t n = events.size();
    Bytes t = {'M', 'T', 'r', 'k', (unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8), (unsigned char)n};
    t.insert(t.end(), events.begin(), events.end());
    return t;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kEnd = {0xff, 0x2f, 0x00};

bool read(const Bytes& b, Score& s, std::string& error) { return readScore(b.data(), b.size(), s, error); }

Bytes fuzzFinding(const std::string& name)
{
    std::ifstream in(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Expected {
    double seconds;
    ScoreEvent::Kind kind;
    int number;
    float value;
};

void expectEvents(const Score& s, const std::vector<Expected>& want)
{
    ASSERT_EQ(s.events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(s.events[i].seconds, want[i].seconds, 1e-9);
        EXPECT_EQ(s.events[i].kind, want[i].kind);
        EXPECT_EQ(s.events[i].number, want[i].number);
        EXPECT_FLOAT_EQ(s.events[i].value, want[i].value);
    }
}

} // namespace

// Type 1, 96 ticks a quarter. The tempo track sets 120 bpm, then 240 bpm at tick
// 192; the piano track's times in seconds follow by hand: a tick lasts 1/192 s,
// then 1/384 s. Running status, a zero-velocity note-on as note-off, a pedal
// kept and a volume controller dropped.
TEST(ScoreReader, TempoMapTimesEveryTrack)
{
    const Bytes file = join({header(1, 2, 96),
        track(join({{0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}, // 500000 us a quarter
            {0x81, 0x40, 0xff, 0x51, 0x03, 0x03, 0xd0, 0x90}, // tick 192: 250000 us
            {0x00}, kEnd})),
        track(join({{0x00, 0x90, 0x3c, 0x64}, // tick 0: C4 on
            {0x60, 0x3c, 0x00}, // tick 96, running status: C4 off
            {0x81, 0x40, 0x90, 0x40, 0x7f}, // tick 288: E4 on
            {0x00, 0xb0, 0x40, 0x7f}, // sustain down
            {0x30, 0x80, 0x40, 0x40}, // tick 336: E4 off, velocity 64
            {0x00, 0xb0, 0x07, 0x64}, // volume: not a piano's
            {0x87, 0x40}, kEnd}))}); // end at tick 1296
    Score s;
    std::string error;
    ASSERT_TRUE(read(file, s, error)) << error;
    EXPECT_EQ(s.fileType, 1);
    EXPECT_EQ(s.tracks, 2);
    expectEvents(s, {{0.0, ScoreEvent::NoteOn, 60, 100 / 127.0f}, {0.5, ScoreEvent::NoteOff, 60, 0.0f}, {1.25, ScoreEvent::NoteOn, 64, 1.0f}, {1.25, ScoreEvent::Controller, 64, 1.0f}, {1.375, ScoreEvent::NoteOff, 64, 64 / 127.0f}});
    EXPECT_NEAR(s.seconds, 1.375 + 960 * 0.25 / 96, 1e-9);
}

// SMPTE time: 25 frames of 40 ticks, 1000 ticks a second, whatever the tempo.
// Events at one time keep the order of their tracks.
TEST(ScoreReader, SmpteTimeAndSimultaneousEvents)
{
    const Bytes file = join({header(1, 2, 0xe728),
        track(join({{0x00, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40}, {0x00, 0x90, 0x30, 0x40}, {0x00}, kEnd})),
        track(join({{0x00, 0x90, 0x24, 0x40}, {0x8b, 0x5c, 0x80, 0x24, 0x00}, {0x00}, kEnd}))});
    Score s;
    std::string error;
    ASSERT_TRUE(read(file, s, error)) << error;
    expectEvents(s, {{0.0, ScoreEvent::NoteOn, 48, 64 / 127.0f}, {0.0, ScoreEvent::NoteOn, 36, 64 / 127.0f}, {1.5, ScoreEvent::NoteOff, 36, 0.0f}});
}

TEST(ScoreReader, DamagedFilesAreRefusedAndTheScoreKept)
{
    const Bytes note = {0x00, 0x90, 0x3c, 0x40, 0x60, 0x80, 0x3c, 0x40};
    const Bytes good = join({header(0, 1, 96), track(join({note, {0x00}, kEnd}))});
    Bytes cutInTrack = good;
    cutInTrack.resize(good.size() - 5);
    Bytes lengthPastEnd = good;
    lengthPastEnd[21] += 8;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "not a MIDI file"},
        {"a WAV file", {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, "not a MIDI file"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 10), "cut short in its header"},
        {"header length too small", join({{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0, 0, 1, 0, 96}, track(kEnd)}), "header"},
        {"type 2", join({header(2, 1, 96), track(join({note, {0x00}, kEnd}))}), "type 2"},
        {"no tracks", header(0, 0, 96), "no tracks"},
        {"no ticks a quarter", join({header(0, 1, 0), track(join({note, {0x00}, kEnd}))}), "time division"},
        {"no ticks a frame", join({header(0, 1, 0xe700), track(join({note, {0x00}, kEnd}))}), "time division"},
        {"cut inside a track", cutInTrack, "damaged or cut short"},
        {"track length past the end", lengthPastEnd, "damaged or cut short"},
        {"a track missing", join({header(1, 2, 96), track(join({note, {0x00}, kEnd}))}), "damaged or cut short"},
        {"a track ends inside an event", join({header(0, 1, 96), track({0x00, 0x90, 0x3c})}), "cut short"},
        {"a track without its end marker", join({header(0, 1, 96), track(note)}), "track 1"},
        {"the second track without its end marker",
            join({header(1, 2, 96), track(join({{0x00}, kEnd})), track(note)}), "track 2"},
        // Data bytes of 0x80 and above, at their offsets in the file: a velocity,
        // a note, a running-status note, a pedal's value, a program number, one
        // after a meta event, one after an F7 (a message of its own to the
        // reader) and one in the second track.
        {"velocity 0xba", fuzzFinding("midi-score-velocity-above-127.mid"), "damaged at byte 29: a data byte of 0xBA"},
        {"note 0xbe", fuzzFinding("midi-score-note-above-127.mid"), "damaged at byte 28: a data byte of 0xBE"},
        {"running status", join({header(0, 1, 96), track(join({note, {0x00, 0x3e, 0xc0}, {0x00}, kEnd}))}),
            "damaged at byte 32: a data byte of 0xC0"},
        {"pedal value", join({header(0, 1, 96), track(join({{0x00, 0xb0, 0x40, 0xff}, {0x00}, kEnd}))}),
            "damaged at byte 25: a data byte of 0xFF"},
        {"program", join({header(0, 1, 96), track(join({{0x00, 0xc3, 0x81}, {0x00}, kEnd}))}),
            "damaged at byte 24: a data byte of 0x81"},
        {"after a meta event",
            join({header(0, 1, 96),
                track(join({{0x00, 0xff, 0x03, 0x02, 0x90, 0x90, 0x00, 0x90, 0x3c, 0x80}, {0x00}, kEnd}))}),
            "damaged at byte 31: a data byte of 0x80"},
        {"after an F7", join({header(0, 1, 96), track(join({{0x00, 0xf7, 0x03, 0x90, 0xbe, 0x40}, {0x00}, kEnd}))}),
            "damaged at byte 26: a data byte of 0xBE"},
        {"in the second track",
            join({header(1, 2, 96), track(join({note, {0x00}, kEnd})),
                track(join({{0x00, 0x80, 0x9c, 0x00}, {0x00}, kEnd}))}),
            "damaged at byte 44: a data byte of 0x9C in track 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Score s;
        s.events.push_back({9.0, ScoreEvent::NoteOn, 1, 1.0f});
        std::string error;
        EXPECT_FALSE(read(c.bytes, s, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(s.events.size() == 1 && s.events[0].number == 1) << "the score was changed";
    }
    Score s;
    std::string error;
    EXPECT_TRUE(read(good, s, error)) << error;
    // A system-exclusive message whose length takes two bytes (the first with
    // its top bit set) is passed over whole.
    Bytes message = {0x00, 0xf0, 0x81, 0x00};
    message.insert(message.end(), 127, 0x01);
    message.push_back(0xf7);
    const Bytes sysex = join({header(0, 1, 96), track(join({message, note, {0x00}, kEnd}))});
    EXPECT_TRUE(read(sysex, s, error)) << error;
    EXPECT_EQ(s.events.size(), 2u);
}
