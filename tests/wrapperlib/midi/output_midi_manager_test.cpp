// Hardware controller output: definition files read into actions, each action's
// SysEx messages byte by byte on both protocols, the rules for values that came
// from the hardware itself, device choice, and the product's own definition file
// driving a recording device.
#include "Exception.h"
#include "Params/IParamManager.h"
#include "math/mapping/PotardMappingUtils.h"
#include "midi/OutputHWDisplay.h"
#include "midi/OutputMidiManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Norvak::WrapperLib;

namespace {

using Bytes = std::vector<uint8_t>;

// Devices by name; every message sent to any of them is recorded with its device.
struct Recording {
    // One list serves all devices, so the order of messages across devices is kept as well as the
    // order within each one.
    std::vector<std::pair<std::string, Bytes>> sent;
};

class RecordingDevices : public IMidiOutputDevices {
public:
    // The log is shared with the test, which can read it while the manager owns this object and
    // after a sink has been closed.
    RecordingDevices(std::vector<std::string> names, std::shared_ptr<Recording> log)
        : names_(std::move(names)), log_(std::move(log))
    {
    }
    std::vector<std::string> Names() override { return names_; }
    // An index outside the name list throws std::out_of_range from at() rather than giving a null
    // sink. The sink holds its own copy of the name and a share of the log, so it does not refer
    // back to this object.
    std::unique_ptr<IMidiOutputSink> Open(size_t index) override
    {
        struct Sink : IMidiOutputSink {
            std::string name;
            std::shared_ptr<Recording> log;
            // The bytes are copied into the record, so the sender may reuse or release its buffer
            // as soon as this returns.
            void Send(const uint8_t* bytes, size_t size) override { log->sent.emplace_back(name, Bytes(bytes, bytes + size)); }
        };
        auto sink = std::make_unique<Sink>();
        sink->name = names_.at(index);
        sink->log = log_;
        return sink;
    }

private:
    std::vector<std::string> names_;
    std::shared_ptr<Recording> log_;
};

// Parameters by name, numbered in order; values stored, listeners kept.
class Params : public IParamManager {
public:
    explicit Params(const std::vector<std::string>& names)
    {
        // Numbering starts at 1, so {"P", "Q"} become 1 and 2 and no parameter has the id 0. Each
        // starts at 0.0, the value that tests see for parameters they never set.
        for (uint32_t i = 0; i < names.size(); ++i) {
            ids_[names[i]] = i + 1;
            params_[i + 1] = std::make_unique<InternalParam>(i + 1, false, names[i], "", ParamValue(0.0f), std::vector<std::string>{});
        }
    }
    // An unknown name gives -1 instead of an exception. Through Resolver() this is the answer the
    // loader gets for a name like "Nope", which it must then refuse.
    int32_t Id(const std::string& name) const
    {
        auto it = ids_.find(name);
        return it == ids_.end() ? -1 : static_cast<int32_t>(it->second);
    }
    OutputMidiManager::NameResolver Resolver() const
    {
        // The function holds a pointer to this object, so it may only be called while the Params
        // object exists.
        return [this](const std::string& name) { return Id(name); };
    }
    // The value goes into the parameter itself, which notifies its listeners; this is the way to
    // reach the manager through its registration instead of calling OnParamChanged directly. An
    // unknown name turns into a huge id and throws from at(). The default origin 2 is one whose
    // changes are sent to the hardware, unlike 0 and 6.
    void Set(const std::string& name, const ParamValue& value, uint32_t origin = 2)
    {
        params_.at(static_cast<uint32_t>(Id(name)))->SetValueAndNotify(value, origin);
    }
    IMidiAssignmentManager* GetMidiAssignmentManager() override { return nullptr; }
    void SetLastSelectedParameterId(int32_t, bool, int32_t) override {}
    void BeginEdit(uint32_t, uint32_t) override {}
    void EndEdit(uint32_t, uint32_t) override {}
    // Calls are only recorded here: the stored parameter keeps its value and no listener runs. The
    // text is copied by size, and a value that yields no data pointer is recorded as an empty
    // string.
    bool SetValue(uint32_t origin, uint32_t id, const ParamValue& value) override
    {
        const void* bytes = nullptr;
        uint64_t size = 0;
        value.GetData(bytes, size);
        written.push_back({origin, id, bytes ? std::string(static_cast<const char*>(bytes), size) : std::string()});
        return true;
    }
    struct Written {
        uint32_t origin, id;
        std::string text;
    };
    std::vector<Written> written;
    void ViewNotification1(int64_t, int64_t) override {}
    void ViewNotification2(int64_t, int64_t) override {}
    void ViewNotification3(int64_t, int64_t) override {}
    void SetParamName(uint32_t, const std::string&) override {}
    void SetParamDefaultValue(uint32_t, float) override {}
    // The listener is attached to the parameter object, so a later Set() reaches it. The returned
    // 0 carries no information, since RemoveListener works with the id and the pointer.
    uint32_t AddListener(uint32_t id, IParamListener* listener) override
    {
        GetParamInterface(id)->AddListener(listener);
        return 0;
    }
    void RemoveListener(uint32_t id, IParamListener* listener) override { GetParamInterface(id)->RemoveListener(listener); }
    void ChangeRegisteredController(IParamListener*, uint32_t, uint32_t) override {}
    BaseParameter* GetParamInterface(uint32_t id) override { return params_.at(id).get(); }
    BaseParameter* GetWellKnownParam(uint32_t) override { return nullptr; }
    BaseParameter* GetReservedVstParam(uint32_t) override { throw std::out_of_range("none"); }
    BaseParameter* GetReservedInternalParam(uint32_t) override { throw std::out_of_range("none"); }
    void NoOperation() override {}

private:
    std::map<std::string, uint32_t> ids_;
    std::map<uint32_t, std::unique_ptr<InternalParam>> params_;
};

// Ten bytes framed by the SysEx start 0xF0 and end 0xF7. The tests use kind 0x02 for values and
// 0x08 for LEDs.
Bytes V1(uint8_t kind, uint8_t item, uint8_t value) { return {0xF0, 0x7D, 0x4E, 0x56, 0x02, kind, 0x03, item, value, 0xF7}; }
// The second protocol differs in its header and in the place of the command, here right before the
// item. The tests use 0x00 for values, 0x10 for LEDs and 0x11 for LED colours.
Bytes V2(uint8_t command, uint8_t item, uint8_t value)
{
    return {0xF0, 0x7D, 0x4E, 0x56, 0x7F, 0x42, 0x02, 0x00, command, item, value, 0xF7};
}
// Each line follows its number, 0x01 or 0x02, and ends with a zero byte. Nothing is padded or cut
// here: the caller passes the lines exactly as they should be sent, including trailing spaces.
Bytes Display(const std::string& line1, const std::string& line2)
{
    Bytes m = {0xF0, 0x7D, 0x4E, 0x56, 0x7F, 0x42, 0x04, 0x00, 0x60, 0x01};
    m.insert(m.end(), line1.begin(), line1.end());
    m.insert(m.end(), {0x00, 0x02});
    m.insert(m.end(), line2.begin(), line2.end());
    m.insert(m.end(), {0x00, 0xF7});
    return m;
}

// The size is given explicitly and leaves out the terminating zero, so a test's text holds just
// its characters.
ParamValue Text(const std::string& text)
{
    ParamValue v;
    v.SetData(text.data(), text.size());
    return v;
}

// A definition file with one controller "T" on device "Dev" holding `body`.
std::string OneController(const std::string& body, const std::string& attributes = {})
{
    // Extra attributes come after midiname="Dev" and do not replace it. Passing midiname="Second"
    // therefore gives the controller two device names, with "Dev" as the first.
    return "<rootnode><defaultcontroller name=\"T\"/><controller name=\"T\" midiname=\"Dev\" " + attributes + ">" +
        body + "</controller></rootnode>";
}

// The order of the members matters. The log must exist before the manager's devices take their
// share of it, and the manager, declared last, is destroyed first, while the parameters it points
// to are still there.
struct Rig {
    explicit Rig(std::vector<std::string> devices = {"Dev"})
        : log(std::make_shared<Recording>()), params({"P", "Q", "Hardware Display"}),
          manager(&params, std::make_unique<RecordingDevices>(std::move(devices), log))
    {
        // Set before any file is loaded, because loading may already send init messages.
        manager.SetPause(std::chrono::microseconds(0));
    }
    bool Load(const std::string& text)
    {
        // The file has a fixed name in the rig's own folder, so tests can pass the same path to
        // ParseControllerNames. A definition that is refused leaves here as a CException, not as
        // false.
        return manager.LoadMIDIControllersFromFile(dir.Write("controllers.prefmidi.xml", text), params.Resolver());
    }
    // Reading empties the record, so each check sees just the messages sent since the previous
    // one. Device names are dropped; tests that need them read the log directly.
    std::vector<Bytes> Sent()
    {
        std::vector<Bytes> out;
        for (auto& [device, bytes] : log->sent) out.push_back(bytes);
        log->sent.clear();
        return out;
    }
    Norvak::test::TempDir dir;
    std::shared_ptr<Recording> log;
    Params params;
    OutputMidiManager manager;
};

} // namespace

// Every action type on the protocols that have it: the exact messages for a value
// of the parameter "P".
TEST(OutputMidiManager, ActionsSendTheirMessages)
{
    // An empty expected list means that the value must cause no message at all.
    struct Case {
        const char* what;
        std::string action;
        ParamValue value;
        std::vector<Bytes> expected;
    };
    // A group first sets every item to 0 and then lights the one that stands for the value. With
    // these four items, 0.5 falls on the third (12) and 1.0 on the last (13), not one past the
    // end.
    const std::string items4 = R"(<item itemid="10"/><item itemid="11"/><item itemid="12"/><item itemid="13"/>)";
    // A value of 0.5 becomes 64, and 1.0 stops at 127, the highest data byte. With onvalue the
    // parameter no longer sets the level: set_value sends 127 even at 0.0. A LED needs more than
    // 0.5 to light, so 0.5 itself gives 0. Colour actions send their level to every item without
    // clearing first, even at 0.0. Display text breaks at the newline, or after 16 characters
    // without one: 20 letters give 16 and 4, and the second line is filled with spaces to 16.
    const Case cases[] = {
        {"value v1, 1.0 held to 127", R"(<action type="set_value" version="1" param="P" itemid="5"/>)", 1.0f,
            {V1(0x02, 5, 127)}},
        {"value v2, 0.5", R"(<action type="set_value" version="2" param="P" itemid="5"/>)", 0.5f, {V2(0x00, 5, 64)}},
        {"value v2 with onvalue", R"(<action type="set_value" version="2" param="P" itemid="5" onvalue="0x7F"/>)", 0.0f,
            {V2(0x00, 5, 127)}},
        {"value group v2, 0.5", R"(<action type="set_value" version="2" param="P">)" + items4 + "</action>", 0.5f,
            {V2(0, 10, 0), V2(0, 11, 0), V2(0, 12, 0), V2(0, 13, 0), V2(0, 12, 127)}},
        {"value group v1, 1.0", R"(<action type="set_value" version="1" param="P">)" + items4 + "</action>", 1.0f,
            {V1(2, 10, 0), V1(2, 11, 0), V1(2, 12, 0), V1(2, 13, 0), V1(2, 13, 127)}},
        {"led v1, 0.5 is off", R"(<action type="set_led" version="1" param="P" itemid="7" onvalue="64"/>)", 0.5f,
            {V1(0x08, 7, 0)}},
        {"led v2, above 0.5 at its level", R"(<action type="set_led" version="2" param="P" itemid="7" onvalue="64"/>)",
            0.75f, {V2(0x10, 7, 64)}},
        {"led group v1", R"(<action type="set_led" version="1" param="P"><item itemid="1"/><item itemid="2"/></action>)",
            0.9f, {V1(8, 1, 0), V1(8, 2, 0), V1(8, 2, 127)}},
        {"led colour v2", R"(<action type="set_led_color" version="2" param="P" itemid="9"/>)", 1.0f,
            {V2(0x11, 9, 127)}},
        {"led colour group at 0",
            R"(<action type="set_led_color" version="2" param="P" onvalue="5"><item itemid="3"/><item itemid="4"/></action>)",
            0.0f, {V2(0x11, 3, 5), V2(0x11, 4, 5)}},
        {"display, two lines", R"(<action type="lcd" version="2" param="P"/>)", Text("Seven77\nSix666"),
            {Display("Seven77", "Six666          ")}},
        {"display, 20 characters", R"(<action type="lcd" version="2" param="P"/>)", Text("ABCDEFGHIJKLMNOPQRST"),
            {Display("ABCDEFGHIJKLMNOP", "QRST            ")}},
        {"display, one ? per character outside ASCII", R"(<action type="lcd" version="2" param="P"/>)",
            Text("Fl\xC3\xBCgel \xE2\x82\xAC\n\xFFx"), {Display("Fl?gel ?", "?x              ")}},
        {"display of a number: nothing", R"(<action type="lcd" version="2" param="P"/>)", 0.5f, {}},
        {"item group without items: nothing", R"(<action type="set_value" version="2" param="P" itemid="0"/>)", 1.0f,
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so neither messages nor a selected controller carry over from
        // the one before.
        Rig rig;
        ASSERT_TRUE(rig.Load(OneController(c.action)));
        ASSERT_TRUE(rig.manager.HasOpenOutput());
        // The manager is called directly, with no listeners registered. As the record is not
        // emptied after loading, the comparison also shows that loading sent nothing for these
        // actions.
        rig.manager.OnParamChanged(static_cast<uint32_t>(rig.params.Id("P")), &c.value, 2);
        EXPECT_EQ(rig.Sent(), c.expected);
    }
}

// Definition files that cannot be right are refused with the controller's name.
TEST(OutputMidiManager, BadDefinitionsAreRefused)
{
    // The message is a fragment looked up in the exception's text, so it need not be the whole of
    // it; some entries leave out the controller's name.
    struct Case {
        std::string body;
        const char* message;
    };
    // The limits are 0 to 127 both for an itemid on the action and for one in a nested item. The
    // combinations refused include a command the given protocol lacks, such as lcd on version 1,
    // and attributes that contradict each other, such as transmitfromcc together with onlyfromcc.
    const Case cases[] = {
        // A control number is a SysEx data byte: above 127 it is refused.
        {R"(<action type="set_value" version="2" param="P" itemid="128"/>)", "T: itemid must be between 0 and 127."},
        {R"(<action type="set_led" version="2" param="P"><item itemid="200"/></action>)",
            "T: itemid must be between 0 and 127."},
        {R"(<action type="set_value" version="2" param="P" itemid="x1"/>)", "T: Bad itemid: x1"},
        {R"(<action type="set_value" version="2" param="P" itemid="1" onvalue="128"/>)",
            "T: onvalue must be between 0 and 127."},
        {R"(<action type="set_value" version="2" param="P" itemid="1" onvalue="-1"/>)",
            "T: onvalue must be between 0 and 127."},
        {R"(<action type="set_value" version="2" param="Nope" itemid="1"/>)", "T: bad parameter name: Nope"},
        {R"(<action type="set_value" version="2" itemid="1"/>)", "single action node requires"},
        {R"(<actions type="set_value" version="2" param="P"/>)", "actions node can't have"},
        {R"(<actions type="send_current_values" version="1"><param param="P"/></actions>)",
            "T: Action 'send_current_values' not supported by protocol version 1"},
        {R"(<action type="lcd" version="1" param="P"/>)", "T: Action 'lcd' not supported by protocol version 1"},
        {R"(<action type="lcd" version="2" init="1"/>)", "T: lcd action can't be done at init."},
        {R"(<action type="set_led" version="3" param="P" itemid="1"/>)", "Max version is 2"},
        {R"(<action type="blink" version="2" param="P" itemid="1"/>)", "T: Unknown midi message type 'blink'"},
        {R"(<action type="set_led" version="2" param="P" itemid="1" transmitfromcc="1" onlyfromcc="0"/>)",
            "T: can't have both transmitfromcc and onlyfromcc."},
        {R"(<action type="set_led" version="2" param="P" itemid="1"><item itemid="2"/></action>)",
            "T: action on param P: can't have an itemid attribute and a list of items'"},
        {R"(<action type="lcd" version="2" param="P" itemid="1"/>)",
            "T: lcd action can't have an itemid attribute or a list of items.'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Rig rig;
        try {
            // Loading has to throw. If it returns, the next line records a failure, and the checks
            // after the catch still run.
            rig.Load(OneController(c.body));
            ADD_FAILURE() << "accepted";
        } catch (const Norvak::CException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused file must leave nothing half selected: no current controller and no open
        // device.
        EXPECT_EQ(rig.manager.GetCurrentControllerName(), "");
        EXPECT_FALSE(rig.manager.HasOpenOutput());
    }
}

// A value that came from the hardware itself (origin 5) is not echoed to a plain
// action, which then keeps quiet for 50 ms; "transmitfromcc" echoes it, and
// "onlyfromcc" sends nothing else.
TEST(OutputMidiManager, ValuesFromTheHardwareFollowTheActionsCcMode)
{
    Rig rig;
    ASSERT_TRUE(rig.Load(OneController(R"(<action type="set_value" version="2" param="P" itemid="1"/>)"
                                       R"(<action type="set_value" version="2" param="Q" itemid="2" transmitfromcc="1"/>)"
                                       R"(<action type="set_value" version="2" param="Q" itemid="3" onlyfromcc="1"/>)")));
    // Time in nanoseconds, so 50'000'000 is 50 ms. The clock reads this variable by reference, and
    // advancing it moves the manager's time without any waiting.
    int64_t now = 1'000'000'000;
    rig.manager.SetClock([&now] { return now; });
    // Registering sends nothing by itself, as the first check for silence shows. The direct calls
    // below do not depend on it, but the changes made through Set() do.
    rig.manager.AddParamListeners();
    const uint32_t p = static_cast<uint32_t>(rig.params.Id("P"));
    const ParamValue half(0.5f);
    // This change is not echoed, yet it starts the quiet time of the action on P at 1'000'000'000.
    rig.manager.OnParamChanged(p, &half, 5);
    EXPECT_TRUE(rig.Sent().empty());
    // Exactly 50 ms later the action is still quiet, so the limit belongs to the quiet time; one
    // nanosecond more and the same value is sent.
    now += 50'000'000;
    rig.manager.OnParamChanged(p, &half, 2);
    EXPECT_TRUE(rig.Sent().empty()) << "within 50 ms of the hardware's own change";
    now += 1;
    rig.manager.OnParamChanged(p, &half, 2);
    EXPECT_EQ(rig.Sent(), std::vector<Bytes>{V2(0, 1, 64)});
    rig.manager.OnParamChanged(p, &half, 0); // the host's own values are not sent
    rig.manager.OnParamChanged(p, &half, 6); // nor takeover positions
    EXPECT_TRUE(rig.Sent().empty());

    rig.params.Set("Q", 1.0f, 5); // through the listener registration
    EXPECT_EQ(rig.Sent(), (std::vector<Bytes>{V2(0, 2, 127), V2(0, 3, 127)}));
    // The clock has not moved since the hardware's change to Q, and item 2 answers at once: an
    // action with transmitfromcc has no quiet time. Item 3 stays silent because this change did
    // not come from the hardware.
    rig.params.Set("Q", 0.5f, 2);
    EXPECT_EQ(rig.Sent(), std::vector<Bytes>{V2(0, 2, 64)});
    rig.manager.RemoveParamListeners();
    rig.params.Set("Q", 0.0f, 2);
    EXPECT_TRUE(rig.Sent().empty());
}

// Which device is opened, and what a default controller without definition gives.
TEST(OutputMidiManager, DevicesAreChosenByTheirNames)
{
    {
        Rig rig({"Other", "Second"});
        // The controller now answers to "Dev" and "Second", and of these just "Second" is
        // connected.
        ASSERT_TRUE(rig.Load(OneController(R"(<action type="set_led" version="2" init="1" itemid="4"/>)",
            R"(midiname="Second")")));
        // "Second" is at index 1 both among the controller's names and in the device list.
        EXPECT_EQ(rig.manager.Controllers()[0].selectedMidiName, 1);
        EXPECT_EQ(rig.manager.GetCurrentMidiOutputName(), "Second");
        EXPECT_EQ(rig.log->sent.size(), 1u); // the init action, at 1.0: lit
        EXPECT_EQ(rig.log->sent[0].first, "Second");
        EXPECT_EQ(rig.log->sent[0].second, V2(0x10, 4, 127));
        EXPECT_EQ(rig.manager.DetectConnectedController(), "T");
        // The result tells whether the selection changed, not whether a device is open: the next
        // call returns true although it leaves the output closed.
        EXPECT_FALSE(rig.manager.SelectControllerByMidiName("Second")); // already so
        EXPECT_TRUE(rig.manager.SelectControllerByMidiName("Dev")); // the first name, not connected
        EXPECT_FALSE(rig.manager.HasOpenOutput());
    }
    {
        // An explicit empty list, since a rig without arguments would get the device "Dev". The
        // controller is still selected by name when nothing can be opened.
        Rig rig(std::vector<std::string>{});
        ASSERT_TRUE(rig.Load(OneController(R"(<action type="set_led" version="2" init="1" itemid="4"/>)")));
        EXPECT_EQ(rig.manager.GetCurrentControllerName(), "T");
        EXPECT_FALSE(rig.manager.HasOpenOutput());
        EXPECT_TRUE(rig.log->sent.empty()); // init actions wait for the device
        EXPECT_EQ(rig.manager.DetectConnectedController(), "");
    }
    {
        Rig rig;
        // Written out by hand because OneController always makes its controller the default. Here
        // the default has no definition of its own.
        const std::string text = "<rootnode><defaultcontroller name=\"Ghost\"/><controller name=\"T\" midiname=\"Dev\"/></rootnode>";
        ASSERT_TRUE(rig.Load(text));
        EXPECT_EQ(rig.manager.GetCurrentControllerName(), "Ghost");
        EXPECT_FALSE(rig.manager.HasOpenOutput());
        // The undefined default gets an entry of its own, which stands after the defined
        // controllers in the parsed names. Its output stays closed even though "Dev" is connected,
        // since that name belongs to "T".
        ASSERT_EQ(rig.manager.Controllers().size(), 2u);
        EXPECT_EQ(OutputMidiManager::ParseControllerNames(rig.dir / "controllers.prefmidi.xml"),
            (std::vector<std::string>{"T", "Ghost"}));
    }
}

// The product's definition file: the reference surface, once connected, receives its
// init messages in file order (colours, a lit LED, then every current value), then
// the messages of each parameter change; the generic controllers open nothing.
TEST(OutputMidiManager, ReferenceSurfaceOfTheProductFile)
{
    const std::string path = std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() /
        "controllers/controllers.prefmidi.xml";
    // The list has to cover the parameters the product file refers to, because a name the resolver
    // does not know makes the loader refuse the file.
    const std::vector<std::string> names = {"Volume", "Tuning", "Dynamics", "Maximum Polyphony", "Reverb On/Off",
        "Mute Amount", "Tremolo On/Off", "Hardware Display"};
    auto log = std::make_shared<Recording>();
    Params params(names);
    OutputMidiManager manager(&params, std::make_unique<RecordingDevices>(std::vector<std::string>{"Encoder Box MIDI 1", "Reference Surface Port 2"}, log));
    manager.SetPause(std::chrono::microseconds(0));
    ASSERT_TRUE(manager.LoadMIDIControllersFromFile(path, params.Resolver()));
    EXPECT_EQ(manager.GetCurrentControllerName(), "Generic Encoder Box");
    EXPECT_FALSE(manager.HasOpenOutput()); // openoutput="0"
    EXPECT_EQ(OutputMidiManager::ParseControllerNames(path),
        (std::vector<std::string>{"Generic Encoder Box", "Generic Fader Keyboard", "Reference Surface"}));
    // Registered while another controller is current. The changes after SelectController below
    // arrive without a second registration.
    manager.AddParamListeners();

    // With no output open these changes send nothing, but the parameters keep them. They come back
    // among the init messages: Volume 0.25 as 32, and Maximum Polyphony 0.6 as the third of its
    // four items.
    params.Set("Volume", 0.25f);
    params.Set("Maximum Polyphony", 0.6f);
    EXPECT_TRUE(log->sent.empty());
    manager.SelectController("Reference Surface");
    EXPECT_EQ(manager.CurrentMidiOutputName(), "Reference Surface Port 2");
    // Index 2 is the reference surface, third in the file order checked above.
    EXPECT_TRUE(manager.Controllers()[2].flags & MidiControllerDefinition::kDisplayValues);
    std::vector<Bytes> init;
    for (auto& [device, bytes] : log->sent) {
        EXPECT_EQ(device, "Reference Surface Port 2");
        init.push_back(bytes);
    }
    log->sent.clear();
    // The order counts, as the whole lists are compared. Parameters not set above are sent at 0.0,
    // which for the Mute Amount group still means lighting its first item, 21, at 64. Dynamics is
    // included here although its later change is not sent, while the colour of Tremolo On/Off does
    // not appear.
    const std::vector<Bytes> expectedInit = {
        V2(0x11, 40, 5), V2(0x11, 41, 5), V2(0x11, 42, 5), // colours
        V2(0x10, 50, 100), // a lit LED
        // The current values, single actions before grouped ones.
        V2(0, 10, 0), V2(0, 11, 0), V2(0, 12, 0), V2(0, 13, 0), V2(0, 12, 127), // Maximum Polyphony
        V2(0x10, 20, 0), // Reverb On/Off
        V2(0x10, 21, 0), V2(0x10, 22, 0), V2(0x10, 21, 64), // Mute Amount
        V2(0x00, 1, 32), V2(0x00, 2, 0), V2(0x00, 3, 0), // Volume, Tuning, Dynamics
    };
    EXPECT_EQ(init, expectedInit);

    params.Set("Reverb On/Off", 1.0f);
    params.Set("Tremolo On/Off", 1.0f);
    params.Set("Dynamics", 1.0f); // only from the hardware: not sent
    params.Set("Hardware Display", Text("Preset:\n*Concert"));
    std::vector<Bytes> changes;
    for (auto& [device, bytes] : log->sent) changes.push_back(bytes);
    EXPECT_EQ(changes, (std::vector<Bytes>{V2(0x10, 20, 127), V2(0x11, 30, 9), Display("Preset:", "*Concert        ")}));
    manager.RemoveParamListeners();
}

// The display follows a control moved from the hardware at most every 100 ms, with
// the latest text: the first change opens the window, later ones only replace the
// text, and the tick after the window's end sends it once.
TEST(OutputHWDisplay, DisplayTextsAreRateLimited)
{
    using namespace std::chrono_literals;
    // A clock moved by hand, so the 100 ms window can be tested to the millisecond without
    // sleeping.
    std::chrono::steady_clock::time_point now{};
    Params params({"Hardware Display"});
    const int32_t displayId = params.Id("Hardware Display");
    // The 24 is the number of bytes a text may have; longer ones are cut.
    OutputHWDisplay display(&params, displayId, 24, [&now] { return now; });

    ParamDescriptor level;
    level.mName = "A Rather Long Name Here";
    level.mUnitText = "%";
    level.mMapping.min = 0.0f;
    level.mMapping.max = 100.0f;
    level.mMapping.curve = Norvak::MappingTools::GetPotardMapping("linear");
    // The changes come at 0, 30 and 60 ms, each followed by a tick 30 ms later. If a change
    // restarted the window, the text would not be due until 160 ms; the checks below expect it at
    // 100.
    for (float x : {0.1f, 0.2f, 0.25f}) {
        display.GetParamValueText(level, x);
        now += 30ms;
        display.Tick();
    }
    EXPECT_TRUE(params.written.empty()); // 90 ms into the window
    now += 9ms;
    display.Tick();
    EXPECT_TRUE(params.written.empty());
    // The tick at 99 ms wrote nothing, and this one at exactly 100 ms does: the end of the window
    // counts as passed.
    now += 1ms;
    display.Tick();
    ASSERT_EQ(params.written.size(), 1u);
    EXPECT_EQ(params.written[0].id, static_cast<uint32_t>(displayId));
    // Origin 2, so that the output manager treats the text as a change to send on to the hardware.
    EXPECT_EQ(params.written[0].origin, 2u);
    // The name is cut to 16 characters and 0.25 maps to 25.0 on the range 0 to 100. With the
    // colon, the line break and the six characters of "25.0 %" this fills the 24 bytes exactly.
    EXPECT_EQ(params.written[0].text, "A Rather Long Na:\n25.0 %");

    ParamDescriptor choice;
    choice.mName = "Mode";
    choice.mItemTexts = {"One", "Two", "Three", "Four"};
    // A parameter with item texts shows the text instead of a number, and 1.0 picks the last of
    // the four.
    display.GetParamValueText(choice, 1.0f);
    EXPECT_EQ(display.PendingText(), "Mode:\nFour");
    choice.mVst3Flags = 0; // not automatable: not shown
    display.GetParamValueText(choice, 0.0f);
    EXPECT_EQ(display.PendingText(), "Mode:\nFour");

    // Written at once, without waiting for a tick. "Preset:" and its line break take 8 bytes,
    // which leaves 16 for the second line.
    display.SendText("Preset:\n*A preset name that is long"); // cut to the 24 bytes of the parameter
    EXPECT_EQ(params.written.back().text, "Preset:\n*A preset name t");
    // That text is newer than the value text that was waiting: the latter is dropped.
    now += 200ms;
    display.Tick();
    EXPECT_EQ(params.written.back().text, "Preset:\n*A preset name t");
    // Two writes in all, the value text at 100 ms and the preset text. "Mode:\nFour" never reaches
    // the parameter.
    EXPECT_EQ(params.written.size(), 2u);
}
