// Feedback to hardware MIDI controllers: values, LED states and colours and two
// lines of display text, sent as System Exclusive messages on the MIDI output
// device of the current controller when the parameters its definition names change.
//
// The definitions come from the hardware controller definition file ("rootnode"
// with a "defaultcontroller" and "controller" elements holding "action" and
// "actions" elements). Structural errors of the file raise CException (the text
// begins with the controller's name); definitions read before the error stay, and
// nothing is current or open afterwards.
//
// Messages go through IMidiOutputSink, opened from IMidiOutputDevices: the product
// passes the system's MIDI outputs, tests a recording device list.
//
// Everything runs on the message thread; a message caused by a parameter change,
// and each message of SendCurrentValues, is followed by a short pause (1 ms) so that
// the hardware keeps up.
#pragma once

#include "Params/BaseParameter.h"
#include "plugin/HardwareServices.h"
#include "xml_tools.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class IParamManager;
class ParamValue;

// One open MIDI output device.
class IMidiOutputSink {
public:
    virtual ~IMidiOutputSink() = default;
    virtual void Send(const uint8_t* bytes, size_t size) = 0;
};

// The MIDI output devices of the system.
class IMidiOutputDevices {
public:
    virtual ~IMidiOutputDevices() = default;
    virtual std::vector<std::string> Names() = 0;
    // The device at `index` of Names(), opened; null when it cannot be opened.
    virtual std::unique_ptr<IMidiOutputSink> Open(size_t index) = 0;
};

enum class MidiActionType : uint64_t {
    kSetValue = 0,
    kSetLed = 1,
    kSetLedColor = 2,
    kLcd = 3,
    kSendCurrentValues = 4,
};

struct MidiControllerAction {
    MidiActionType type = MidiActionType::kSetValue;
    int32_t version = 1; // protocol 1 or 2
    int32_t paramId = -1; // -1 for an init action
    uint32_t itemId = 0; // 0: the action uses its item list
    std::vector<int32_t> items;
    int32_t onValue = -1; // -1 when not given
    int32_t ccMode = 0; // 0 plain, 1 also from MIDI controllers at once, 2 only from MIDI controllers
    int64_t lastCcChangeTime = 0; // steady-clock ns of the last change from a MIDI controller
};

struct MidiControllerDefinition {
    static constexpr uint32_t kDisplayValues = 1; // flags: show values moved from the hardware
    std::string name;
    std::vector<std::string> midiNames;
    std::vector<std::string> inputNames;
    std::vector<MidiControllerAction> paramActions;
    std::vector<MidiControllerAction> initActions;
    bool openOutput = true;
    int32_t selectedMidiName = -1;
    uint32_t flags = 0;
};

// The manufacturer identifier that opens every message: 7D (for non-commercial
// use) and two bytes of our own.
constexpr uint8_t kHardwareManufacturerId[3] = {0x7D, 0x4E, 0x56};

// Protocol 1 (10 bytes): kind set_value or set_led; item and value masked to 7 bits.
std::vector<uint8_t> MakeHWSysExV1(MidiActionType kind, uint32_t item, uint32_t value);
// Protocol 2 (12 bytes): command 00 set_value, 10 set_led, 11 set_led_color.
std::vector<uint8_t> MakeHWSysExV2(uint8_t command, uint32_t item, uint32_t value);
// The two-line display message: each line at most 16 characters, ending early at a
// zero byte; a character outside ASCII is sent as "?".
std::vector<uint8_t> MakeHWDisplaySysEx(const std::string& line1, const std::string& line2);
// A UTF-8 text for the display: each character outside ASCII (and each byte of a
// broken sequence) becomes "?".
std::string DisplayAscii(const std::string& text);

class OutputMidiManager : public IParamListener, public IHardwareControllers {
public:
    using NameResolver = std::function<int32_t(const std::string& name)>;
    // Steady-clock nanoseconds.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kCcEchoBlockNs = 50'000'000;

    OutputMidiManager(IParamManager* params, std::unique_ptr<IMidiOutputDevices> devices);
    ~OutputMidiManager() override;
    OutputMidiManager(const OutputMidiManager&) = delete;
    OutputMidiManager& operator=(const OutputMidiManager&) = delete;

    // Reads the definition file and loads it (with no root when it cannot be read or
    // has no "rootnode"). An XML syntax error is logged, the manager reset, and the
    // error thrown on.
    bool LoadMIDIControllersFromFile(const std::string& path, const NameResolver& resolver);
    // Replaces every definition and makes the default controller current. False when
    // there is no root or no "controller"; throws CException on a structural error.
    bool LoadMIDIControllers(const xml_tools::Node* root, const std::string& path, const NameResolver& resolver);
    // The controllers' names in file order, then the default controller's name when
    // no controller has it; empty when the file cannot be read or has no controller.
    static std::vector<std::string> ParseControllerNames(const std::string& path);
    // The same for the items of the "MIDI Controller" parameter: a refused file is
    // logged and gives no names.
    static std::vector<std::string> ControllerItemNames(const std::string& path);
    // The definition file in the "controllers" folder of `folder` (the product's own,
    // else the common one); empty when neither can be opened.
    static std::string DefinitionFileIn(const std::string& folder);

    void AddParamListeners();
    void RemoveParamListeners();
    // The first controller (file order) with a device among the system's outputs.
    std::string DetectConnectedController();
    // The position of the first controller of that name; Controllers().size() when none.
    size_t FindController(const std::string& name) const;
    // Makes `definition` current and opens its device: the one of midiNames[index],
    // or with -1 the first of its names that the system has. Opening runs the init actions.
    void SelectController(MidiControllerDefinition& definition, int32_t midiNameIndex);
    std::string GetCurrentControllerName() const { return currentName_; }
    std::string GetCurrentMidiOutputName() const;
    const std::vector<MidiControllerDefinition>& Controllers() const { return controllers_; }
    bool HasOpenOutput() const { return output_ != nullptr; }
    // Whether the current controller shows the values moved from it on its display.
    bool CurrentDisplaysValues() const;

    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;
    void RunAction(MidiControllerAction& action, const ParamValue& value);
    void SendInitActions(MidiControllerDefinition& definition);
    void SendMidiMessage(const std::vector<uint8_t>& message);

    // IHardwareControllers
    void SelectController(const std::string& name) override;
    std::string SelectedOutputName() override { return GetCurrentMidiOutputName(); }
    std::string CurrentMidiOutputName() override;
    bool SelectControllerByMidiName(const std::string& device) override;
    std::string CurrentControllerName() override { return currentName_; }
    void SendCurrentValues() override;

    // For tests: the clock of the MIDI-controller echo rule and the pause after a message.
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    void SetPause(std::chrono::microseconds pause) { pause_ = pause; }

private:
    MidiControllerDefinition& Current();
    void Pause() const;

    IParamManager* params_;
    std::unique_ptr<IMidiOutputDevices> devices_;
    std::string currentName_;
    std::vector<MidiControllerDefinition> controllers_;
    MidiControllerDefinition emptyDefinition_;
    std::unique_ptr<IMidiOutputSink> output_;
    std::vector<uint32_t> listened_;
    std::set<std::string> missingReported_; // controllers whose absent device was logged
    Clock clock_;
    std::chrono::microseconds pause_{1000};
};

} // namespace WrapperLib
} // namespace Norvak
