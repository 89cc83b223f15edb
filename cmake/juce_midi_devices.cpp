// The MIDI input and output devices of JUCE's audio device module on Linux (ALSA
// sequencer), compiled on their own: the module's own unity file would bring its
// audio device manager and ALSA audio devices, which nothing here uses.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1

#include <juce_audio_devices/juce_audio_devices.h>

#include <alsa/asoundlib.h>
#undef SIZEOF

#include <juce_audio_basics/midi/juce_MidiDataConcatenator.h>

#include <juce_audio_devices/midi_io/juce_MidiDevices.cpp>
#include <juce_audio_devices/native/juce_linux_Midi.cpp>
