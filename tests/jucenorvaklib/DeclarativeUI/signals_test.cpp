/*
 * Checks that signals and slots, registered by name, connect when their type codes agree and then
 * pass their arguments on. Emitter and Receiver hold one entry for each signature, and the digit
 * in a name such as s3 or t3 is its type code, so a loop can build the names. SignalConnector
 * joins a signal registry to a slot registry; a refusal returns false and is logged. Receivers
 * write each call down as text, and the emitter lists its connections as keys, through which a
 * single receiver can be dropped.
 */
#include "DeclarativeUI/Signals.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

// An emitter with one signal of every signature, named after its code.
struct Emitter : Signals {
    SignalVoid s0;
    SignalInt s1;
    SignalIntInt s2;
    SignalIntFloat s3;
    SignalString s4;
    SignalStringString s5;
    SignalStringInt s6;
    SignalDouble s7;
    SignalDoubleDouble s8;
    SignalDoubleInt s9;
    Emitter()
    {
        // The registry is given the member's address, so the signal has to live as long as its
        // entry; here both belong to one object.
        RegisterSignal("s0", &s0);
        RegisterSignal("s1", &s1);
        RegisterSignal("s2", &s2);
        RegisterSignal("s3", &s3);
        RegisterSignal("s4", &s4);
        RegisterSignal("s5", &s5);
        RegisterSignal("s6", &s6);
        RegisterSignal("s7", &s7);
        RegisterSignal("s8", &s8);
        RegisterSignal("s9", &s9);
    }
};

// A receiver whose slot of every signature writes what it got into `calls`.
struct Receiver : Slots {
    std::vector<std::string> calls;
    std::string tag;
    explicit Receiver(std::string t = "r") : tag(std::move(t))
    {
        // Each slot keeps its own copy of `note`, and every copy points at this receiver, so a
        // receiver must stay where it was built.
        auto note = [this](const std::string& s) { calls.push_back(tag + ":" + s); };
        RegisterSlot<void()>("t0", [note] { note("0"); });
        RegisterSlot<void(int)>("t1", [note](int a) { note("1/" + std::to_string(a)); });
        RegisterSlot<void(int, int)>("t2", [note](int a, int b) { note("2/" + std::to_string(a + b)); });
        RegisterSlot<void(int, float)>("t3", [note](int a, float b) { note("3/" + std::to_string(a * b)); });
        RegisterSlot<void(const std::string&)>("t4", [note](const std::string& a) { note("4/" + a); });
        RegisterSlot<void(const std::string&, const std::string&)>(
            "t5", [note](const std::string& a, const std::string& b) { note("5/" + a + b); });
        RegisterSlot<void(const std::string&, int)>(
            "t6", [note](const std::string& a, int b) { note("6/" + a + std::to_string(b)); });
        RegisterSlot<void(double)>("t7", [note](double a) { note("7/" + std::to_string(a)); });
        // A difference shows the order of the arguments: 3 and 1 give 2, while swapped they would
        // give -2.
        RegisterSlot<void(double, double)>("t8", [note](double a, double b) { note("8/" + std::to_string(a - b)); });
        RegisterSlot<void(double, int)>("t9", [note](double a, int b) { note("9/" + std::to_string(a * b)); });
    }
};

} // namespace

TEST(SignalsAndSlots, EverySignatureConnectsAndFires)
{
    Emitter e;
    Receiver r;
    // The loop runs over the library's count, so a new type code stops the test until Emitter and
    // Receiver have an entry for it.
    for (int code = 0; code < kSignalSlotTypeCount; ++code) {
        SignalSlotEntry signal, slot;
        ASSERT_TRUE(e.GetSignal("s" + std::to_string(code), signal));
        ASSERT_TRUE(r.GetSlot("t" + std::to_string(code), slot));
        EXPECT_EQ(signal.type, code);
        EXPECT_EQ(slot.type, code);
        // The connector is a temporary, yet the signals fired below arrive: the connection does
        // not depend on it staying alive.
        EXPECT_TRUE(SignalConnector(&e, &r).Connect("s" + std::to_string(code), "t" + std::to_string(code))) << code;
    }
    e.s0();
    e.s1(5);
    e.s2(2, 3);
    e.s3(2, 1.5f);
    e.s4("a");
    e.s5("a", "b");
    e.s6("a", 7);
    e.s7(0.5);
    e.s8(3.0, 1.0);
    e.s9(1.5, 2);
    // std::to_string writes six decimals for floating values, so 2 * 1.5 reads 3.000000.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"r:0", "r:1/5", "r:2/5", "r:3/3.000000", "r:4/a", "r:5/ab", "r:6/a7", "r:7/0.500000", "r:8/2.000000", "r:9/3.000000"}));
    EXPECT_EQ(e.GetConnectionKeys().size(), 10u);
}

TEST(SignalsAndSlots, RefusalsAreLoggedAndChangeNothing)
{
    Norvak::test::LogCapture log({"internal", "description"});
    Emitter e;
    Receiver r;
    SignalConnector connector(&e, &r);
    // The codes must be equal: an int signal is not joined to a double slot, though C++ would
    // convert the argument.
    EXPECT_FALSE(connector.Connect("s1", "t7"));
    EXPECT_TRUE(log.Contains("The signal type e_void_int is not compatible with the slot type e_void_double"));
    EXPECT_FALSE(connector.Connect("nosignal", "t1"));
    // An unknown name leaves two lines, one from the registry's lookup and one from the connector.
    // The slot side below does the same.
    EXPECT_TRUE(log.Contains("this signal is not registered: nosignal"));
    EXPECT_TRUE(log.Contains("The signal nosignal does not exist in this component"));
    EXPECT_FALSE(connector.Connect("s1", "noslot"));
    EXPECT_TRUE(log.Contains("this slot is not registered: noslot"));
    EXPECT_TRUE(log.Contains("The slot noslot does not exist in this component"));
    // Both names are registered here, but no connection joins them, so there is nothing to undo.
    EXPECT_FALSE(connector.Disconnect("s1", "t1"));
    EXPECT_TRUE(log.Contains("[SignalConnector::Disconnect] connection does not exist s1"));
    // None of the refusals above left a key behind.
    EXPECT_TRUE(e.GetConnectionKeys().empty());

    // The same pair twice: one connection, one call.
    EXPECT_TRUE(connector.Connect("s1", "t1"));
    EXPECT_FALSE(connector.Connect("s1", "t1"));
    EXPECT_TRUE(log.Contains("[SignalConnector::Connect] connection already exists s1"));
    e.s1(1);
    EXPECT_EQ(r.calls.size(), 1u);

    // A second registration under a taken name keeps the first.
    SignalInt other;
    // The log line is the only sign of this refusal, as the call's result is not looked at.
    e.RegisterSignal("s1", &other);
    EXPECT_TRUE(log.Contains("[RegisterSignal] signal is registered for the second time : s1"));
    r.RegisterSlot<void(double)>("t1", [](double) {});
    EXPECT_TRUE(log.Contains("[RegisterSlot] slot is registered for the second time : t1"));
    SignalSlotEntry entry;
    ASSERT_TRUE(r.GetSlot("t1", entry));
    // The slot offered second took a double; the int type shows that the first entry stands.
    EXPECT_EQ(entry.type, e_void_int);

    // An empty function is kept as registered and refused when connecting.
    r.RegisterSlot<void(int)>("empty", std::function<void(int)>());
    // The name is found and the type codes match, so the refusal comes only when the function is
    // taken out of the entry. The question marks are part of the logged text.
    EXPECT_FALSE(connector.Connect("s1", "empty"));
    EXPECT_TRUE(log.Contains("any_cast<boost::signals2::slot<??? *> failed"));
    // A null signal pointer likewise.
    e.RegisterSignal<void(int)>("null", nullptr);
    EXPECT_FALSE(connector.Connect("null", "t1"));
    EXPECT_TRUE(log.Contains("any_cast<boost::signals2::signal<??? *> failed"));
}

TEST(SignalsAndSlots, OrderAndDisconnectionPerReceiver)
{
    Emitter e;
    Receiver a("a"), b("b"), c("c");
    // One slot name in two registries makes two connections.
    ASSERT_TRUE(SignalConnector(&e, &a).Connect("s4", "t4"));
    // The slot registry is part of what identifies a connection, so this is no duplicate of the
    // one to `a`.
    ASSERT_TRUE(SignalConnector(&e, &b).Connect("s4", "t4"));
    ASSERT_TRUE(SignalConnector(&e, &c).Connect("s4", "t4"));
    std::vector<std::string> order;
    e.s4("x");
    EXPECT_EQ(a.calls.size() + b.calls.size() + c.calls.size(), 3u);

    // Slots run in the order of their connections.
    std::vector<std::string> seen;
    Slots log1, log2;
    log1.RegisterSlot<void()>("go", [&] { seen.push_back("first"); });
    log2.RegisterSlot<void()>("go", [&] { seen.push_back("second"); });
    // log2 is connected first on purpose: "second" must then be heard before "first", whatever the
    // order of registration.
    ASSERT_TRUE(SignalConnector(&e, &log2).Connect("s0", "go"));
    ASSERT_TRUE(SignalConnector(&e, &log1).Connect("s0", "go"));
    e.s0();
    EXPECT_EQ(seen, (std::vector<std::string>{"second", "first"}));

    // Disconnecting one receiver, by key as the editor does when it drops a view,
    // leaves the others connected.
    Emitter stranger;
    for (const ConnectionKey& key : e.GetConnectionKeys())
        if (key.slots == &b) {
            // A key is honoured only by the emitter that holds the connection; trying the stranger
            // first shows that a failed attempt leaves it intact.
            EXPECT_FALSE(Signals::DisconnectByKey(&stranger, key));
            EXPECT_TRUE(Signals::DisconnectByKey(&e, key));
        }
    e.s4("y");
    EXPECT_EQ(a.calls.back(), "a:4/y");
    EXPECT_EQ(c.calls.back(), "c:4/y");
    // Only the call from before the disconnection is there; "y" never arrived.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"b:4/x"}));
    // Five connections were made, three on s4 and two on s0, and one was dropped.
    EXPECT_EQ(e.GetConnectionKeys().size(), 4u);
    // The names are indexed by type code, so entry 9 matches the signature of s9.
    EXPECT_EQ(SIGNAL_SLOT_TYPE_NAMES[9], "e_void_double_int");
}
