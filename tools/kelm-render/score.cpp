/*
 * Turns the bytes of a Standard MIDI File into one time-ordered list of notes and pedal moves.
 * readScoreFile loads the file and hands its bytes to readScore, which checks the header, lets
 * JUCE parse the tracks, then walks the raw bytes again for damage the parsed result would not
 * show. Only after these checks are ticks converted to seconds and the tracks merged into a single
 * sorted list. The raw walk relies on the header check and the parse having succeeded first, and
 * frameAt turns the resulting seconds into frame positions.
 */
#include "kelm-render/score.h"

#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace kelm::render {

namespace {

// MIDI files store numbers high byte first, so the bytes 0x01 0xE0 give 256 + 224 = 480. Neither
// helper checks bounds; the caller must know that two or four bytes are there.
unsigned be16(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(be16(p)) << 16 | be16(p + 2); }

// Controllers outside this list are dropped from the score by readScore.
bool isPedal(int controller) { return controller == 64 || controller == 66 || controller == 67; }

// What the header says; false with the reason when it cannot be played.
bool checkHeader(const std::uint8_t* d, std::size_t size, std::string& error)
{
    // Fourteen bytes are the chunk name, its length and the three 16-bit fields read below, so
    // every later fixed-offset read in this function stays inside the buffer. The name is compared
    // again to tell a truncated MIDI file from some other kind of file.
    if (size < 14 || std::memcmp(d, "MThd", 4) != 0) {
        error = size >= 4 && std::memcmp(d, "MThd", 4) == 0 ? "the MIDI file is cut short in its header"
                                                            : "not a MIDI file";
        return false;
    }
    if (be32(d + 4) < 6) {
        error = "the MIDI file's header is damaged";
        return false;
    }
    const unsigned type = be16(d + 8), tracks = be16(d + 10), division = be16(d + 12);
    if (type > 1) {
        error = "MIDI files of type " + std::to_string(type) + " are not played (types 0 and 1 are)";
        return false;
    }
    if (tracks == 0) {
        error = "the MIDI file has no tracks";
        return false;
    }
    // Ticks per quarter note, or SMPTE frames per second and ticks per frame.
    if (division == 0 || ((division & 0x8000) != 0 && (division & 0xff) == 0)) {
        error = "the MIDI file has no time division";
        return false;
    }
    return true;
}

// The bytes of a variable-length number (at most four), or 0 when it does not
// end within `size` bytes.
std::size_t numberLength(const std::uint8_t* p, std::size_t size, std::uint32_t& value)
{
    // Each byte adds seven bits and a set top bit means another byte follows: 0x81 0x48 gives 1 *
    // 128 + 72 = 200 and a return of 2. An empty range returns 0, as does a fourth byte that still
    // has its top bit set.
    value = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 4); ++i) {
        value = value << 7 | (p[i] & 0x7f);
        if ((p[i] & 0x80) == 0) return i + 1;
    }
    return 0;
}

// The data bytes of every channel message carry seven bits. The walk reads the
// events as the MIDI library does (running status kept across meta and system
// events, a system-exclusive message up to its F7), so it judges the very bytes
// the score is made of; it stops where the library would. `d` is a file whose
// track chunks the library has already read.
bool checkDataBytes(const std::uint8_t* d, std::size_t size, unsigned tracks, std::string& error)
{
    std::size_t at = 14;
    for (unsigned t = 0; t < tracks && at + 8 <= size; ++t) {
        const bool isTrack = std::memcmp(d + at, "MTrk", 4) == 0;
        // The chunk's announced length is clamped to the buffer, so a length running past the file
        // cannot lead the walk out of bounds.
        const std::size_t begin = at + 8, end = std::min<std::size_t>(size, begin + be32(d + at + 4));
        at = end;
        // A chunk of another kind is stepped over but still uses up one of the counted tracks.
        if (!isTrack) continue;
        // Running status starts afresh in each track; zero means no channel message has been seen
        // yet.
        std::uint8_t running = 0;
        for (std::size_t p = begin; p < end;) {
            std::uint32_t delta = 0;
            const std::size_t deltaBytes = numberLength(d + p, end - p, delta);
            // The delta time itself is not needed, only its size; a track that ends right after it
            // has no event left to judge.
            if (deltaBytes == 0 || (p += deltaBytes) >= end) break;
            std::uint8_t status = d[p];
            std::size_t q = p + 1; // the first data byte
            // A byte below 0x80 here is already data, and the previous channel status applies
            // again. After 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another note-on whose
            // first data byte is 3E, hence q = p.
            if (status < 0x80) {
                if (running == 0) break;
                status = running;
                q = p;
            }
            // A meta event is a type byte, a length and that many bytes of content. The content is
            // skipped unjudged, since text or tempo bytes may well be 0x80 or above.
            if (status == 0xff) {
                std::uint32_t length = 0;
                const std::size_t lengthBytes = q + 1 < end ? numberLength(d + q + 1, end - q - 1, length) : 0;
                p = std::min<std::size_t>(end, q + 1 + lengthBytes + length);
            } else if (status == 0xf0) {
                // Bytes of 0x80 and above at the start belong to the variable-length length field,
                // whose last byte is the first one below 0x80. After that, a high byte other than
                // F7 ends the message and is left in place as the next thing to read.
                bool lengthRead = false;
                for (; q < end; ++q) {
                    if (d[q] == 0xf7) {
                        ++q;
                        break;
                    }
                    if (d[q] >= 0x80 && lengthRead) break;
                    if (d[q] < 0x80) lengthRead = true;
                }
                p = q;
            } else if (status >= 0xf0) {
                const std::size_t bytes = status == 0xf2 ? 2 : (status == 0xf1 || status == 0xf3) ? 1
                                                                                                  : 0;
                p = std::min(end, q + bytes);
            } else {
                // Only channel messages are remembered, so meta and system events leave the
                // running status as it was.
                running = status;
                // The mask ignores the channel and bit 4, so 0xC5 and 0xD3 both become 0xC0 and
                // take one byte, while 0x93 becomes 0x80 and takes two.
                const std::size_t bytes = (status & 0xe0) == 0xc0 ? 1 : 2; // program change and channel pressure: 1
                for (std::size_t i = 0; i < bytes && q + i < end; ++i) {
                    if (d[q + i] >= 0x80) {
                        char text[160];
                        std::snprintf(text, sizeof text,
                            "the MIDI file is damaged at byte %zu: a data byte of 0x%02X in track %u (data bytes are "
                            "below 0x80)",
                            q + i, unsigned(d[q + i]), t + 1);
                        error = text;
                        return false;
                    }
                }
                p = std::min(end, q + bytes);
            }
        }
    }
    return true;
}

} // namespace

// Rounds to the nearest frame rather than down: 0.0001 s at 48000 is 4.8 and lands on frame 5.
std::int64_t frameAt(double seconds, double rate) { return std::int64_t(std::llround(seconds * rate)); }

bool readScore(const void* bytes, std::size_t size, Score& out, std::string& error)
{
    const auto* d = static_cast<const std::uint8_t*>(bytes);
    // A null pointer counts as an empty file, so the header check refuses it before anything is
    // read through it.
    if (!d) size = 0;
    if (!checkHeader(d, size, error)) return false;

    juce::MemoryInputStream in(bytes, size, false);
    juce::MidiFile file;
    int type = 0;
    // The false asks JUCE not to add note-offs of its own for notes left sounding; the score holds
    // only what the file contains.
    if (!file.readFrom(in, false, &type)) {
        error = "the MIDI file is damaged or cut short";
        return false;
    }
    if (file.getNumTracks() != int(be16(d + 10))) {
        error = "the MIDI file holds fewer tracks than its header announces";
        return false;
    }
    if (!checkDataBytes(d, size, be16(d + 10), error)) return false;
    // The reader stops quietly at a damaged event: a track that lost its end
    // marker was cut short.
    for (int t = 0; t < file.getNumTracks(); ++t) {
        const juce::MidiMessageSequence& track = *file.getTrack(t);
        const int n = track.getNumEvents();
        if (n == 0 || !track.getEventPointer(n - 1)->message.isEndOfTrackMetaEvent()) {
            error = "track " + std::to_string(t + 1) + " of the MIDI file is cut short";
            return false;
        }
    }
    file.convertTimestampTicksToSeconds();

    // Remembers where an event came from, so that events at the same time can be put in a fixed
    // order after the tracks are merged.
    struct Timed {
        ScoreEvent event;
        int track, index;
    };
    std::vector<Timed> timed;
    // Taken over all messages, including those dropped below: with a last note-off at 9.5 s and an
    // end marker at 12 s, the score lasts 12 s.
    double last = 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t) {
        const juce::MidiMessageSequence& track = *file.getTrack(t);
        for (int i = 0; i < track.getNumEvents(); ++i) {
            const juce::MidiMessage& m = track.getEventPointer(i)->message;
            const double at = m.getTimeStamp();
            // A NaN would also break the ordering the sort below depends on, so it must be stopped
            // here.
            if (!std::isfinite(at) || at < 0.0) {
                error = "the MIDI file's timing is damaged";
                return false;
            }
            last = std::max(last, at);
            ScoreEvent e;
            e.seconds = at;
            // JUCE's isNoteOn is false for a note-on of velocity 0 and isNoteOff is true for it,
            // so that common way of ending a note arrives as a NoteOff with value 0.
            if (m.isNoteOn()) {
                e.kind = ScoreEvent::NoteOn;
                e.number = m.getNoteNumber();
                e.value = float(m.getVelocity()) / 127.0f;
            } else if (m.isNoteOff()) {
                e.kind = ScoreEvent::NoteOff;
                e.number = m.getNoteNumber();
                e.value = float(m.getVelocity()) / 127.0f;
            } else if (m.isController() && isPedal(m.getControllerNumber())) {
                e.kind = ScoreEvent::Controller;
                e.number = m.getControllerNumber();
                e.value = float(m.getControllerValue()) / 127.0f;
            } else {
                continue;
            }
            timed.push_back({e, t, i});
        }
    }
    // Ties go to the lower track, then to the earlier place within the track, so a pedal and a
    // note at the same instant keep their order from one run to the next.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        if (a.event.seconds != b.event.seconds) return a.event.seconds < b.event.seconds;
        return a.track != b.track ? a.track < b.track : a.index < b.index;
    });

    // Built aside and moved out at the very end, which keeps the caller's score untouched on every
    // failing path.
    Score score;
    score.fileType = type;
    score.tracks = file.getNumTracks();
    score.seconds = last;
    score.events.reserve(timed.size());
    for (const Timed& t : timed) score.events.push_back(t.event);
    out = std::move(score);
    return true;
}

bool readScoreFile(const std::string& path, Score& out, std::string& error)
{
    // A relative path is resolved against the working directory; an absolute one is taken as it
    // is.
    juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(Norvak::JuceNorvakLib::ToJuceString(path)));
    if (!file.existsAsFile()) {
        error = "cannot read " + path + ": no such file";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes)) {
        error = "cannot read " + path;
        return false;
    }
    // readScore knows nothing of the file's name, so its message gets the path put in front here.
    if (!readScore(bytes.getData(), bytes.getSize(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace kelm::render
