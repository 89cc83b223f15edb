// Named, typed signals and slots. An object that emits publishes its signal objects
// by name in a Signals registry; an object that can be triggered publishes callables
// by name in a Slots registry. A SignalConnector joins a named signal of one
// registry to a named slot of another when their signatures (SignalSlotType) agree.
//
// Signals are Boost.Signals2 signals owned by the emitting object (the registry only
// points at them); slots are std::function copies held in boost::any, owned by the
// registry. Everything runs on the message thread: an emission calls every connected
// slot at once, in the order the connections were made.
//
// No operation throws for a missing name, a mismatched signature, a duplicate or a
// missing connection: each is logged and answered false, and nothing changes.
#pragma once

#include "SignalSlotType.h"

#include <boost/any.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

template <class Signature>
using Signal = boost::signals2::signal<Signature>;

using SignalVoid = Signal<void()>;
using SignalInt = Signal<void(int)>;
using SignalIntInt = Signal<void(int, int)>;
using SignalIntFloat = Signal<void(int, float)>;
using SignalString = Signal<void(const std::string&)>;
using SignalStringString = Signal<void(const std::string&, const std::string&)>;
using SignalStringInt = Signal<void(const std::string&, int)>;
using SignalDouble = Signal<void(double)>;
using SignalDoubleDouble = Signal<void(double, double)>;
using SignalDoubleInt = Signal<void(double, int)>;

// One registered signal (value: Signal<S>*) or slot (value: std::function<S>).
struct SignalSlotEntry {
    std::string name;
    int32_t type = e_void_void;
    boost::any value;
};

class Slots;
class Signals;

// One stored connection; ordered by signal registry, signal name, slot registry,
// slot name.
struct ConnectionKey {
    std::string slotName;
    Slots* slots = nullptr;
    std::string signalName;
    Signals* signals = nullptr;

    bool operator<(const ConnectionKey& other) const;
    bool operator==(const ConnectionKey& other) const;
};

class Slots {
public:
    virtual ~Slots() = default;

    // Enters a copy of `function` under `name`; a name already taken keeps its first
    // entry (logged).
    template <class Signature>
    void RegisterSlot(const std::string& name, const std::function<Signature>& function)
    {
        Register(name, SignatureCode<Signature>::value, boost::any(function));
    }
    // Copies the entry of `name` into `entry`; false (logged) when absent.
    bool GetSlot(const std::string& name, SignalSlotEntry& entry) const;
    bool HasSlot(const std::string& name) const { return slots.count(name) != 0; }

private:
    void Register(const std::string& name, int32_t code, boost::any value);
    std::unordered_map<std::string, SignalSlotEntry> slots;
};

class Signals {
public:
    virtual ~Signals() = default;

    // Enters `signal` (not owned) under `name`; a name already taken keeps its first
    // entry (logged).
    template <class Signature>
    void RegisterSignal(const std::string& name, Signal<Signature>* signal)
    {
        Register(name, SignatureCode<Signature>::value, boost::any(signal));
    }
    bool GetSignal(const std::string& name, SignalSlotEntry& entry) const;
    bool HasSignal(const std::string& name) const { return signals.count(name) != 0; }

    // A copy of the keys of every connection made from this registry.
    std::set<ConnectionKey> GetConnectionKeys() const;
    // Disconnects the connection `key` names, when its signal registry is `owner`
    // and it has a slot registry.
    static bool DisconnectByKey(Signals* owner, const ConnectionKey& key);

private:
    friend class SignalConnector;
    void Register(const std::string& name, int32_t code, boost::any value);
    std::unordered_map<std::string, SignalSlotEntry> signals;
    std::map<ConnectionKey, boost::signals2::connection> connections;
};

// Made on the stack for one request over a signal registry and a slot registry;
// owns neither. Connections it makes stay until disconnected or until their signal
// object is destroyed.
class SignalConnector {
public:
    SignalConnector(Signals* signals, Slots* slots) : signals_(signals), slots_(slots) {}
    virtual ~SignalConnector() = default;

    bool CheckConnection(const std::string& signalName, const std::string& slotName, SignalSlotEntry& signalEntry,
        SignalSlotEntry& slotEntry);
    bool Connect(const std::string& signalName, const std::string& slotName);
    bool Disconnect(const std::string& signalName, const std::string& slotName);

private:
    template <class Signature>
    bool ConnectTyped(const SignalSlotEntry& signalEntry, const SignalSlotEntry& slotEntry);

    Signals* signals_;
    Slots* slots_;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
