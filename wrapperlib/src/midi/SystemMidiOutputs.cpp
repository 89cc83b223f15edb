#include "midi/SystemMidiOutputs.h"

#include "Log.h"
#include "platform/Platform.h"

#include <alsa/asoundlib.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <set>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

namespace {

class SystemMidiSink : public IMidiOutputSink {
public:
    explicit SystemMidiSink(std::unique_ptr<juce::MidiOutput> device) : device_(std::move(device)) {}
    void Send(const uint8_t* bytes, size_t size) override
    {
        if (size == 0) return;
        device_->sendMessageNow(juce::MidiMessage(bytes, static_cast<int>(size), 0.0));
    }

private:
    std::unique_ptr<juce::MidiOutput> device_;
};

class SystemMidiOutputs : public IMidiOutputDevices {
public:
    std::vector<std::string> Names() override
    {
        devices_ = juce::MidiOutput::getAvailableDevices();
        std::vector<std::string> names;
        for (const juce::MidiDeviceInfo& device : devices_) names.push_back(device.name.toStdString());
        return names;
    }
    // `index` is a position in the list of the last Names().
    std::unique_ptr<IMidiOutputSink> Open(size_t index) override
    {
        if (index >= static_cast<size_t>(devices_.size())) return nullptr;
        const juce::MidiDeviceInfo& device = devices_.getReference(static_cast<int>(index));
        if (std::unique_ptr<juce::MidiOutput> output = juce::MidiOutput::openDevice(device.identifier))
            return std::make_unique<SystemMidiSink>(std::move(output));
        const std::string name = device.name.toStdString();
        if (refused_.insert(name).second)
            CLog::Log("midi", CLog::eError, "The MIDI output ", name, " could not be opened: nothing is sent to it.");
        return nullptr;
    }

private:
    juce::Array<juce::MidiDeviceInfo> devices_;
    std::set<std::string> refused_;
};

} // namespace

std::unique_ptr<IMidiOutputDevices> MakeSystemMidiOutputs()
{
    // The ALSA library reads its configuration once into a tree for the process,
    // reachable only from its own globals: unloaded with this plug-in, it would
    // leave that tree behind (about 45 kB) each time a host unloads the plug-in. The
    // library stays loaded, and the next load finds the tree it read.
    [[maybe_unused]] static void* const alsa = plat::PinModuleOf(reinterpret_cast<const void*>(&snd_config_update));
    return std::make_unique<SystemMidiOutputs>();
}

} // namespace WrapperLib
} // namespace Norvak
