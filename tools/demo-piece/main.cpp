// norvak-demo-piece: writes the demo piece, the opening bars of the first prelude
// of Bach's Well-Tempered Clavier (public domain), as a Standard MIDI File.
//
// Every bar of the prelude is one five-note chord broken the same way twice: the
// lowest note held for the half bar, the second entering a sixteenth later and
// held, then the upper three notes twice over in sixteenths. The table below holds
// the chords; the figure, the bar pedalling, a gentle shape of the dynamics and
// a closing ritardando (in the tempo map) are generated.
//
// The file has type 1: a tempo track and one piano track, 480 ticks a quarter.
//
// usage: norvak-demo-piece OUT.mid
#include "Skin/JuceText.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace {

constexpr int kTicks = 480; // per quarter note
constexpr int kSixteenth = kTicks / 4;
constexpr int kBar = 4 * kTicks;

// The chord of each bar, lowest note first (MIDI notes).
constexpr int kChords[][5] = {
    {48, 52, 55, 60, 64}, // C
    {48, 50, 57, 62, 65}, // Dm7 over C
    {47, 50, 55, 62, 65}, // G7 over B
    {48, 52, 55, 60, 64}, // C
    {48, 52, 57, 64, 69}, // Am over C
    {48, 50, 54, 57, 62}, // D7 over C
    {47, 50, 55, 62, 67}, // G over B
    {47, 48, 52, 55, 60}, // Cmaj7 over B
    {45, 48, 52, 55, 60}, // Am7
    {38, 45, 50, 54, 60}, // D7
    {43, 47, 50, 55, 59}, // G
};
constexpr int kBars = int(std::size(kChords));
constexpr double kTempo = 72.0; // quarter notes a minute
constexpr double kClosingTempo = 54.0; // reached at the end of the last bar

void add(juce::MidiMessageSequence& track, juce::MidiMessage m, int tick)
{
    m.setTimeStamp(tick);
    track.addEvent(m);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvak-demo-piece OUT.mid\n");
        return 2;
    }
    juce::MidiMessageSequence tempo, piano;
    add(tempo, juce::MidiMessage::textMetaEvent(3, "Prelude in C major, opening bars"), 0);
    add(tempo, juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0);
    add(tempo, juce::MidiMessage::tempoMetaEvent(int(60e6 / kTempo)), 0);
    // Ritardando over the last bar, a step every eighth note.
    for (int step = 1; step <= 8; ++step) {
        const double bpm = kTempo + (kClosingTempo - kTempo) * step / 8.0;
        add(tempo, juce::MidiMessage::tempoMetaEvent(int(60e6 / bpm)), (kBars - 1) * kBar + step * kTicks / 2 - kTicks / 2);
    }
    add(piano, juce::MidiMessage::textMetaEvent(3, "Piano"), 0);

    const int end = kBars * kBar;
    for (int bar = 0; bar < kBars; ++bar) {
        const int* chord = kChords[bar];
        const int start = bar * kBar;
        // The pedal changes just after each bar line.
        if (bar > 0) add(piano, juce::MidiMessage::controllerEvent(1, 64, 0), start);
        add(piano, juce::MidiMessage::controllerEvent(1, 64, 127), start + kSixteenth / 4);
        // A swell to the middle of the excerpt and back.
        const int lift = 12 - std::abs(2 * bar - kBars) * 12 / kBars;
        for (int half = 0; half < 2; ++half) {
            const int h = start + half * 2 * kTicks;
            const bool last = bar == kBars - 1 && half == 1;
            const int release = last ? end + kBar : h + 2 * kTicks;
            add(piano, juce::MidiMessage::noteOn(1, chord[0], juce::uint8(58 + lift)), h);
            add(piano, juce::MidiMessage::noteOff(1, chord[0]), release - 1);
            add(piano, juce::MidiMessage::noteOn(1, chord[1], juce::uint8(50 + lift)), h + kSixteenth);
            add(piano, juce::MidiMessage::noteOff(1, chord[1]), release - 1);
            for (int i = 0; i < 6; ++i) {
                const int note = chord[2 + i % 3];
                const int at = h + (2 + i) * kSixteenth;
                const int accent = i % 3 == 0 ? 6 : 0;
                add(piano, juce::MidiMessage::noteOn(1, note, juce::uint8(52 + lift + accent)), at);
                // The last figure's notes ring on with the held chord.
                add(piano, juce::MidiMessage::noteOff(1, note), last ? release - 1 : at + kSixteenth - 10);
            }
        }
    }
    add(piano, juce::MidiMessage::controllerEvent(1, 64, 0), end + kBar);
    tempo.updateMatchedPairs();
    piano.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote(kTicks);
    file.addTrack(tempo);
    file.addTrack(piano);
    juce::MemoryOutputStream bytes;
    if (!file.writeTo(bytes, 1)) {
        std::fprintf(stderr, "norvak-demo-piece: the MIDI file could not be made\n");
        return 1;
    }
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(Norvak::JuceNorvakLib::ToJuceString(argv[1]));
    if (!out.replaceWithData(bytes.getData(), bytes.getDataSize())) {
        std::fprintf(stderr, "norvak-demo-piece: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
