// Cost on the message thread of the hardware feedback of one parameter change: the
// current controller's actions of that parameter looked up and their SysEx messages
// built and handed to the device (a device that drops them), without the pause the
// manager leaves after each message for the hardware.
#include "Params/IParamManager.h"
#include "midi/OutputMidiManager.h"
#include "xml_tools.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Norvak::WrapperLib;

namespace {

class Discard : public IMidiOutputDevices {
public:
    std::vector<std::string> Names() override { return {"Surface"}; }
    std::unique_ptr<IMidiOutputSink> Open(size_t) override
    {
        struct Sink : IMidiOutputSink {
            void Send(const uint8_t* bytes, size_t size) override { benchmark::DoNotOptimize(bytes[size - 1]); }
        };
        return std::make_unique<Sink>();
    }
};

// 64 parameters, each with a single-control value action and an LED action; the
// first also drives a radio group of eight LEDs and the display text.
std::string Definitions()
{
    std::string text = "<rootnode><defaultcontroller name=\"S\"/><controller name=\"S\" midiname=\"Surface\">";
    for (int p = 0; p < 64; ++p) {
        const std::string name = "P" + std::to_string(p);
        text += "<action type=\"set_value\" version=\"2\" param=\"" + name + "\" itemid=\"" + std::to_string(p + 1) + "\"/>";
        text += "<action type=\"set_led\" version=\"2\" param=\"" + name + "\" itemid=\"" + std::to_string(p + 64) + "\"/>";
    }
    text += "<action type=\"set_led\" version=\"2\" param=\"P0\">";
    for (int i = 0; i < 8; ++i) text += "<item itemid=\"" + std::to_string(100 + i) + "\"/>";
    text += "</action></controller></rootnode>";
    return text;
}

// arg: the parameter changed (0 has the radio group too).
void BM_HardwareOutputPerParameterChange(benchmark::State& state)
{
    OutputMidiManager manager(nullptr, std::make_unique<Discard>());
    manager.SetPause(std::chrono::microseconds(0));
    std::string text = Definitions();
    Norvak::xml_tools::Document document;
    document.parse<0>(text.data());
    manager.LoadMIDIControllers(document.first_node("rootnode"), "bench", [](const std::string& name) {
        return static_cast<int32_t>(std::stoi(name.substr(1)));
    });
    const auto id = static_cast<uint32_t>(state.range(0));
    float x = 0.0f;
    for (auto _ : state) {
        x = x > 0.99f ? 0.0f : x + 0.01f;
        const ParamValue value(x);
        manager.OnParamChanged(id, &value, 2);
    }
}
BENCHMARK(BM_HardwareOutputPerParameterChange)->Arg(0)->Arg(63);

} // namespace
