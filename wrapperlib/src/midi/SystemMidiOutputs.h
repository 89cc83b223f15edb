// The system's MIDI output devices, the hardware controller output's device list in
// the product: ALSA sequencer ports that accept writes, through JUCE's MIDI
// devices, listed by port name. A device that cannot be opened (a port gone since
// it was listed, or no sequencer at all) gives no sink and is logged once per name;
// the output then goes nowhere.
//
// Used on the message thread only.
#pragma once

#include "midi/OutputMidiManager.h"

#include <memory>

namespace Norvak {
namespace WrapperLib {

std::unique_ptr<IMidiOutputDevices> MakeSystemMidiOutputs();

} // namespace WrapperLib
} // namespace Norvak
