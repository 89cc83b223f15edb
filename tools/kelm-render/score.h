// A Standard MIDI File read into the events a piano plays, timed in seconds.
//
// Types 0 and 1 are read, with the tempo map of every track (or SMPTE time);
// notes and the three pedals (controllers 64, 66 and 67) are kept, every other
// message is dropped. A file that is not a MIDI file, is cut short anywhere (a
// track without its end marker included), is of type 2, has no time division or
// holds a channel message with a data byte of 0x80 or above (the message names
// its offset) is refused with one plain message, and nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::render {

struct ScoreEvent {
    enum Kind : std::uint8_t { NoteOn,
        NoteOff,
        Controller };
    double seconds = 0.0;
    Kind kind = NoteOn;
    int number = 0; // note or controller number
    float value = 0.0f; // velocity or controller value in 0..1
};

struct Score {
    std::vector<ScoreEvent> events; // in time order; at one time, file order
    int fileType = 0;
    int tracks = 0;
    double seconds = 0.0; // the last event's time, end-of-track markers included
};

// Reads `bytes` as a MIDI file into `out`. False, `out` untouched and `error`
// set, when the bytes cannot be used.
bool readScore(const void* bytes, std::size_t size, Score& out, std::string& error);
// The same from a file.
bool readScoreFile(const std::string& path, Score& out, std::string& error);

// The frame an event at `seconds` falls on at `rate`.
std::int64_t frameAt(double seconds, double rate);

} // namespace kelm::render
