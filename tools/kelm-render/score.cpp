#include "kelm-render/score.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace kelm::render {

namespace {

unsigned be16(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(be16(p)) << 16 | be16(p + 2); }

bool isPedal(int controller) { return controller == 64 || controller == 66 || controller == 67; }

// What the header says; false with the reason when it cannot be played.
bool checkHeader(const std::uint8_t* d, std::size_t size, std::string& error)
{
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

} // namespace

std::int64_t frameAt(double seconds, double rate) { return std::int64_t(std::llround(seconds * rate)); }

bool readScore(const void* bytes, std::size_t size, Score& out, std::string& error)
{
    const auto* d = static_cast<const std::uint8_t*>(bytes);
    if (!d) size = 0;
    if (!checkHeader(d, size, error)) return false;

    juce::MemoryInputStream in(bytes, size, false);
    juce::MidiFile file;
    int type = 0;
    if (!file.readFrom(in, false, &type)) {
        error = "the MIDI file is damaged or cut short";
        return false;
    }
    if (file.getNumTracks() != int(be16(d + 10))) {
        error = "the MIDI file holds fewer tracks than its header announces";
        return false;
    }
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

    struct Timed {
        ScoreEvent event;
        int track, index;
    };
    std::vector<Timed> timed;
    double last = 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t) {
        const juce::MidiMessageSequence& track = *file.getTrack(t);
        for (int i = 0; i < track.getNumEvents(); ++i) {
            const juce::MidiMessage& m = track.getEventPointer(i)->message;
            const double at = m.getTimeStamp();
            if (!std::isfinite(at) || at < 0.0) {
                error = "the MIDI file's timing is damaged";
                return false;
            }
            last = std::max(last, at);
            ScoreEvent e;
            e.seconds = at;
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
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        if (a.event.seconds != b.event.seconds) return a.event.seconds < b.event.seconds;
        return a.track != b.track ? a.track < b.track : a.index < b.index;
    });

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
    juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)));
    if (!file.existsAsFile()) {
        error = "cannot read " + path + ": no such file";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes)) {
        error = "cannot read " + path;
        return false;
    }
    if (!readScore(bytes.getData(), bytes.getSize(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace kelm::render
