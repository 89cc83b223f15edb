/*
 * Keeps two name tables, one of pointers to signals and one of callables, and joins an entry of
 * each when their signature codes agree. A connector request runs through CheckConnection, which
 * copies both entries out of the registries; Connect then picks the C++ signature from the code
 * and unwraps the two boost::any values. The resulting connection is stored in the signal's
 * registry under a key of both names and both registries, and Disconnect has to rebuild that same
 * key to find it. A request that fails is logged and answered false before the stored connections
 * change.
 */
#include "Signals.h"

#include "MethodLog.h"

#include <tuple>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// The position in this table is the code, so the order must follow the enum. A new signature also
// needs the count raised, a SignatureCode specialization and a case in Connect.
const std::string SIGNAL_SLOT_TYPE_NAMES[kSignalSlotTypeCount] = {"e_void_void", "e_void_int", "e_void_int_int",
    "e_void_int_float", "e_void_string", "e_void_string_string", "e_void_string_int", "e_void_double",
    "e_void_double_double", "e_void_double_int"};

const std::string& SignalSlotTypeName(int32_t code)
{
    // Static because the function returns a reference; codes such as -1 or 10 end up here.
    static const std::string unknown = "?";
    return code >= 0 && code < kSignalSlotTypeCount ? SIGNAL_SLOT_TYPE_NAMES[code] : unknown;
}

bool ConnectionKey::operator<(const ConnectionKey& other) const
{
    return std::tie(signals, signalName, slots, slotName) < std::tie(other.signals, other.signalName, other.slots, other.slotName);
}

bool ConnectionKey::operator==(const ConnectionKey& other) const
{
    return signals == other.signals && signalName == other.signalName && slots == other.slots && slotName == other.slotName;
}

void Slots::Register(const std::string& name, int32_t code, boost::any value)
{
    // emplace alone would keep the first entry too; the test is there so that the duplicate is
    // logged.
    if (slots.count(name)) {
        CLog::Log("internal", CLog::eWarning, "[RegisterSlot] slot is registered for the second time : ", name);
        return;
    }
    slots.emplace(name, SignalSlotEntry{name, code, std::move(value)});
}

bool Slots::GetSlot(const std::string& name, SignalSlotEntry& entry) const
{
    const auto it = slots.find(name);
    if (it == slots.end()) {
        NORVAK_METHOD_LOG("internal", CLog::eWarning, "Norvak::JuceNorvakLib::DeclarativeUI::Slots::GetSlot",
            "this slot is not registered: ", name);
        return false;
    }
    // The caller gets its own copy: for a slot that copies the std::function held in the entry.
    entry = it->second;
    return true;
}

void Signals::Register(const std::string& name, int32_t code, boost::any value)
{
    if (signals.count(name)) {
        CLog::Log("internal", CLog::eWarning, "[RegisterSignal] signal is registered for the second time : ", name);
        return;
    }
    signals.emplace(name, SignalSlotEntry{name, code, std::move(value)});
}

bool Signals::GetSignal(const std::string& name, SignalSlotEntry& entry) const
{
    const auto it = signals.find(name);
    if (it == signals.end()) {
        NORVAK_METHOD_LOG("internal", CLog::eWarning, "Norvak::JuceNorvakLib::DeclarativeUI::Signals::GetSignal",
            "this signal is not registered: ", name);
        return false;
    }
    entry = it->second;
    return true;
}

std::set<ConnectionKey> Signals::GetConnectionKeys() const
{
    std::set<ConnectionKey> keys;
    for (const auto& [key, connection] : connections)
        keys.insert(key);
    return keys;
}

bool Signals::DisconnectByKey(Signals* owner, const ConnectionKey& key)
{
    // The slot registry is used to look up the slot again, so it must still exist when this is
    // called.
    if (!key.signals || key.signals != owner || !key.slots)
        return false;
    return SignalConnector(owner, key.slots).Disconnect(key.signalName, key.slotName);
}

bool SignalConnector::CheckConnection(const std::string& signalName, const std::string& slotName,
    SignalSlotEntry& signalEntry, SignalSlotEntry& slotEntry)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::DeclarativeUI::SignalConnector::CheckConnection";
    // The entries are filled one after the other, so both are meaningful only when the method
    // returns true.
    if (!signals_ || !signals_->GetSignal(signalName, signalEntry)) {
        NORVAK_METHOD_LOG("description", CLog::eError, kMethod, "The signal ", signalName,
            " does not exist in this component");
        return false;
    }
    if (!slots_ || !slots_->GetSlot(slotName, slotEntry)) {
        NORVAK_METHOD_LOG("description", CLog::eError, kMethod, "The slot ", slotName,
            " does not exist in this component");
        return false;
    }
    // Codes must be equal, with no conversion: a void(int) signal (1) does not fit a void(double)
    // slot (7).
    if (signalEntry.type != slotEntry.type) {
        NORVAK_METHOD_LOG("description", CLog::eError, kMethod, "The signal type ",
            SignalSlotTypeName(signalEntry.type), " is not compatible with the slot type ",
            SignalSlotTypeName(slotEntry.type));
        return false;
    }
    return true;
}

template <class Signature>
bool SignalConnector::ConnectTyped(const SignalSlotEntry& signalEntry, const SignalSlotEntry& slotEntry)
{
    // The pointer form of any_cast gives null on a wrong type instead of throwing. The second test
    // refuses a registered null signal pointer.
    Signal<Signature>* const* signal = boost::any_cast<Signal<Signature>*>(&signalEntry.value);
    if (!signal || !*signal) {
        CLog::Log("internal", CLog::eError, "[SignalConnector::Connect] any_cast<boost::signals2::signal<??? *> failed ");
        return false;
    }
    // An empty std::function is refused here, since calling it during an emission would throw.
    const std::function<Signature>* held = boost::any_cast<std::function<Signature>>(&slotEntry.value);
    if (!held || !*held) {
        CLog::Log("internal", CLog::eError, "[SignalConnector::Connect] any_cast<boost::signals2::slot<??? *> failed ");
        return false;
    }
    // Checked before connecting: a second connect would run the slot twice per emission, and the
    // map would not keep the second handle.
    ConnectionKey key{slotEntry.name, slots_, signalEntry.name, signals_};
    if (signals_->connections.count(key)) {
        CLog::Log("internal", CLog::eError, "[SignalConnector::Connect] connection already exists ", signalEntry.name);
        return false;
    }
    // The signal takes its own copy of the callable; the stored handle is what Disconnect later
    // uses to cut the link.
    signals_->connections.emplace(std::move(key), (*signal)->connect(*held));
    return true;
}

bool SignalConnector::Connect(const std::string& signalName, const std::string& slotName)
{
    SignalSlotEntry signalEntry, slotEntry;
    if (!CheckConnection(signalName, slotName, signalEntry, slotEntry))
        return false;
    // Turns the run-time code into a compile-time signature; a code without a case reaches the log
    // below.
    switch (signalEntry.type) {
    case e_void_void:
        return ConnectTyped<void()>(signalEntry, slotEntry);
    case e_void_int:
        return ConnectTyped<void(int)>(signalEntry, slotEntry);
    case e_void_int_int:
        return ConnectTyped<void(int, int)>(signalEntry, slotEntry);
    case e_void_int_float:
        return ConnectTyped<void(int, float)>(signalEntry, slotEntry);
    case e_void_string:
        return ConnectTyped<void(const std::string&)>(signalEntry, slotEntry);
    case e_void_string_string:
        return ConnectTyped<void(const std::string&, const std::string&)>(signalEntry, slotEntry);
    case e_void_string_int:
        return ConnectTyped<void(const std::string&, int)>(signalEntry, slotEntry);
    case e_void_double:
        return ConnectTyped<void(double)>(signalEntry, slotEntry);
    case e_void_double_double:
        return ConnectTyped<void(double, double)>(signalEntry, slotEntry);
    case e_void_double_int:
        return ConnectTyped<void(double, int)>(signalEntry, slotEntry);
    }
    NORVAK_METHOD_LOG("description", CLog::eError, "Norvak::JuceNorvakLib::DeclarativeUI::SignalConnector::Connect",
        "This signal type does not exist");
    return false;
}

bool SignalConnector::Disconnect(const std::string& signalName, const std::string& slotName)
{
    SignalSlotEntry signalEntry, slotEntry;
    // Both names must still be registered, even though the connection itself is found by key.
    if (!CheckConnection(signalName, slotName, signalEntry, slotEntry))
        return false;
    if (signalEntry.type < 0 || signalEntry.type >= kSignalSlotTypeCount) {
        NORVAK_METHOD_LOG("description", CLog::eError,
            "Norvak::JuceNorvakLib::DeclarativeUI::SignalConnector::Disconnect", "This signal type does not exist");
        return false;
    }
    const auto it = signals_->connections.find(ConnectionKey{slotName, slots_, signalName, signals_});
    if (it == signals_->connections.end()) {
        CLog::Log("internal", CLog::eError, "[SignalConnector::Disconnect] connection does not exist ", signalName);
        return false;
    }
    // Erasing the handle would not cut the link, because a plain Signals2 connection does not
    // disconnect when destroyed.
    it->second.disconnect();
    signals_->connections.erase(it);
    return true;
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
