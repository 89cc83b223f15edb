/*
 * Reads hardware controller definitions from XML and sends SysEx messages to the current
 * controller as parameters change. Loading parses the actions into controllers_ and selects the
 * default controller, which opens its MIDI output and runs its init actions. AddParamListeners has
 * to follow a load, because loading registers no listeners; from then on OnParamChanged filters a
 * change by its origin and RunAction turns it into messages, which leave through SendMidiMessage.
 * currentName_ and output_ are the shared state: the name picks the action list, and without an
 * open output nothing is sent.
 */
#include "midi/OutputMidiManager.h"

#include "Exception.h"
#include "Log.h"
#include "Params/IParamManager.h"
#include "Params/ParamValue.h"
#include "midi/MidiHex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace Norvak {
namespace WrapperLib {

namespace {

// The position of a text is its MidiActionType value: ReadType casts the index to the type, and
// the error texts and RunAction index the table by type, so the order must stay that of the enum.
constexpr const char* kTypeTexts[] = {"set_value", "set_led", "set_led_color", "lcd", "send_current_values"};
constexpr size_t kDisplayLine = 16;

bool IsSingleControlType(MidiActionType type)
{
    return type == MidiActionType::kSetValue || type == MidiActionType::kSetLed || type == MidiActionType::kSetLedColor;
}

// Whether the protocol version has a handler for the type (send_current_values has none).
bool Supported(MidiActionType type, int32_t version)
{
    switch (type) {
    case MidiActionType::kSetValue:
    case MidiActionType::kSetLed:
        return version == 1 || version == 2;
    case MidiActionType::kSetLedColor:
    case MidiActionType::kLcd:
        return version == 2;
    default:
        return false;
    }
}

[[noreturn]] void FailAction(const std::string& message, uint32_t line) { throw CException(message, __FILE__, line); }

const xml_tools::Attribute* Attr(const xml_tools::Node* node, const char* name) { return node->first_attribute(name); }

// A whole decimal number without sign; false for anything else.
bool ParseUnsigned(const std::string& text, uint64_t& out)
{
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below can't overflow;
    // leading zeros count towards the limit.
    if (text.empty() || text.size() > 18) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

MidiActionType ReadType(const xml_tools::Node* node, const std::string& controller)
{
    const std::string type = xml_tools::GetRequiredAttributeString(node, "type");
    for (size_t i = 0; i < std::size(kTypeTexts); ++i)
        if (type == kTypeTexts[i]) return static_cast<MidiActionType>(i);
    FailAction(controller + ": Unknown midi message type '" + type + "'", __LINE__);
}

// Checks the range first, then the pairing with the type: lcd with version 1 passes the first
// check and fails the second. send_current_values fails with both versions, so it can't head an
// "actions" group, while ParseActions gives a single action of that type version 1 without asking.
int32_t ReadVersion(const xml_tools::Node* node, MidiActionType type, const std::string& controller)
{
    const std::string text = xml_tools::GetRequiredAttributeString(node, "version");
    uint64_t version = 0;
    if (!ParseUnsigned(text, version)) FailAction(controller + ": Bad version for action node: '" + text + "'", __LINE__);
    if (version < 1 || version > 2)
        FailAction(controller + ": Bad version for action node: '" + text + "'. Max version is " + std::to_string(2), __LINE__);
    if (!Supported(type, static_cast<int32_t>(version)))
        FailAction(controller + ": Action '" + kTypeTexts[static_cast<size_t>(type)] + "' not supported by protocol version " +
                text,
            __LINE__);
    return static_cast<int32_t>(version);
}

uint32_t ReadItemId(const std::string& text, const std::string& controller)
{
    uint64_t item = 0;
    if (!ParseUnsigned(text, item)) FailAction(controller + ": Bad itemid: " + text, __LINE__);
    // A control number is a data byte of the messages: above 127 it would end the SysEx.
    if (item > 127) FailAction(controller + ": itemid must be between 0 and 127.", __LINE__);
    return static_cast<uint32_t>(item);
}

// The control attributes of `node` into `action` (whose type and version are set).
// `paramName` is the node's "param" value, null for an init node.
void ReadControl(const xml_tools::Node* node, MidiControllerAction& action, const std::string& controller,
    const char* paramName)
{
    const xml_tools::Attribute* typeAttr = Attr(node, "type");
    const std::string typeText = typeAttr ? typeAttr->value() : "";
    const bool single = IsSingleControlType(action.type);
    if (const xml_tools::Attribute* on = Attr(node, "onvalue")) {
        if (!single) FailAction(controller + ": " + typeText + ": can't have 'onvalue' attribute.", __LINE__);
        const std::string text = on->value();
        char* end = nullptr;
        // Base 0 takes 127, 0x7f and 0177 alike. errno is cleared beforehand because strtol sets
        // it on overflow but does not reset it on success.
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 0);
        if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE)
            FailAction(controller + ": Bad onvalue: " + text, __LINE__);
        if (value < 0 || value > 127) FailAction(controller + ": onvalue must be between 0 and 127.", __LINE__);
        action.onValue = static_cast<int32_t>(value);
    }
    const xml_tools::Attribute* transmit = Attr(node, "transmitfromcc");
    const xml_tools::Attribute* only = Attr(node, "onlyfromcc");
    // ccMode decides what OnParamChanged does with changes made by the MIDI controller: 0 holds
    // them back, 1 sends them along with other changes, 2 sends them alone. An attribute set to
    // false leaves 0, yet its presence is enough to clash with the other one.
    if (transmit && only) FailAction(controller + ": can't have both transmitfromcc and onlyfromcc.", __LINE__);
    action.ccMode = 0;
    if (transmit && xml_tools::GetAttributeBool(transmit, node->name())) action.ccMode = 1;
    if (only && xml_tools::GetAttributeBool(only, node->name())) action.ccMode = 2;

    const xml_tools::Attribute* itemId = Attr(node, "itemid");
    const xml_tools::Node* firstItem = node->first_node("item");
    if (!single) {
        if (itemId || firstItem)
            FailAction(controller + ": " + typeText + " action can't have an itemid attribute or a list of items.'", __LINE__);
        return;
    }
    const std::string where =
        paramName ? controller + ": action on param " + paramName : controller + ": action on init ";
    if (itemId && firstItem) FailAction(where + ": can't have an itemid attribute and a list of items'", __LINE__);
    if (!itemId && !firstItem) FailAction(where + ": must have either an itemid attribute or a list of items'", __LINE__);
    if (itemId) {
        action.itemId = ReadItemId(itemId->value(), controller);
        return;
    }
    for (xml_tools::ChildIterator item(node, "item"), end; item != end; ++item)
        action.items.push_back(static_cast<int32_t>(
            ReadItemId(xml_tools::GetRequiredAttributeString(item.get(), "itemid"), controller)));
}

int32_t Resolve(const OutputMidiManager::NameResolver& resolver, const std::string& name, const std::string& controller)
{
    const int32_t id = resolver ? resolver(name) : -1;
    if (id == -1) FailAction(controller + ": bad parameter name: " + name, __LINE__);
    return id;
}

// Single actions are read before groups, and within a group the param children before the init
// ones, whatever their order in the file. The lists keep that order and messages are sent in it.
// An exception leaves the actions read so far in the definition.
void ParseActions(const xml_tools::Node* node, MidiControllerDefinition& definition,
    const OutputMidiManager::NameResolver& resolver)
{
    const std::string& ctrl = definition.name;
    for (xml_tools::ChildIterator it(node, "action"), end; it != end; ++it) {
        MidiControllerAction action;
        action.type = ReadType(it.get(), ctrl);
        action.version =
            action.type == MidiActionType::kSendCurrentValues ? 1 : ReadVersion(it.get(), action.type, ctrl);
        const xml_tools::Attribute* param = Attr(it.get(), "param");
        if (Attr(it.get(), "init")) {
            if (action.type == MidiActionType::kLcd) FailAction(ctrl + ": lcd action can't be done at init.", __LINE__);
            ReadControl(it.get(), action, ctrl, nullptr);
            definition.initActions.push_back(std::move(action));
        } else if (param) {
            action.paramId = Resolve(resolver, param->value(), ctrl);
            ReadControl(it.get(), action, ctrl, param->value());
            definition.paramActions.push_back(std::move(action));
        } else {
            FailAction("  " + ctrl +
                    ": single action node requires \"init\" or \"param\" attribute.\n  Did you mean \"actions\" "
                    "instead of \"action\" ?\n",
                __LINE__);
        }
    }
    for (xml_tools::ChildIterator group(node, "actions"), end; group != end; ++group) {
        const MidiActionType type = ReadType(group.get(), ctrl);
        const int32_t version = ReadVersion(group.get(), type, ctrl);
        if (Attr(group.get(), "init") || Attr(group.get(), "param"))
            FailAction("  " + ctrl +
                    ": actions node can't have \"init\" or \"param\" attribute (must be child nodes).\n  Did you mean "
                    "\"action\" instead of \"actions\" ?\n",
                __LINE__);
        for (xml_tools::ChildIterator child(group.get(), "param"), none; child != none; ++child) {
            MidiControllerAction action;
            action.type = type;
            action.version = version;
            const std::string name = xml_tools::GetRequiredAttributeString(child.get(), "param");
            action.paramId = Resolve(resolver, name, ctrl);
            ReadControl(child.get(), action, ctrl, name.c_str());
            definition.paramActions.push_back(std::move(action));
        }
        for (xml_tools::ChildIterator child(group.get(), "init"), none; child != none; ++child) {
            if (type == MidiActionType::kLcd)
                FailAction(ctrl + ": lcd or display_value action can't be done at init.", __LINE__);
            MidiControllerAction action;
            action.type = type;
            action.version = version;
            ReadControl(child.get(), action, ctrl, nullptr);
            definition.initActions.push_back(std::move(action));
        }
    }
    for (xml_tools::ChildIterator flags(node, "flags"), end; flags != end; ++flags) {
        if (const xml_tools::Attribute* display = Attr(flags.get(), "display_values")) {
            if (xml_tools::GetAttributeBool(display, "flags"))
                definition.flags |= MidiControllerDefinition::kDisplayValues;
            else
                definition.flags &= ~MidiControllerDefinition::kDisplayValues;
        }
    }
}

// Collects repeated attributes of one name, which rapidxml keeps as separate entries: an element
// with two midiname attributes A and B gives A, B in file order.
std::vector<std::string> AttributeValues(const xml_tools::Node* node, const char* name)
{
    std::vector<std::string> values;
    for (const xml_tools::Attribute* a = node->first_attribute(name); a; a = a->next_attribute(name))
        values.emplace_back(a->value());
    return values;
}

// ---- the action handlers

float FloatOf(const ParamValue& value)
{
    const float x = value.IsFloat() ? value.GetFloat() : 0.0f;
    // NaN is unequal to itself, so it turns into 0 here and can't reach the integer casts in the
    // handlers.
    return x == x ? x : 0.0f;
}

std::string Joined(const std::vector<int32_t>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + std::to_string(items[i]);
    return text;
}

// Splits 0..1 into n equal steps: with 4 items, 0.6 gives 2.4 and so index 2, while 1.0 gives 4
// and is held at 3. Zero and negative values give 0. For an empty list the result is no valid
// index, so the handlers return before asking.
size_t GroupIndex(size_t n, float x)
{
    const double scaled = static_cast<double>(n) * static_cast<double>(x);
    if (!(scaled > 0.0)) return 0;
    return std::min(static_cast<size_t>(scaled), n - 1);
}

using Send = std::function<void(uint32_t item, uint32_t value)>;

void SetValue(const MidiControllerAction& action, float x, const Send& send)
{
    if (action.itemId != 0) {
        // A fixed onValue replaces the scaled value whatever x is. Without one, x * 128 is held
        // within 0..127 before it is used: 0.25 gives 32, 0.5 gives 64, and 1.0 gives 128, held at
        // 127.
        const double scaled = static_cast<double>(x) * 128.0;
        const int32_t v = action.onValue >= 0 ? action.onValue
                                              : (scaled >= 127.0 ? 127 : (scaled > 0.0 ? static_cast<int32_t>(scaled) : 0));
        CLog::Log("midi", CLog::eDebug, "SetValue: itemid ", action.itemId, ", value ", v, " (float val: ", x, ")");
        send(action.itemId, static_cast<uint32_t>(v));
        return;
    }
    if (action.items.empty()) return;
    const size_t index = GroupIndex(action.items.size(), x);
    CLog::Log("midi", CLog::eDebug, "SetValue: set itemids [", Joined(action.items), "] values to 0.");
    // The whole group is cleared before the chosen item is set; the other way round, the clearing
    // would wipe the new value. With items 10, 11, 12, no onValue and x 0.5, the messages set 10,
    // 11 and 12 to 0, then 11 to 127.
    for (int32_t item : action.items) send(static_cast<uint32_t>(item), 0);
    const int32_t v = action.onValue >= 0 ? action.onValue : 127;
    CLog::Log("midi", CLog::eDebug, "SetValue: set itemid ", action.items[index], " value to ", v);
    send(static_cast<uint32_t>(action.items[index]), static_cast<uint32_t>(v));
}

void SetLed(const MidiControllerAction& action, float x, const Send& send)
{
    const int32_t level = action.onValue >= 0 ? action.onValue : 127;
    if (action.itemId != 0) {
        const int32_t v = x > 0.5f ? level : 0;
        CLog::Log("midi", CLog::eDebug, "SetLed: itemid ", action.itemId, ", LED value ", v, " (float val: ", x, ")");
        send(action.itemId, static_cast<uint32_t>(v));
        return;
    }
    if (action.items.empty()) return;
    CLog::Log("midi", CLog::eDebug, "SetLed: set itemids [", Joined(action.items), "] LEDs to 0.");
    const size_t index = GroupIndex(action.items.size(), x);
    for (int32_t item : action.items) send(static_cast<uint32_t>(item), 0);
    CLog::Log("midi", CLog::eDebug, "SetLed: set itemid ", action.items[index], " LED to ", level);
    send(static_cast<uint32_t>(action.items[index]), static_cast<uint32_t>(level));
}

void SetLedColor(const MidiControllerAction& action, float x, const Send& send)
{
    const int32_t colour = action.onValue >= 0 ? action.onValue : 127;
    if (action.itemId != 0) {
        const int32_t v = x > 0.5f ? colour : 0;
        CLog::Log("midi", CLog::eDebug, "SetLedColor: itemid ", action.itemId, ", LED color", v, " (float val: ", x, ")");
        send(action.itemId, static_cast<uint32_t>(v));
        return;
    }
    if (action.items.empty()) return;
    CLog::Log("midi", CLog::eDebug, "SetLed: set itemids [", Joined(action.items), "] LEDs color to ", colour);
    // A list gets one colour throughout; x neither picks an item, as it does in SetLed, nor
    // switches the colour off.
    for (int32_t item : action.items) send(static_cast<uint32_t>(item), static_cast<uint32_t>(colour));
}

} // namespace

// ---- messages

std::vector<uint8_t> MakeHWSysExV1(MidiActionType kind, uint32_t item, uint32_t value)
{
    // Anything but set_led gets 0x02, and RunAction asks for set_value and set_led alone. Item and
    // value are cut to 7 bits because a data byte of 0x80 or more can't stand inside a SysEx.
    const uint8_t k = kind == MidiActionType::kSetLed ? 0x08 : 0x02;
    return {0xF0, kHardwareManufacturerId[0], kHardwareManufacturerId[1], kHardwareManufacturerId[2], 0x02, k, 0x03,
        static_cast<uint8_t>(item & 0x7F), static_cast<uint8_t>(value & 0x7F), 0xF7};
}

// The masks keep 8 bits, so the 7-bit limit of SysEx data rests on the callers: ReadItemId and the
// onvalue check refuse numbers above 127, and the handlers scale to at most 127. Command 0x10,
// item 5 and value 127 end the message with 10 05 7f f7.
std::vector<uint8_t> MakeHWSysExV2(uint8_t command, uint32_t item, uint32_t value)
{
    return {0xF0, kHardwareManufacturerId[0], kHardwareManufacturerId[1], kHardwareManufacturerId[2], 0x7F, 0x42, 0x02,
        0x00, command, static_cast<uint8_t>(item & 0xFF), static_cast<uint8_t>(value & 0xFF), 0xF7};
}

// Puts one '?' for a well-formed UTF-8 character beyond ASCII, so the 16-column limits count
// characters and not bytes: c3 a9 becomes a single '?'. Newlines and NUL bytes pass unchanged;
// RunAction splits the text at the newline afterwards.
std::string DisplayAscii(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The lead byte gives the length. Stray continuation bytes and values that can't start a
        // sequence (c0, c1, f5 and above) count as one byte, so i still moves on.
        size_t length = b >= 0xC2 && b <= 0xDF ? 2 : (b >= 0xE0 && b <= 0xEF ? 3 : (b >= 0xF0 && b <= 0xF4 ? 4 : 1));
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                length = 1; // a broken sequence: its first byte stands alone
                break;
            }
        }
        out += '?';
        i += length;
    }
    return out;
}

std::vector<uint8_t> MakeHWDisplaySysEx(const std::string& line1, const std::string& line2)
{
    std::vector<uint8_t> m = {
        0xF0, kHardwareManufacturerId[0], kHardwareManufacturerId[1], kHardwareManufacturerId[2], 0x7F, 0x42, 0x04, 0x00, 0x60};
    const std::string* lines[2] = {&line1, &line2};
    for (uint8_t n = 0; n < 2; ++n) {
        m.push_back(static_cast<uint8_t>(n + 1));
        const std::string ascii = DisplayAscii(*lines[n]);
        for (size_t i = 0; i < ascii.size() && i < kDisplayLine; ++i) {
            const auto c = static_cast<uint8_t>(ascii[i] & 0x7F);
            if (c == 0) break;
            m.push_back(c);
        }
        m.push_back(0x00);
    }
    m.push_back(0xF7);
    return m;
}

// ---- the manager

OutputMidiManager::OutputMidiManager(IParamManager* params, std::unique_ptr<IMidiOutputDevices> devices)
    : params_(params), devices_(std::move(devices)), clock_([] {
          return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
              std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
      })
{
}

// Releases the output explicitly, before the members are destroyed, so devices_, which opened it,
// still exists.
OutputMidiManager::~OutputMidiManager() { output_.reset(); }

// Unknown names give emptyDefinition_, which spares callers a check. The reference is writable
// because OnParamChanged stores times in the actions; it holds until controllers_ changes.
MidiControllerDefinition& OutputMidiManager::Current()
{
    const size_t i = FindController(currentName_);
    return i < controllers_.size() ? controllers_[i] : emptyDefinition_;
}

void OutputMidiManager::Pause() const
{
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
}

// The rapidxml nodes point into the parsed text, so document and text have to live until
// LoadMIDIControllers is done; the definitions it keeps hold their own strings.
bool OutputMidiManager::LoadMIDIControllersFromFile(const std::string& path, const NameResolver& resolver)
{
    xml_tools::Document document;
    std::string text;
    const xml_tools::Node* root = nullptr;
    try {
        if (xml_tools::ReadTextFile(path, document, text, false)) root = document.first_node(xml_tools::kRootNodeName);
    } catch (const rapidxml::parse_error& e) {
        CLog::Log("midi", CLog::eError, "Error when parsing xml file: ", e.what());
        // Loading a null root empties the old controllers and closes the output, so a file that
        // can't be parsed leaves the same state as one that can't be opened, before the exception
        // goes on.
        LoadMIDIControllers(nullptr, path, resolver);
        throw;
    }
    return LoadMIDIControllers(root, path, resolver);
}

bool OutputMidiManager::LoadMIDIControllers(
    const xml_tools::Node* root, const std::string& path, const NameResolver& resolver)
{
    // The old state goes first, so a failure further down doesn't bring it back: an exception
    // while parsing leaves the controllers read so far, with no current name and no open output.
    // The listened ids are not touched here; AddParamListeners replaces them.
    controllers_.clear();
    output_.reset();
    currentName_.clear();
    if (!root) {
        CLog::Log("midi", CLog::eError, " Error on opening XML file : ", path);
        return false;
    }
    if (!root->first_node("controller")) {
        CLog::Log("midi", CLog::eInfo, path, ": no output midi config.");
        return false;
    }
    const xml_tools::Node* defaultNode = root->first_node("defaultcontroller");
    if (!defaultNode) xml_tools::ThrowMissingNode(__FILE__, __LINE__, "defaultcontroller");
    const std::string defaultName = xml_tools::GetRequiredAttributeString(defaultNode, "name");
    for (xml_tools::ChildIterator it(root, "controller"), end; it != end; ++it) {
        MidiControllerDefinition definition;
        definition.name = xml_tools::GetRequiredAttributeString(it.get(), "name");
        xml_tools::RequireAttribute(it.get()->first_attribute("midiname"), __FILE__, __LINE__, "midiname");
        definition.midiNames = AttributeValues(it.get(), "midiname");
        definition.inputNames = AttributeValues(it.get(), "inputname");
        if (definition.inputNames.empty()) definition.inputNames = definition.midiNames;
        if (definition.inputNames.size() != definition.midiNames.size())
            FailAction(path + ": " + definition.name +
                    " : there must be as much midi input names as output names.(or don't give any input name to use "
                    "the same as output).",
                __LINE__);
        if (const xml_tools::Attribute* open = it.get()->first_attribute("openoutput"))
            definition.openOutput = xml_tools::GetAttributeBool(open, "controller");
        // Stored before its actions are parsed, since ParseActions fills the stored element and
        // takes its name for error texts; no controller is added meanwhile, which could move it.
        controllers_.push_back(std::move(definition));
        ParseActions(it.get(), controllers_.back(), resolver);
    }
    // A default the file names but doesn't define gets an entry that opens no output, so it can be
    // selected while nothing is sent.
    if (FindController(defaultName) == controllers_.size()) {
        MidiControllerDefinition stand;
        stand.name = defaultName;
        stand.openOutput = false;
        controllers_.push_back(std::move(stand));
    }
    SelectController(controllers_[FindController(defaultName)], -1);
    return true;
}

// Gives the names in the order LoadMIDIControllers would store them, an undefined default last.
// Actions, MIDI names and parameter names aren't looked at, so it needs no resolver and accepts
// files whose actions would fail to load.
std::vector<std::string> OutputMidiManager::ParseControllerNames(const std::string& path)
{
    xml_tools::Document document;
    std::string text;
    const xml_tools::Node* root = nullptr;
    if (xml_tools::ReadTextFile(path, document, text, false)) root = document.first_node(xml_tools::kRootNodeName);
    if (!root) {
        CLog::Log("midi", CLog::eError, " Error on opening XML file : ", path);
        return {};
    }
    if (!root->first_node("controller")) {
        CLog::Log("midi", CLog::eInfo, path, ": no MIDI controller.");
        return {};
    }
    const xml_tools::Node* defaultNode = root->first_node("defaultcontroller");
    if (!defaultNode) xml_tools::ThrowMissingNode(__FILE__, __LINE__, "defaultcontroller");
    const std::string defaultName = xml_tools::GetRequiredAttributeString(defaultNode, "name");
    std::vector<std::string> names;
    for (xml_tools::ChildIterator it(root, "controller"), end; it != end; ++it)
        names.push_back(xml_tools::GetRequiredAttributeString(it.get(), "name"));
    if (std::find(names.begin(), names.end(), defaultName) == names.end()) names.push_back(defaultName);
    return names;
}

std::vector<std::string> OutputMidiManager::ControllerItemNames(const std::string& path)
{
    if (path.empty()) return {};
    try {
        return ParseControllerNames(path);
    } catch (const std::exception& e) {
        CLog::Log("midi", CLog::eError, path, ": no hardware controller names: ", e.what());
        return {};
    }
}

std::string OutputMidiManager::DefinitionFileIn(const std::string& folder)
{
    for (const char* name : {"/controllers/controllers.prefmidi.xml", "/controllers/controllers-common.prefmidi.xml"}) {
        const std::string path = folder + name;
        if (std::ifstream(path, std::ios::binary).is_open()) return path;
    }
    return {};
}

bool OutputMidiManager::CurrentDisplaysValues() const
{
    const size_t i = FindController(currentName_);
    return i < controllers_.size() && (controllers_[i].flags & MidiControllerDefinition::kDisplayValues) != 0;
}

// Listens to the parameters of every controller, not just the current one, so a later
// SelectController needs no new registration. The set merges ids: a parameter used by three
// actions gets one listener, where three would run its actions three times per change.
void OutputMidiManager::AddParamListeners()
{
    RemoveParamListeners();
    std::set<uint32_t> ids;
    for (const MidiControllerDefinition& definition : controllers_)
        for (const MidiControllerAction& action : definition.paramActions)
            if (action.paramId != -1) ids.insert(static_cast<uint32_t>(action.paramId)); // internal ids read negative
    for (uint32_t id : ids) {
        try {
            if (BaseParameter* p = params_ ? params_->GetParamInterface(id) : nullptr) {
                p->AddListener(this);
                listened_.push_back(id);
            }
        } catch (const std::out_of_range&) {
            CLog::Log("midi", CLog::eError, "OutputMidiManager: no parameter ", id, " to listen to");
        }
    }
}

void OutputMidiManager::RemoveParamListeners()
{
    // listened_ holds just the ids that were found through params_, so params_ isn't null inside
    // the loop; ids gone since then are passed over.
    for (uint32_t id : listened_) {
        try {
            if (BaseParameter* p = params_->GetParamInterface(id)) p->RemoveListener(this);
        } catch (const std::out_of_range&) {
        }
    }
    listened_.clear();
}

// File order decides between several connected controllers, not the order of the devices. The
// result is a name to select; nothing is opened here.
std::string OutputMidiManager::DetectConnectedController()
{
    const std::vector<std::string> names = devices_ ? devices_->Names() : std::vector<std::string>{};
    for (const MidiControllerDefinition& definition : controllers_)
        for (const std::string& midiName : definition.midiNames)
            if (std::find(names.begin(), names.end(), midiName) != names.end()) return definition.name;
    return {};
}

size_t OutputMidiManager::FindController(const std::string& name) const
{
    for (size_t i = 0; i < controllers_.size(); ++i)
        if (controllers_[i].name == name) return i;
    return controllers_.size();
}

// Makes the controller current even when no output can be opened. A negative index takes its first
// connected MIDI name, another index that name alone; an index past the list counts as not
// connected. Init actions run once the output is open.
void OutputMidiManager::SelectController(MidiControllerDefinition& definition, int32_t midiNameIndex)
{
    // The name is set before the init actions run, since send_current_values looks up its
    // parameters through Current. The old output is released before another is opened.
    currentName_ = definition.name;
    output_.reset();
    if (!definition.openOutput || definition.midiNames.empty() || !devices_) return;
    const std::vector<std::string> names = devices_->Names();
    auto position = [&names](const std::string& wanted) {
        return static_cast<size_t>(std::find(names.begin(), names.end(), wanted) - names.begin());
    };
    size_t device = names.size();
    int32_t chosen = -1;
    if (midiNameIndex < 0) {
        // position gives names.size() for a missing device, which keeps the search going. With
        // MIDI names A, B and devices X, B, looking for A gives 2 and for B gives 1, so device and
        // chosen both end as 1.
        for (size_t k = 0; k < definition.midiNames.size() && device == names.size(); ++k) {
            device = position(definition.midiNames[k]);
            chosen = static_cast<int32_t>(k);
        }
    } else if (static_cast<size_t>(midiNameIndex) < definition.midiNames.size()) {
        device = position(definition.midiNames[static_cast<size_t>(midiNameIndex)]);
        chosen = midiNameIndex;
    }
    if (device == names.size()) {
        if (missingReported_.insert(definition.name).second)
            CLog::Log("midi", CLog::eNotice, "No MIDI output of the hardware controller ", definition.name,
                " is connected: nothing is sent to it.");
        return;
    }
    definition.selectedMidiName = chosen;
    output_ = devices_->Open(device);
    if (output_) SendInitActions(definition);
}

void OutputMidiManager::SelectController(const std::string& name)
{
    const size_t i = FindController(name);
    SelectController(i < controllers_.size() ? controllers_[i] : emptyDefinition_, -1);
}

// Names the MIDI output chosen last, or the first in the definition when none was chosen, whether
// or not it is open; CurrentMidiOutputName gives a name just while an output is open.
std::string OutputMidiManager::GetCurrentMidiOutputName() const
{
    const size_t i = FindController(currentName_);
    const MidiControllerDefinition& d = i < controllers_.size() ? controllers_[i] : emptyDefinition_;
    if (d.selectedMidiName >= 0 && static_cast<size_t>(d.selectedMidiName) < d.midiNames.size())
        return d.midiNames[static_cast<size_t>(d.selectedMidiName)];
    return d.midiNames.empty() ? std::string() : d.midiNames.front();
}

std::string OutputMidiManager::CurrentMidiOutputName() { return output_ ? GetCurrentMidiOutputName() : std::string(); }

// True when a selection was made, false both for an unknown device and for the pair already
// current, whose init actions are thus not sent again. Where two controllers list the device, the
// first in the file is taken.
bool OutputMidiManager::SelectControllerByMidiName(const std::string& device)
{
    for (MidiControllerDefinition& definition : controllers_) {
        const auto it = std::find(definition.midiNames.begin(), definition.midiNames.end(), device);
        if (it == definition.midiNames.end()) continue;
        const auto index = static_cast<int32_t>(it - definition.midiNames.begin());
        if (currentName_ == definition.name && definition.selectedMidiName == index) return false;
        SelectController(definition, index);
        return true;
    }
    return false;
}

void OutputMidiManager::OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin)
{
    constexpr uint32_t kFromHost = 0, kFromMidiController = 5, kTakeoverPosition = 6;
    if (origin == kFromHost || origin == kTakeoverPosition || !output_ || !value) return;
    const ParamValue copy = *value;
    for (MidiControllerAction& action : Current().paramActions) {
        // Ids above the int32 range are stored as negative numbers, so the incoming id gets the
        // same cast before comparing.
        if (action.paramId != static_cast<int32_t>(id)) continue;
        const int64_t now = clock_();
        if (origin == kFromMidiController) {
            if (action.ccMode == 0) {
                action.lastCcChangeTime = now; // the hardware shows its own movement
                continue;
            }
        } else if (action.ccMode == 2) {
            continue;
        }
        // A change from elsewhere that follows a controller movement within kCcEchoBlockNs is
        // taken as its echo and dropped, not delayed. Just mode 0 sets the time, so movements in
        // modes 1 and 2 start no block.
        if (now - action.lastCcChangeTime <= kCcEchoBlockNs) continue;
        RunAction(action, copy);
        Pause();
    }
}

// Sends one action for a value; the origin and echo rules belong to OnParamChanged and don't apply
// here. Parsed actions already meet the version and type checks, which guard the table index and
// the switch against others.
void OutputMidiManager::RunAction(MidiControllerAction& action, const ParamValue& value)
{
    if (!output_) return;
    if (action.version != 1 && action.version != 2) {
        CLog::Log("midi", CLog::eError, "OutputMidiManager: Unknown protocol version '", action.version, "'");
        return;
    }
    const auto type = static_cast<uint64_t>(action.type);
    if (type >= std::size(kTypeTexts)) {
        CLog::Log("midi", CLog::eError, "OutputMidiManager: Unknown action");
        return;
    }
    // Handled before the Supported check, which refuses this type. SendCurrentValues runs just
    // set_value and set_led actions, so the calls can't go round in a circle.
    if (action.type == MidiActionType::kSendCurrentValues) {
        SendCurrentValues();
        return;
    }
    if (!Supported(action.type, action.version)) {
        CLog::Log("midi", CLog::eError, "OutputMidiManager: No action ", kTypeTexts[type], " for protocol version ",
            action.version);
        return;
    }
    const float x = FloatOf(value);
    const bool v1 = action.version == 1;
    switch (action.type) {
    case MidiActionType::kSetValue:
        SetValue(action, x, [&](uint32_t item, uint32_t v) {
            SendMidiMessage(v1 ? MakeHWSysExV1(MidiActionType::kSetValue, item, v) : MakeHWSysExV2(0x00, item, v));
        });
        break;
    case MidiActionType::kSetLed:
        SetLed(action, x, [&](uint32_t item, uint32_t v) {
            SendMidiMessage(v1 ? MakeHWSysExV1(MidiActionType::kSetLed, item, v) : MakeHWSysExV2(0x10, item, v));
        });
        break;
    case MidiActionType::kSetLedColor:
        SetLedColor(action, x, [&](uint32_t item, uint32_t v) { SendMidiMessage(MakeHWSysExV2(0x11, item, v)); });
        break;
    case MidiActionType::kLcd: {
        const void* bytes = nullptr;
        uint64_t size = 0;
        if (value.IsData()) value.GetData(bytes, size);
        const std::string raw = bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)) : "";
        CLog::Log("midi", CLog::eDebug, "DisplayString: value ", raw);
        if (value.IsFloat() || raw.empty()) return;
        const std::string text = DisplayAscii(raw);
        size_t cut = std::min(text.find('\n'), std::min(text.size(), kDisplayLine));
        const std::string line1 = text.substr(0, cut);
        if (cut < text.size() && text[cut] == '\n') ++cut;
        const size_t next = text.find('\n', cut);
        std::string line2 = text.substr(cut, std::min(next == std::string::npos ? text.size() : next, cut + kDisplayLine) - cut);
        line2.resize(kDisplayLine, ' ');
        if ((line1.empty() || line1[0] == '\0') && line2[0] == '\0') return;
        SendMidiMessage(MakeHWDisplaySysEx(line1, line2));
        break;
    }
    default:
        break;
    }
}

// Init actions have no parameter, so they run with 1.0: set_led sends its on level, set_value its
// onvalue or 127, and an item list in either picks its last item. This loop itself makes no pause.
void OutputMidiManager::SendInitActions(MidiControllerDefinition& definition)
{
    const ParamValue one(1.0f);
    for (MidiControllerAction& action : definition.initActions) RunAction(action, one);
}

// Brings the hardware up to date with the parameters, for example as an init action once the
// output is open. It calls RunAction directly, so ccMode and the echo block don't hold a value
// back. lcd and set_led_color actions are left out.
void OutputMidiManager::SendCurrentValues()
{
    for (MidiControllerAction& action : Current().paramActions) {
        if (action.type != MidiActionType::kSetValue && action.type != MidiActionType::kSetLed) continue;
        try {
            BaseParameter* p = params_ ? params_->GetParamInterface(static_cast<uint32_t>(action.paramId)) : nullptr;
            const ParamValue* value = p ? p->GetValue() : nullptr;
            if (!value) continue;
            RunAction(action, *value);
            Pause();
        } catch (const std::out_of_range&) {
        }
    }
}

void OutputMidiManager::SendMidiMessage(const std::vector<uint8_t>& message)
{
    CLog::Log("midi", CLog::eDebug, MidiMessageToHexString(message.data(), message.size()));
    if (output_) output_->Send(message.data(), message.size());
}

} // namespace WrapperLib
} // namespace Norvak
