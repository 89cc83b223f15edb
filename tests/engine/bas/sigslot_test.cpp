/*
 * Tests the links between signals and receivers: call order, duplicates, copying, and clean-up
 * when either end is destroyed, even in the middle of an emission. Slots append to the shared list
 * calls, which each test clears first and then compares with the expected sequence. Both ends keep
 * books that must agree: connectionCount() counts a signal's connections, while signalCount()
 * counts the signals that a receiver is attached to.
 */
#include "bas/sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;

struct Receiver : sigslot::HasSlots {
    explicit Receiver(std::string name) : name(std::move(name)) {}
    void ping() { calls.push_back(name + ".ping"); }
    void pong() { calls.push_back(name + ".pong"); }
    void note(const std::string& text, unsigned value) { calls.push_back(name + ":" + text + std::to_string(value)); }
    std::string name;
};

TEST(SigSlot, ConnectOnceEmitInOrder)
{
    calls.clear();
    sigslot::Signal0 signal;
    Receiver a("a"), b("b");
    signal.connect(&b, &Receiver::ping);
    signal.connect(&a, &Receiver::ping);
    signal.connect(&b, &Receiver::ping); // a duplicate is dropped
    signal.connect(&b, &Receiver::pong);
    EXPECT_EQ(signal.connectionCount(), 3u);
    EXPECT_EQ(b.signalCount(), 1u); // listed once for two connections
    signal();
    // Calls follow the order of connection and are not grouped by receiver, so a's slot runs
    // between the two of b.
    EXPECT_EQ(calls, (std::vector<std::string>{"b.ping", "a.ping", "b.pong"}));

    sigslot::Signal2<const std::string&, unsigned> midi;
    midi.connect(&a, &Receiver::note);
    calls.clear();
    midi("cc", 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:cc7"}));
}

TEST(SigSlot, EitherSideGoingAwayRemovesTheConnections)
{
    calls.clear();
    sigslot::Signal0 signal;
    Receiver keep("keep");
    {
        Receiver gone("gone");
        signal.connect(&gone, &Receiver::ping);
        signal.connect(&keep, &Receiver::ping);
        signal.connect(&gone, &Receiver::pong);
    }
    // The destructor of gone removed both of its connections, and the one made between them
    // survives.
    EXPECT_EQ(signal.connectionCount(), 1u);
    signal();
    EXPECT_EQ(calls, (std::vector<std::string>{"keep.ping"}));

    auto shortLived = std::make_unique<sigslot::Signal0>();
    shortLived->connect(&keep, &Receiver::pong);
    EXPECT_EQ(keep.signalCount(), 2u);
    shortLived.reset();
    EXPECT_EQ(keep.signalCount(), 1u);

    signal.disconnect(&keep);
    EXPECT_EQ(signal.connectionCount(), 0u);
    EXPECT_EQ(keep.signalCount(), 0u);
}

TEST(SigSlot, CopiesStartUnconnectedAndCopiedSignalsKeepTheirReceivers)
{
    calls.clear();
    Receiver original("x");
    auto signal = std::make_unique<sigslot::Signal0>();
    signal->connect(&original, &Receiver::ping);
    {
        // The copy takes over the name but no connections, and its destruction must leave those of
        // the original alone.
        Receiver copy(original);
        EXPECT_EQ(copy.signalCount(), 0u);
    }
    sigslot::Signal0 twin(*signal);
    // Copying a signal works the other way: the twin connects to the same receiver, which now
    // lists two signals.
    EXPECT_EQ(original.signalCount(), 2u);
    twin();
    signal.reset();
    EXPECT_EQ(original.signalCount(), 1u);
    twin();
    EXPECT_EQ(calls, (std::vector<std::string>{"x.ping", "x.ping"}));
}

// A slot that destroys another receiver during emission.
struct Killer : sigslot::HasSlots {
    std::unique_ptr<Receiver> victim;
    // Destroying the victim disconnects it from the very signal that is still calling its slots.
    void fire() { victim.reset(); }
};

TEST(SigSlot, SlotMayDisconnectOthersDuringEmission)
{
    calls.clear();
    sigslot::Signal0 signal;
    Killer killer;
    killer.victim = std::make_unique<Receiver>("victim");
    signal.connect(&killer, &Killer::fire);
    // Connected after the killer, so the victim is next in line when fire() destroys it; the
    // emission must skip it and not call a dead object.
    signal.connect(killer.victim.get(), &Receiver::ping);
    signal();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(signal.connectionCount(), 1u);
}

} // namespace
