// Signals and slots between engine objects that do not know each other.
//
// A receiver derives from HasSlots and connects its member functions to signals.
// Connections are tracked on both sides, so destroying either the signal or the
// receiver removes every connection between them. Single-threaded: connect, emit
// and disconnect of one signal and its receivers happen on one thread (owners guard
// cross-thread use with their own mutexes).
#pragma once

#include <algorithm>
#include <vector>

namespace sigslot {

// The guard taken around connecting and emitting; this build is single-threaded.
class LockBlock {
public:
    LockBlock() {}
    ~LockBlock() {}
};

class SignalBase;

class HasSlots {
public:
    HasSlots() = default;
    // A copy starts without connections: while it is being built it is not yet an
    // object of the receiving class, so no connection may be aimed at it.
    HasSlots(const HasSlots&) {}
    HasSlots& operator=(const HasSlots&) { return *this; }
    virtual ~HasSlots() { disconnectAll(); }

    // Lists a signal that holds a connection to this object (once).
    void signalConnect(SignalBase* signal)
    {
        if (std::find(signals_.begin(), signals_.end(), signal) == signals_.end())
            signals_.push_back(signal);
    }
    // Forgets a signal, keeping the others in order.
    void signalDisconnect(SignalBase* signal)
    {
        signals_.erase(std::remove(signals_.begin(), signals_.end(), signal), signals_.end());
    }
    // Tells every listed signal to drop its connections to this object.
    void disconnectAll();

    size_t signalCount() const { return signals_.size(); }

private:
    std::vector<SignalBase*> signals_;
};

class ConnectionBase {
public:
    virtual HasSlots* destination() const = 0;
    // A copy, aimed at `target` (an object of the same class) when it is not null.
    virtual ConnectionBase* clone(HasSlots* target = nullptr) const = 0;
    virtual ~ConnectionBase() = default;
    // Same kind, same object, same member function.
    virtual bool sameAs(const ConnectionBase& other) const = 0;
};

class ConnectionBase0 : public ConnectionBase {
public:
    virtual void emit() = 0;
};

template <class A1, class A2>
class ConnectionBase2 : public ConnectionBase {
public:
    virtual void emit(A1 a1, A2 a2) = 0;
};

template <class Dest>
class Connection0 : public ConnectionBase0 {
public:
    using Method = void (Dest::*)();
    Connection0(Dest* object, Method method) : object_(object), method_(method) {}

    HasSlots* destination() const override { return object_; }
    ConnectionBase* clone(HasSlots* target) const override
    {
        return new Connection0(target ? static_cast<Dest*>(target) : object_, method_);
    }
    bool sameAs(const ConnectionBase& other) const override
    {
        const auto* o = dynamic_cast<const Connection0*>(&other);
        return o && o->object_ == object_ && o->method_ == method_;
    }
    void emit() override { (object_->*method_)(); }

private:
    Dest* object_;
    Method method_;
};

template <class Dest, class A1, class A2>
class Connection2 : public ConnectionBase2<A1, A2> {
public:
    using Method = void (Dest::*)(A1, A2);
    Connection2(Dest* object, Method method) : object_(object), method_(method) {}

    HasSlots* destination() const override { return object_; }
    ConnectionBase* clone(HasSlots* target) const override
    {
        return new Connection2(target ? static_cast<Dest*>(target) : object_, method_);
    }
    bool sameAs(const ConnectionBase& other) const override
    {
        const auto* o = dynamic_cast<const Connection2*>(&other);
        return o && o->object_ == object_ && o->method_ == method_;
    }
    void emit(A1 a1, A2 a2) override { (object_->*method_)(a1, a2); }

private:
    Dest* object_;
    Method method_;
};

class SignalBase {
public:
    SignalBase() = default;
    // A copy holds copies of the connections, registered with their receivers.
    SignalBase(const SignalBase& other)
    {
        for (const ConnectionBase* c : other.connections_) {
            connections_.push_back(c->clone());
            connections_.back()->destination()->signalConnect(this);
        }
    }
    SignalBase& operator=(const SignalBase&) = delete;
    virtual ~SignalBase() { disconnectAll(); }

    // Drops every connection and tells each receiver to forget this signal.
    void disconnectAll()
    {
        LockBlock lock;
        std::vector<ConnectionBase*> gone;
        gone.swap(connections_);
        for (ConnectionBase* c : gone) {
            c->destination()->signalDisconnect(this);
            delete c;
        }
    }

    // Drops the connections to one receiver, keeping the others in order.
    void disconnect(HasSlots* object)
    {
        LockBlock lock;
        dropConnectionsTo(object);
        object->signalDisconnect(this);
    }

    size_t connectionCount() const { return connections_.size(); }

    // Receiver side: the receiver is going away; it forgets this signal itself.
    void slotDisconnect(HasSlots* object)
    {
        LockBlock lock;
        dropConnectionsTo(object);
    }

protected:
    // Appends a new connection unless an identical one exists (then it is deleted).
    void addConnection(ConnectionBase* connection)
    {
        LockBlock lock;
        for (const ConnectionBase* c : connections_) {
            if (c->sameAs(*connection)) {
                delete connection;
                return;
            }
        }
        connections_.push_back(connection);
        connection->destination()->signalConnect(this);
    }

    // Emission walks the live list by index, so a slot that disconnects receivers
    // never leaves the walk holding a deleted connection.
    template <class Base, class... Args>
    void emitAll(Args... args)
    {
        LockBlock lock;
        for (size_t i = 0; i < connections_.size(); ++i)
            static_cast<Base*>(connections_[i])->emit(args...);
    }

private:
    void dropConnectionsTo(const HasSlots* object)
    {
        auto keep = std::stable_partition(connections_.begin(), connections_.end(),
            [object](const ConnectionBase* c) { return c->destination() != object; });
        std::vector<ConnectionBase*> gone(keep, connections_.end());
        connections_.erase(keep, connections_.end());
        for (ConnectionBase* c : gone)
            delete c;
    }

    std::vector<ConnectionBase*> connections_;
};

// A signal without arguments.
class Signal0 : public SignalBase {
public:
    template <class Dest>
    void connect(Dest* object, void (Dest::*method)())
    {
        addConnection(new Connection0<Dest>(object, method));
    }
    void emit() { emitAll<ConnectionBase0>(); }
    void operator()() { emit(); }
};

// A signal with two arguments.
template <class A1, class A2>
class Signal2 : public SignalBase {
public:
    template <class Dest>
    void connect(Dest* object, void (Dest::*method)(A1, A2))
    {
        addConnection(new Connection2<Dest, A1, A2>(object, method));
    }
    void emit(A1 a1, A2 a2) { emitAll<ConnectionBase2<A1, A2>, A1, A2>(a1, a2); }
    void operator()(A1 a1, A2 a2) { emit(a1, a2); }
};

inline void HasSlots::disconnectAll()
{
    std::vector<SignalBase*> signals;
    signals.swap(signals_);
    for (SignalBase* signal : signals)
        signal->slotDisconnect(this);
}

} // namespace sigslot
