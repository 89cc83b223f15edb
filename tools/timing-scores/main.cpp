// norvak-timing-scores: writes the two heavy scores the render timing plays, as
// Standard MIDI Files (type 0, 480 ticks a quarter, 120 quarters a minute, so a
// tick is 1/960 s):
//
//   chords.mid     60 s of pedalled chords: a ten-note chord every half second,
//                  walking through the keyboard, the pedal changed every two
//                  seconds, so that about forty notes sound at once.
//   glissando.mid  60 s of pedalled glissandos over all 88 keys: up in two
//                  seconds, down in two, the pedal changed before each sweep,
//                  so that nearly every string of the piano sounds.
//
// usage: norvak-timing-scores OUT_FOLDER
#include "Skin/JuceText.h"

#include <cstdio>
#include <iterator>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace {

constexpr int kTicks = 480; // per quarter note; at 120 a minute a second is 960 ticks
constexpr int kSecond = 2 * kTicks;
constexpr int kLength = 60 * kSecond;

void add(juce::MidiMessageSequence& track, juce::MidiMessage m, int tick)
{
    m.setTimeStamp(tick);
    track.addEvent(m);
}

// Pedal up at `tick`, down again 20 ms later.
void changePedal(juce::MidiMessageSequence& track, int tick)
{
    if (tick > 0) add(track, juce::MidiMessage::controllerEvent(1, 64, 0), tick);
    add(track, juce::MidiMessage::controllerEvent(1, 64, 127), tick + kSecond / 50);
}

juce::MidiMessageSequence chords()
{
    // Spread voicings: two bass notes, then chord tones over three octaves.
    constexpr int kShape[10] = {0, 7, 12, 16, 19, 24, 28, 31, 36, 40};
    constexpr int kRoots[] = {36, 41, 43, 38, 45, 40, 43, 36};
    juce::MidiMessageSequence t;
    for (int tick = 0, i = 0; tick < kLength; tick += kSecond / 2, ++i) {
        if (tick % (2 * kSecond) == 0) changePedal(t, tick);
        const int root = kRoots[(i / 2) % std::size(kRoots)] + (i % 2) * 12 - 12;
        for (int n = 0; n < 10; ++n) {
            const int note = root + kShape[n];
            add(t, juce::MidiMessage::noteOn(1, note, juce::uint8(70 + (n * 5) % 30)), tick);
            add(t, juce::MidiMessage::noteOff(1, note), tick + kSecond / 4);
        }
    }
    add(t, juce::MidiMessage::controllerEvent(1, 64, 0), kLength);
    return t;
}

juce::MidiMessageSequence glissando()
{
    constexpr int kSweep = 2 * kSecond;
    constexpr int kStep = kSweep / 88;
    juce::MidiMessageSequence t;
    for (int start = 0, up = 1; start < kLength; start += kSweep, up = !up) {
        changePedal(t, start);
        for (int k = 0; k < 88; ++k) {
            const int note = up ? 21 + k : 108 - k;
            const int at = start + kSecond / 25 + k * kStep;
            add(t, juce::MidiMessage::noteOn(1, note, juce::uint8(90)), at);
            add(t, juce::MidiMessage::noteOff(1, note), at + 3 * kStep);
        }
    }
    add(t, juce::MidiMessage::controllerEvent(1, 64, 0), kLength);
    return t;
}

bool write(const juce::File& folder, const char* name, juce::MidiMessageSequence track)
{
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(kTicks);
    file.addTrack(track);
    juce::MemoryOutputStream bytes;
    if (!file.writeTo(bytes, 0) || !folder.getChildFile(Norvak::JuceNorvakLib::ToJuceString(name)).replaceWithData(bytes.getData(), bytes.getDataSize())) {
        std::fprintf(stderr, "norvak-timing-scores: cannot write %s\n",
            folder.getChildFile(Norvak::JuceNorvakLib::ToJuceString(name)).getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvak-timing-scores OUT_FOLDER\n");
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(Norvak::JuceNorvakLib::ToJuceString(argv[1]));
    if (!folder.createDirectory()) {
        std::fprintf(stderr, "norvak-timing-scores: cannot make %s\n", argv[1]);
        return 1;
    }
    return write(folder, "chords.mid", chords()) && write(folder, "glissando.mid", glissando()) ? 0 : 1;
}
