// The system's MIDI outputs: a definition naming an ALSA sequencer port opens it and
// the port receives the controller's messages; a device that cannot be opened gives
// no sink. The tests that need the sequencer run only where /dev/snd/seq exists.
#include "midi/SystemMidiOutputs.h"
#include "tests/support/TempDir.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace Norvak::WrapperLib;
using Norvak::test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// A port of our own on the sequencer that accepts what is written to it.
class VirtualPort {
public:
    explicit VirtualPort(const std::string& name)
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) != 0) return;
        snd_seq_set_client_name(seq_, name.c_str());
        port_ = snd_seq_create_simple_port(seq_, name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~VirtualPort()
    {
        if (seq_) snd_seq_close(seq_);
    }
    bool Ready() const { return seq_ && port_ >= 0; }
    void Remove()
    {
        snd_seq_delete_simple_port(seq_, port_);
        port_ = -1;
    }
    // The bytes of the next SysEx event, waiting up to `ms`; empty when none came.
    Bytes NextSysEx(int ms)
    {
        std::vector<pollfd> fds(static_cast<size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        for (int waited = 0; waited < ms; waited += 10) {
            snd_seq_event_t* event = nullptr;
            if (snd_seq_event_input_pending(seq_, 1) > 0 && snd_seq_event_input(seq_, &event) >= 0 && event &&
                event->type == SND_SEQ_EVENT_SYSEX) {
                const auto* data = static_cast<const uint8_t*>(event->data.ext.ptr);
                return Bytes(data, data + event->data.ext.len);
            }
            poll(fds.data(), fds.size(), 10);
        }
        return {};
    }

private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
};

bool HaveSequencer()
{
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

TEST(SystemMidiOutputs, TheDefinitionsDeviceReceivesItsMessages)
{
    if (!HaveSequencer()) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) here";
    const std::string name = "Norvak Test Surface " + std::to_string(getpid());
    VirtualPort port(name);
    ASSERT_TRUE(port.Ready());
    TempDir dir;
    const std::string file = dir.Write("controllers.prefmidi.xml",
        "<rootnode><defaultcontroller name=\"Surface\"/><controller name=\"Surface\" midiname=\"Absent\" midiname=\"" +
            name + "\"><action type=\"set_led\" version=\"2\" init=\"1\" itemid=\"50\" onvalue=\"100\"/></controller></rootnode>");

    OutputMidiManager manager(nullptr, MakeSystemMidiOutputs());
    manager.SetPause(std::chrono::microseconds(0));
    ASSERT_TRUE(manager.LoadMIDIControllersFromFile(file, [](const std::string&) { return -1; }));
    ASSERT_TRUE(manager.HasOpenOutput());
    EXPECT_EQ(manager.GetCurrentMidiOutputName(), name);
    EXPECT_EQ(port.NextSysEx(2000), MakeHWSysExV2(0x10, 50, 100)); // the init action
    manager.SendMidiMessage(MakeHWDisplaySysEx("Preset:", "*Warm           "));
    EXPECT_EQ(port.NextSysEx(2000), MakeHWDisplaySysEx("Preset:", "*Warm           "));
}

TEST(SystemMidiOutputs, ADeviceThatCannotBeOpenedGivesNoSink)
{
    std::unique_ptr<IMidiOutputDevices> devices = MakeSystemMidiOutputs();
    const std::vector<std::string> names = devices->Names(); // none without a sequencer
    EXPECT_EQ(devices->Open(names.size()), nullptr);
    if (!HaveSequencer()) return;
    const std::string name = "Norvak Test Gone " + std::to_string(getpid());
    VirtualPort port(name);
    ASSERT_TRUE(port.Ready());
    const std::vector<std::string> listed = devices->Names();
    const auto it = std::find(listed.begin(), listed.end(), name);
    ASSERT_NE(it, listed.end());
    port.Remove();
    EXPECT_EQ(devices->Open(static_cast<size_t>(it - listed.begin())), nullptr);
}

} // namespace
