/*
 * Holds the tables that map a MIDI controller and channel to a parameter, in two lists of named
 * configurations: the user's (0) and the hardware's (1). One configuration of each list is
 * current, and a lookup asks the user's first and the hardware's after it. The lists are filled
 * and written as XML by LoadMIDIConfigs and SaveMIDIConfigs, while the entry methods edit the
 * user's current table. A separate array keeps one takeover state per slot; it is shared by all
 * configurations, so selecting another one through MakeCurrent clears it.
 */
#include "midi/MidiConfigManager.h"

#include "Log.h"
#include "NumberText.h"
#include "PathTools.h"
#include "platform/Platform.h"
#include "xml_tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <iterator>
#include <stdexcept>

namespace Norvak {
namespace WrapperLib {

// Each list starts with one configuration, because GetCurrentMidiConfig indexes the list without
// checking that it holds any.
MidiConfigManager::MidiConfigManager() : takeover_(kMidiCcCount * kMidiChannelCount)
{
    lists_[0].emplace_back();
    lists_[0].back().name = "Default"; // the user's built-in configuration
    lists_[1].emplace_back();
}

MidiAssignmentConfig& MidiConfigManager::GetCurrentMidiConfig(int32_t list)
{
    // Every value but 1 means the user's list. The reference returned points into that list, so
    // don't keep it across calls that add or delete configurations.
    const size_t l = list == 1 ? 1 : 0;
    return lists_[l][current_[l]];
}

// Works on the hardware list. An unknown name is no error: an empty configuration is added under
// it and becomes current.
void MidiConfigManager::SetCurrentMidiConfig(const std::string& name)
{
    for (size_t i = 0; i < lists_[1].size(); ++i) {
        if (lists_[1][i].name == name) {
            current_[1] = i;
            return;
        }
    }
    lists_[1].emplace_back();
    lists_[1].back().name = name;
    current_[1] = lists_[1].size() - 1;
}

std::string MidiConfigManager::UserConfigName() const
{
    return lists_[0][current_[0]].name;
}

bool MidiConfigManager::SelectUserConfig(const std::string& name)
{
    // An unknown name leaves the selection as it was.
    if (!HasUserConfig(name)) return false;
    MakeCurrent(0, name);
    return true;
}

void MidiConfigManager::UseUserConfig(MidiAssignmentConfig config)
{
    // The name is copied first, because the configuration is moved away before MakeCurrent needs
    // it.
    const std::string name = config.name;
    StoreConfig(0, std::move(config));
    MakeCurrent(0, name);
}

bool MidiConfigManager::HasUserConfig(const std::string& name) const
{
    return std::any_of(lists_[0].begin(), lists_[0].end(),
        [&name](const MidiAssignmentConfig& c) { return c.name == name; });
}

void MidiConfigManager::DeleteUserConfig(const std::string& name)
{
    auto& list = lists_[0];
    const auto at = std::find_if(list.begin(), list.end(), [&name](const MidiAssignmentConfig& c) { return c.name == name; });
    if (at == list.end()) return;
    const size_t removed = static_cast<size_t>(at - list.begin());
    const bool wasCurrent = removed == current_[0];
    list.erase(at);
    // The list must not become empty, since the current index has to point at something.
    if (list.empty()) {
        list.emplace_back();
        list.back().name = "Empty";
    }
    // Keeps the same configuration selected when an earlier one goes: with 2 current and 0
    // removed, the index becomes 1. When the current one goes, its successor moves into its place;
    // if it was the last of three, the index 2 is cut to 1.
    if (removed < current_[0]) --current_[0];
    current_[0] = std::min(current_[0], list.size() - 1);
    // The takeover states followed the deleted table's assignments and mean nothing for the one
    // now current. Deleting another configuration leaves them alone.
    if (wasCurrent) std::fill(takeover_.begin(), takeover_.end(), MidiTakeoverState{});
}

void MidiConfigManager::SaveUserConfigAs(const std::string& name)
{
    MidiAssignmentConfig copy = GetCurrentMidiConfig(0);
    // The cut name is also the one looked up below; the full name would not be found after a cut.
    // A configuration already stored under it is replaced by the copy.
    copy.name = name.substr(0, kMaxConfigNameLength);
    const std::string stored = copy.name;
    StoreConfig(0, std::move(copy));
    MakeCurrent(0, stored);
}

std::string ScratchFolderFor(const std::string& productName)
{
    const std::string userData = plat::GetKnownFolder(plat::KnownFolder::UserData);
    // Empty when either part is missing, so that no path is built from the file system's root or
    // without a product.
    return userData.empty() || productName.empty() ? std::string() : userData + "/Norvak/" + productName + "/tmp";
}

std::string UserMidiPrefsToRead(const std::string& resourcesFolder, const std::string& userFolder)
{
    // The user's folder is tried first and used as given, while the resources folder is searched
    // in its tmp subfolder. An empty folder is passed over, and the result is empty when neither
    // holds the file.
    for (const std::string& folder : {userFolder, resourcesFolder.empty() ? std::string() : resourcesFolder + "/tmp"})
        if (!folder.empty() && IsRegularFile(folder + "/" + kMidiPrefsFileName))
            return folder + "/" + kMidiPrefsFileName;
    return {};
}

std::vector<std::string> MidiConfigManager::MidiConfigNames(int32_t list) const
{
    std::vector<std::string> names;
    // The names come in list order, and as above every list number but 1 means the user's.
    for (const MidiAssignmentConfig& config : lists_[list == 1 ? 1 : 0]) names.push_back(config.name);
    return names;
}

// Keeps the names in a list unique as it stores: a known name is replaced in place, so positions
// and the current index stay valid, and a new one goes to the end.
void MidiConfigManager::StoreConfig(size_t list, MidiAssignmentConfig config)
{
    for (MidiAssignmentConfig& known : lists_[list]) {
        if (known.name == config.name) {
            known = std::move(config);
            return;
        }
    }
    lists_[list].push_back(std::move(config));
}

void MidiConfigManager::MakeCurrent(size_t list, const std::string& name)
{
    for (size_t i = 0; i < lists_[list].size(); ++i) {
        if (lists_[list][i].name != name) continue;
        // Selecting the configuration that is already current keeps the takeover states, so a
        // control that is being moved is not interrupted. A name that is not found changes
        // nothing.
        if (current_[list] != i) std::fill(takeover_.begin(), takeover_.end(), MidiTakeoverState{});
        current_[list] = i;
        return;
    }
}

namespace {

// A word's position is the number stored in an entry's takeover field, so the order must not
// change. The search in LoadMIDIConfigs counts to 5 on its own and has to follow when a word is
// added.
constexpr const char* kTakeoverWords[] = {"none", "hook", "scale", "legacy_relative", "global"};
constexpr size_t kMaxConfigName = 127;

const char* AttributeText(const xml_tools::Node* node, const char* name)
{
    // Null tells a missing attribute from one that is present but empty.
    const xml_tools::Attribute* a = node->first_attribute(name);
    return a ? a->value() : nullptr;
}

// The attribute's number, read whatever the process's locale; `absent` when the
// attribute is missing or holds no number.
template <class T>
T NumberAttribute(const xml_tools::Node* node, const char* name, T absent)
{
    const char* text = AttributeText(node, name);
    T value = absent;
    if (text) ParseLeadingNumber(text, value);
    return value;
}

// round(value × 127), halves away from zero, with the value held to [0, 1] first
// (not a number reads as 0).
uint8_t RangeByte(double value)
{
    // Written as a negation because every comparison with not-a-number is false, so that value
    // ends here too.
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 127;
    // 0.5 × 127 is 63.5 and becomes 64.
    return static_cast<uint8_t>(std::lround(value * 127.0));
}

// `byte` / 127 with six decimals, whatever the process's locale.
std::string RangeText(uint8_t byte)
{
    // Six decimals are enough to get the same byte back: 64 is written as 0.503937, and 0.503937 ×
    // 127 is 63.99999…, which RangeByte rounds to 64.
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, static_cast<double>(byte) * (1.0 / 127.0), std::chars_format::fixed, 6);
    return std::string(text, error == std::errc() ? end : text);
}

} // namespace

// Configurations are stored one by one as they are read, so a false result does not undo those
// that came before the error. The resolver turns parameter names into ids and may be empty when
// the file uses ids only.
bool MidiConfigManager::LoadMIDIConfigs(const std::string& path, bool toHardwareList, const NameResolver& resolver)
{
    const size_t target = toHardwareList ? 1 : 0;
    try {
        xml_tools::Document document;
        std::string text;
        const xml_tools::Node* root = nullptr;
        if (xml_tools::ReadTextFile(path, document, text, false)) root = document.first_node(xml_tools::kRootNodeName);
        if (!root) {
            CLog::Log("midi", CLog::eError, " Error on opening XML file : filename_plug_prefmidi = ", path);
            return false;
        }
        for (xml_tools::ChildIterator it(root, "midiconfig"), end; it != end; ++it) {
            const char* name = AttributeText(it.get(), "name");
            if (!name) return false;
            MidiAssignmentConfig config;
            // Cut before storing, so two names that differ only after the 127th character are the
            // same configuration, and the later one replaces the earlier.
            config.name = std::string(name).substr(0, kMaxConfigName);
            for (xml_tools::ChildIterator a(it.get(), "assignment"), none; a != none; ++a) {
                const bool hasId = AttributeText(a.get(), "paramid") != nullptr;
                const char* paramName = AttributeText(a.get(), "param");
                if (hasId && paramName) {
                    CLog::Log("midi", CLog::eError, " Can't have both 'param' and 'paramid' attributes.");
                    return false;
                }
                // Calling an empty resolver would throw, so a name without one is refused here
                // with a clearer message.
                if (paramName && !resolver) {
                    CLog::Log(
                        "midi", CLog::eError, "Can't use a param name in that context. Please use paramid instead.");
                    return false;
                }
                int32_t takeover = 0;
                if (const char* word = AttributeText(a.get(), "takeover")) {
                    // Without the attribute the mode stays 0, "none". A word that is present
                    // starts from -1, so one that matches nothing is noticed and ends the load.
                    takeover = -1;
                    for (int32_t m = 0; m < 5; ++m)
                        if (std::string_view(word) == kTakeoverWords[m]) takeover = m;
                    if (takeover < 0) {
                        CLog::Log("midi", CLog::eError, " Unknown takeover mode : ", word);
                        return false;
                    }
                }
                const int32_t controller = NumberAttribute<int32_t>(a.get(), "controller", -1);
                const int32_t channel = NumberAttribute<int32_t>(a.get(), "channel", -1);
                // A slot outside the table costs only this assignment, unlike the errors above,
                // which give up the rest of the file.
                if (!InRange(controller, channel)) {
                    CLog::Log("midi", CLog::eWarning, "MIDI assignment out of range skipped: controller ", controller,
                        " channel ", channel, " in ", path);
                    continue;
                }
                const double minimum = NumberAttribute<double>(a.get(), "min", 0.0);
                const double maximum = NumberAttribute<double>(a.get(), "max", 1.0);
                MidiAssignment& e = config.entries[EntryIndex(controller, channel)];
                // A released slot keeps nothing else from the file: its parameter, range and mode
                // are dropped, though the checks above still apply to them.
                if (NumberAttribute<int32_t>(a.get(), "released", 0) == 1) {
                    e = MidiAssignment{};
                    e.released = 1;
                    continue;
                }
                e.assigned = 1;
                // An assignment with neither a name nor an id gets -1, which FindAssignment and
                // SaveMIDIConfigs treat as no parameter.
                e.paramId = paramName ? resolver(paramName) : NumberAttribute<int32_t>(a.get(), "paramid", -1);
                e.relative = NumberAttribute<int32_t>(a.get(), "isrelative", 0) == 1 ? 1 : 0;
                // Missing limits were read as 0.0 and 1.0, which give the full range of 0 to 127.
                e.minimum = RangeByte(minimum);
                e.maximum = RangeByte(maximum);
                e.takeover = takeover;
            }
            StoreConfig(target, std::move(config));
        }
        const xml_tools::Node* current = root->first_node("defaultmidiconfig");
        if (!current) xml_tools::ThrowMissingNode(__FILE__, __LINE__, "defaultmidiconfig");
        // Configurations are stored under their cut names: so is the current one looked up.
        std::string currentName = xml_tools::GetRequiredAttributeString(current, "name").substr(0, kMaxConfigName);
        bool hasEmpty = false;
        for (const MidiAssignmentConfig& config : lists_[0]) hasEmpty = hasEmpty || config.name == "Empty";
        if (!hasEmpty) {
            MidiAssignmentConfig empty;
            empty.name = "Empty";
            StoreConfig(target, std::move(empty));
            if (currentName.empty()) currentName = "Empty";
        }
        // A default name that no configuration in the list carries leaves the selection alone, and
        // the load still succeeds.
        MakeCurrent(target, currentName);
        return true;
    } catch (const std::exception& e) {
        CLog::Log("description", CLog::eError, "[XML] Error on parse midi config file ", path, " : ", e.what());
    } catch (...) {
        CLog::Log("description", CLog::eError, "[XML] Error on parse midi config file ", path);
    }
    return false;
}

// Writes the user's list only. An empty `name` writes every configuration, any other just the one
// so named, but the default entry names the current configuration in both cases.
bool MidiConfigManager::SaveMIDIConfigs(const std::string& path, const std::string& name) const
{
    try {
        xml_tools::Document document;
        xml_tools::Node* root = xml_tools::CreateDocument(&document);
        if (!root) {
            CLog::Log("midi", CLog::eError, " Error on opening XML document.");
            return false;
        }
        xml_tools::Node* current = xml_tools::CreateNode(&document, "defaultmidiconfig", root);
        xml_tools::CreateAttribute(&document, current, "name", lists_[0][current_[0]].name);
        for (const MidiAssignmentConfig& config : lists_[0]) {
            if (!name.empty() && config.name != name) continue;
            xml_tools::Node* node = xml_tools::CreateNode(&document, "midiconfig", root);
            xml_tools::CreateAttribute(&document, node, "name", config.name);
            for (int32_t i = 0; i < static_cast<int32_t>(config.entries.size()); ++i) {
                const MidiAssignment& e = config.entries[static_cast<size_t>(i)];
                // Released and assigned to no parameter drives nothing, as released alone
                // does (FindAssignment): it is written as released.
                const bool released = e.released && (!e.assigned || e.paramId == -1);
                // A slot with neither an assignment nor a release is left out; the reader starts
                // from an empty table, so it comes back the same.
                if (!released && (!e.assigned || e.paramId == -1)) continue;
                xml_tools::Node* a = xml_tools::CreateNode(&document, "assignment", node);
                // Slots run through the controllers of one channel before the next: slot
                // kMidiCcCount + 7 is controller 7 of channel 1.
                xml_tools::CreateAttribute(&document, a, "controller", std::to_string(i % kMidiCcCount));
                xml_tools::CreateAttribute(&document, a, "channel", std::to_string(i / kMidiCcCount));
                if (released) {
                    xml_tools::CreateAttribute(&document, a, "released", "1");
                    continue;
                }
                xml_tools::CreateAttribute(&document, a, "paramid", std::to_string(e.paramId));
                xml_tools::CreateAttribute(&document, a, "min", RangeText(e.minimum));
                xml_tools::CreateAttribute(&document, a, "max", RangeText(e.maximum));
                xml_tools::CreateAttribute(&document, a, "isrelative", e.relative == 1 ? "1" : "0");
                // Mode 0 is left out because the reader takes a missing attribute as 0. The upper
                // bound keeps a stray number from reading past the words; mode 2 is written as
                // "scale".
                if (e.takeover > 0 && e.takeover < static_cast<int32_t>(std::size(kTakeoverWords)))
                    xml_tools::CreateAttribute(&document, a, "takeover", kTakeoverWords[e.takeover]);
            }
        }
        if (!xml_tools::SaveDocument(path, &document)) {
            CLog::Log("midi", CLog::eError, " Failed to save midi config pref on file ", path);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        CLog::Log("description", CLog::eError, "[XML] Error on write midi config file ", path, " : ", e.what());
    } catch (...) {
        CLog::Log("description", CLog::eError, "[XML] Error on write midi config file ", path);
    }
    return false;
}

bool MidiConfigManager::AssignEntry(int32_t id, int32_t controller, int32_t channel)
{
    MidiAssignmentConfig& config = GetCurrentMidiConfig(0);
    // The pair -1, -1 asks for the parameter to be unassigned instead of naming a slot.
    if (controller == -1 && channel == -1) {
        // The first slot of the parameter loses it; the slot keeps its other settings.
        for (size_t i = 0; i < config.entries.size(); ++i) {
            if (!config.entries[i].assigned || config.entries[i].paramId != id) continue;
            config.entries[i].assigned = 0;
            // Marks the slot as freed by the user, which stops FindAssignment from falling through
            // to the hardware's assignment for it.
            config.entries[i].released = 1;
            takeover_[i].Reset();
            return true;
        }
        return false;
    }
    if (!InRange(controller, channel)) return false;
    MidiAssignment& e = config.entries[EntryIndex(controller, channel)];
    // Read before the entry is cleared: a slot with mode 2 keeps 2, and one with mode 0 takes the
    // general takeoverMode_.
    const int32_t takeover = e.takeover != 0 ? e.takeover : takeoverMode_;
    // Clears the release mark, the range and the relative flag of the earlier assignment, so
    // SetRelativeEntry and SetRangeEntry have to be called after this method. Other slots that
    // drive the same parameter keep it.
    e = MidiAssignment{};
    e.assigned = 1;
    e.paramId = id;
    e.takeover = takeover;
    // The state tracked the control against the parameter assigned before.
    takeover_[EntryIndex(controller, channel)].Reset();
    return true;
}

void MidiConfigManager::SetRelativeEntry(bool relative, int32_t controller, int32_t channel)
{
    // The flag is stored even when the slot has no assignment yet, but a later AssignEntry clears
    // it.
    if (InRange(controller, channel))
        GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)].relative = relative ? 1 : 0;
}

void MidiConfigManager::SetRangeEntry(uint8_t minimum, uint8_t maximum, int32_t controller, int32_t channel)
{
    if (!InRange(controller, channel)) return;
    MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
    // Each limit is held to the 7-bit range, so 200 becomes 127. Their order is not checked: a
    // minimum above the maximum is stored as given.
    e.minimum = minimum > 127 ? 127 : minimum;
    e.maximum = maximum > 127 ? 127 : maximum;
}

void MidiConfigManager::SetTakeoverEntry(int32_t mode, int32_t controller, int32_t channel)
{
    // A mode outside 0 to kGlobal is ignored and the entry keeps the one it had.
    if (!InRange(controller, channel) || mode < 0 || mode > static_cast<int32_t>(MidiTakeoverMode::kGlobal)) return;
    GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)].takeover = mode;
    // The state was built up under the old mode, so the control starts over under the new one.
    takeover_[EntryIndex(controller, channel)].Reset();
}

const MidiAssignment* MidiConfigManager::FindAssignment(int32_t controller, int32_t channel)
{
    if (!InRange(controller, channel)) return nullptr;
    const int32_t index = EntryIndex(controller, channel);
    for (int32_t list : {0, 1}) {
        // The user's table answers first. An assignment to a real parameter wins there; a slot
        // that is only released ends the search, even if the hardware's table assigns it; a slot
        // with neither passes on to the hardware's table. The pointer returned refers to the table
        // itself and lasts only until that is changed.
        const MidiAssignment& e = GetCurrentMidiConfig(list).entries[index];
        if (e.assigned && e.paramId != -1) return &e;
        if (e.released) return nullptr; // the user's, free
    }
    return nullptr;
}

const MidiAssignment* MidiConfigManager::ProductAssignment(int32_t id, int32_t& outController, int32_t& outChannel) const
{
    outController = outChannel = -1;
    // The product's configuration is matched by the name of the user's current one, so a
    // configuration under a name the product does not know finds nothing.
    const std::string name = UserConfigName();
    for (const MidiAssignmentConfig& config : product_) {
        if (config.name != name) continue;
        for (int32_t i = 0; i < static_cast<int32_t>(config.entries.size()); ++i) {
            const MidiAssignment& e = config.entries[static_cast<size_t>(i)];
            // The first matching slot wins, with the lowest channel and then the lowest
            // controller. Both outputs stay -1 when there is none.
            if (!e.assigned || e.paramId != id) continue;
            outController = i % kMidiCcCount;
            outChannel = i / kMidiCcCount;
            return &e;
        }
    }
    return nullptr;
}

void MidiConfigManager::GetMidiCCAssignedToParam(int32_t id, int32_t& outController, int32_t& outChannel)
{
    outController = outChannel = -1;
    const MidiAssignmentConfig& config = GetCurrentMidiConfig(0);
    for (int32_t i = 0; i < static_cast<int32_t>(config.entries.size()); ++i) {
        // Reports the same slot that AssignEntry would free for this parameter; further slots that
        // drive it are not reported.
        if (config.entries[i].assigned && config.entries[i].paramId == id) {
            outController = i % kMidiCcCount;
            outChannel = i / kMidiCcCount;
            return;
        }
    }
}

bool MidiConfigManager::ApplyTakeover(int32_t controller, int32_t channel, int32_t mode, float incoming, float& inOut)
{
    if (!InRange(controller, channel)) return false;
    // The qualifier is needed: this member hides the free function of the same name. The state
    // passed in belongs to the slot and carries over from one incoming value to the next.
    return WrapperLib::ApplyTakeover(takeover_[EntryIndex(controller, channel)], mode, incoming, inOut);
}

void MidiConfigManager::ResetTakeoverState(int32_t controller, int32_t channel)
{
    // Forgets the tracking of one slot and leaves its assignment alone; a slot outside the table
    // is ignored.
    if (InRange(controller, channel)) takeover_[EntryIndex(controller, channel)].Reset();
}

} // namespace WrapperLib
} // namespace Norvak
