// What model application takes from the sound and the render settings, heard
// and seen through the entry point: the engine instance the processor library
// makes plays the concert grand the build authors, and its real-time manager
// is looked at between blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "eng/params/engine_event.h"
#include "eng/runtime/quillon.h"
#include "eng/runtime/rt_manager.h"
#include "tests/engine/eng/runtime/authored_sound.h"
#include "tests/support/RtGuard.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

double peakOf(const std::vector<std::vector<float>>& out, std::size_t from, std::size_t to)
{
    double peak = 0.0;
    for (const std::vector<float>& channel : out)
        for (std::size_t i = from; i < std::min(to, channel.size()); ++i)
            peak = std::max(peak, double(std::fabs(channel[i])));
    return peak;
}

// The sound's sympathetic resonance and duplex scale on: the string set sounds.
void resonanceOn(AllUserParams& u)
{
    u.sympatheticResonance = 1.0f;
    u.duplexScaleResonance = 1.0f;
    u.sympatheticResonanceFine.setConstant(1.0f);
    u.duplexScaleFine.setConstant(1.0f);
}

class KalModelApply : public AuthoredPiano {
protected:
    // An instance playing the concert grand with `edit` applied to its sound.
    KEPlugEngine* openSound(const std::function<void(AllUserParams&)>& edit = {})
    {
        KEPlugEngine* e = openWith({"concert-grand"});
        if (e == nullptr) return nullptr;
        EXPECT_EQ(restore(e, soundOn(kConcertGrand, edit)), 0);
        settle(e);
        return e;
    }
    static MidiManager* managerOf(KEPlugEngine* e)
    {
        auto* piano = dynamic_cast<Quillon*>(e->piano());
        return piano != nullptr && piano->realtime() != nullptr ? piano->realtime()->manager() : nullptr;
    }
    // One real-time block into `out` at `frame`, measured for allocations and waits.
    static rtguard::Counts renderMeasured(KEPlugEngine* e, std::vector<std::vector<float>>& out, int frame)
    {
        float* channels[2] = {out[0].data() + frame, out[1].data() + frame};
        KalRequest r = blankRequest();
        r.data.set(channels);
        r.a = kBlock;
        r.b = 1;
        int result = -1;
        const rtguard::Counts counts = rtguard::measure([&] { result = kal_callback(';', e, &r); });
        EXPECT_EQ(result, 0);
        return counts;
    }
    // The voices sounding on the key of `note`.
    static std::vector<const RowVoice*> voicesOf(MidiManager& m, uint32_t note)
    {
        std::vector<const RowVoice*> out;
        for (const KeyState& row : m.keyRows().rows())
            for (const RowVoice* v = row.voices; v != nullptr; v = v->nextInRow)
                if (v->note == note) out.push_back(v);
        return out;
    }
};

} // namespace

// The instance the processor library makes has the overload switch off: a
// host that renders in real time but cannot keep up (every block takes twice
// its duration, a second long) leaves the notes sounding, where the switch
// on stops every voice and holds the output silent for a second. The blocks
// neither allocate nor wait.
TEST_F(KalModelApply, ASustainedOverrunLeavesThePluginsNotesSounding)
{
    KEPlugEngine* e = openSound();
    ASSERT_NE(e, nullptr);
    MidiManager* m = managerOf(e);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(note(e, '9', 60, 0.8f), 0);
    ASSERT_EQ(note(e, '9', 67, 0.8f), 0);
    m->forceLoad(0.0f, 2.0f);
    const int total = frameAt(1.0);
    std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(total)));
    rtguard::Counts audio;
    for (int frame = 0; frame < total; frame += kBlock) {
        const rtguard::Counts counts = renderMeasured(e, out, frame);
        audio.allocations += counts.allocations;
        audio.frees += counts.frees;
        audio.blockingWaits += counts.blockingWaits;
    }
    m->forceLoad(-1.0f, -1.0f);
    EXPECT_TRUE(audio.clean()) << audio;
    EXPECT_EQ(m->panicHoldOff(), 0u);
    EXPECT_EQ(voicesOf(*m, 60).size() + voicesOf(*m, 67).size(), 2u);
    const double late = peakOf(out, std::size_t(frameAt(0.8)), std::size_t(total));
    EXPECT_GT(late, 1e-3) << "the notes were stopped by the overrun";
    finish(e);
}

// The sound's register switches are its layers' enables: with none on, the
// key still plays its one layer, at velocity 0 (nothing is struck); with the
// first on it sounds.
TEST_F(KalModelApply, ASoundWithNoLayerEnabledStrikesNothing)
{
    struct Case {
        std::vector<int32_t> registers;
        bool sounds;
    };
    for (const Case& c : {Case{{1, 0, 0}, true}, Case{{0, 0, 0}, false}, Case{{0, 1, 1}, false}}) {
        SCOPED_TRACE(testing::Message() << "registers " << c.registers[0] << c.registers[1] << c.registers[2]);
        KEPlugEngine* e = openSound([&](AllUserParams& u) { u.registers = c.registers; });
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(note(e, '9', 60, 0.9f), 0);
        std::vector<std::vector<float>> out(2);
        ASSERT_EQ(render(e, out, frameAt(0.5), false), 0);
        const double peak = peakOf(out, 0, out[0].size());
        if (c.sounds)
            EXPECT_GT(peak, 1e-2);
        else
            EXPECT_LT(peak, 1e-4);
        finish(e);
    }
}

// The switch stored with the user impulse starts every note bowed: its voice
// plays in the bowed mode (and takes the bow events); without it the note is
// struck. The switch is no public parameter and no part of the stored sound:
// it is set in the instance's settings, which rebuilds the model.
TEST_F(KalModelApply, TheBowedStartSwitchBowsEveryNote)
{
    for (const int32_t bowed : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "switch " << bowed);
        KEPlugEngine* e = openSound();
        ASSERT_NE(e, nullptr);
        MidiManager* m = managerOf(e);
        ASSERT_NE(m, nullptr);
        {
            WriteLock lock(e->settings(), kPartParams);
            e->settings().userParams().userImpulseSwitch = bowed;
        }
        // Until the model the change rebuilds plays (at most ten seconds).
        std::vector<std::vector<float>> out(2);
        for (int round = 0; round < 500; ++round) {
            const auto* built = static_cast<const MidiManager::Data*>(m->lastPayload());
            if (built != nullptr && built->config.bowedStart == (bowed != 0) && round > 10) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(render(e, out, kBlock, false), 0);
        }
        settle(e);
        ASSERT_EQ(note(e, '9', 60, 0.7f), 0);
        ASSERT_EQ(render(e, out, frameAt(0.3), false), 0);
        const std::vector<const RowVoice*> voices = voicesOf(*m, 60);
        ASSERT_EQ(voices.size(), 1u);
        EXPECT_EQ(voices[0]->bowed, bowed != 0);
        finish(e);
    }
}

// Aftertouch for the whole channel acts on the notes from the sound's split
// key up; at 128 on every note.
TEST_F(KalModelApply, ChannelAftertouchActsFromTheSplitKeyUp)
{
    struct Case {
        int32_t split;
        bool low, high; // whether C4 and C6 take it
    };
    for (const Case& c : {Case{72, false, true}, Case{128, true, true}}) {
        SCOPED_TRACE(testing::Message() << "split " << c.split);
        KEPlugEngine* e = openSound([&](AllUserParams& u) {
            u.aftertouchKeyLimit = c.split;
            u.aftertouchVelocityCurve.setLine(0.0f, 0.0f, 1.0f, 1.0f); // pressure as it comes
        });
        ASSERT_NE(e, nullptr);
        MidiManager* m = managerOf(e);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(note(e, '9', 60, 0.7f), 0);
        ASSERT_EQ(note(e, '9', 84, 0.7f), 0);
        std::vector<std::vector<float>> out(2);
        ASSERT_EQ(render(e, out, kBlock, false), 0);
        EngineEvent a;
        a.kind = EngineEvent::kAftertouch;
        a.engineId = 0;
        a.number = -1;
        a.value = 1.0f;
        a.time = 0;
        e->piano()->postEvent(a);
        ASSERT_EQ(render(e, out, kBlock * 2, false), 0);
        const std::vector<const RowVoice*> low = voicesOf(*m, 60), high = voicesOf(*m, 84);
        ASSERT_EQ(low.size(), 1u);
        ASSERT_EQ(high.size(), 1u);
        EXPECT_EQ(low[0]->aftertouch > 0.0f, c.low);
        EXPECT_EQ(high[0]->aftertouch > 0.0f, c.high);
        finish(e);
    }
}

// The line length of each channel of a tap network, in frames.
static std::vector<uint32_t> lineLengths(const Spatap& network)
{
    std::vector<uint32_t> out;
    for (const Spatap::Channel& c : network.channels) out.push_back(c.writePosition - c.readPosition);
    return out;
}

// The strings' "ultra" network: `channels` channels of four taps, lines longer
// than `shortest` and shorter than `longest` frames, of different lengths.
static void expectStringNetwork(const HarpAndPedals::Data& strings, std::size_t channels, uint32_t shortest, uint32_t longest)
{
    ASSERT_EQ(strings.network.channels.size(), channels);
    const std::vector<uint32_t> lines = lineLengths(strings.network);
    for (std::size_t c = 0; c < channels; ++c) {
        EXPECT_EQ(strings.network.channels[c].taps.size(), 4u) << c;
        EXPECT_GT(lines[c], shortest) << c;
        EXPECT_LT(lines[c], longest) << c; // not the quality's own 40 ms a unit
    }
    for (std::size_t c = 1; c < channels; ++c) EXPECT_NE(lines[c], lines[0]) << c;
}

// The model application builds the tap networks of the sound: the manager's
// "default" one over the output channels, the room's "default" one over the
// mix, and the strings' "ultra" one. The concert grand is heard at several
// microphones through its board's impulses, and its cabinet lists the
// diffuser's time: its strings reach every microphone through the network's
// one channel that each microphone's route reads, a line of about a
// millisecond at most. A struck chord with the
// sympathetic resonance on then plays through it in real time without
// allocating or waiting.
TEST_F(KalModelApply, TheModelBuildsItsTapNetworks)
{
    KEPlugEngine* e = openSound(resonanceOn);
    ASSERT_NE(e, nullptr);
    MidiManager* m = managerOf(e);
    ASSERT_NE(m, nullptr);
    const auto* built = static_cast<const MidiManager::Data*>(m->lastPayload());
    ASSERT_NE(built, nullptr);
    const float rate = built->config.internalRate;

    const Spatap* out = &built->outputNetwork;
    ASSERT_EQ(out->channels.size(), built->outputChannels);
    ASSERT_EQ(out->channels.size(), 2u);
    const std::vector<uint32_t> outLines = lineLengths(*out);
    for (std::size_t c = 0; c < out->channels.size(); ++c) {
        ASSERT_EQ(out->channels[c].taps.size(), 5u) << c;
        EXPECT_EQ(out->channels[c].taps[0].start, 0) << c;
        // "default": 3 ms a unit of tap position, its last endpoint at 1 unit,
        // moved by the jitter towards a neighbour by at most 0.95 of the gap.
        EXPECT_GE(outLines[c], uint32_t(0.9f * 0.003f * rate)) << c;
        EXPECT_LE(outLines[c], uint32_t(1.1f * 0.003f * rate) + 1) << c;
    }
    EXPECT_NE(out->channels[0].taps[1].end, out->channels[1].taps[1].end); // jittered apart

    const auto* room = static_cast<const RoomReverb::Data*>(m->roomReverb().lastPayload());
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->diffuser.channels.size(), built->config.channels);
    for (const Spatap::Channel& c : room->diffuser.channels) EXPECT_EQ(c.taps.size(), 5u);

    const HarpAndPedals::Data* strings = m->stringSet().data();
    ASSERT_NE(strings, nullptr);
    EXPECT_TRUE(strings->multiMicrophone);
    EXPECT_TRUE(strings->stringsActive);
    EXPECT_TRUE(strings->stringsThroughBoard);
    EXPECT_TRUE(strings->networkInUse);
    ASSERT_NO_FATAL_FAILURE(expectStringNetwork(*strings, 1, uint32_t(0.0002f * rate), uint32_t(0.002f * rate)));

    for (const int n : {48, 55, 60, 64, 67}) ASSERT_EQ(note(e, '9', n, 0.8f), 0);
    std::vector<std::vector<float>> played(2, std::vector<float>(std::size_t(kBlock) * 40));
    float diffused = 0.0f;
    for (int b = 0; b < 40; ++b) {
        const rtguard::Counts counts = renderMeasured(e, played, b * kBlock);
        ASSERT_TRUE(counts.clean()) << b << " " << counts;
        const float* s = strings->spreadBuffer.channel(0);
        for (uint32_t i = 0; i < strings->blockLength; ++i) diffused = std::max(diffused, std::fabs(s[i]));
    }
    EXPECT_GT(peakOf(played, 0, played[0].size()), 1e-3);
    EXPECT_GT(diffused, 0.0f); // the strings' ring left the network
    finish(e);
}

// The concert grand heard through fixed cabinet rays (the test bank without
// the board's impulses): its several microphones ask for the strings'
// diffuser, an "ultra" network of one channel per output channel with lines of
// its own, well under a millisecond and of different lengths. A struck chord
// with the sympathetic resonance on plays through it in real time without
// allocating or waiting, and its two channels differ: everything else of that
// bank reaches both alike (the keys join every channel, each microphone's bus
// hears a key at one delay on all its channels, its cabinet rays are the same
// for every channel), so only the strings' network sets them apart. Without
// the resonance the strings are silent and the two channels are the same.
TEST_F(KalModelApply, ARayCabinetsStringsPassTheDiffuser)
{
    KEPlugEngine* e = openWith({"test/concert-grand-rays"});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(restore(e, soundOn(kConcertGrand, resonanceOn)), 0);
    settle(e);
    MidiManager* m = managerOf(e);
    ASSERT_NE(m, nullptr);
    const auto* built = static_cast<const MidiManager::Data*>(m->lastPayload());
    ASSERT_NE(built, nullptr);
    const float rate = built->config.internalRate;
    const HarpAndPedals::Data* strings = m->stringSet().data();
    ASSERT_NE(strings, nullptr);
    EXPECT_TRUE(strings->multiMicrophone);
    EXPECT_TRUE(strings->stringsActive);
    EXPECT_FALSE(strings->stringsThroughBoard);
    EXPECT_TRUE(strings->networkInUse);
    ASSERT_NO_FATAL_FAILURE(expectStringNetwork(*strings, 2, 0, uint32_t(0.001f * rate)));

    for (const int n : {48, 55, 60, 64, 67}) ASSERT_EQ(note(e, '9', n, 0.8f), 0);
    std::vector<std::vector<float>> played(2, std::vector<float>(std::size_t(kBlock) * 40));
    for (int b = 0; b < 40; ++b) {
        const rtguard::Counts counts = renderMeasured(e, played, b * kBlock);
        ASSERT_TRUE(counts.clean()) << b << " " << counts;
    }
    EXPECT_GT(peakOf(played, 0, played[0].size()), 1e-3);
    double apart = 0.0;
    for (std::size_t i = 0; i < played[0].size(); ++i)
        apart = std::max(apart, double(std::fabs(played[0][i] - played[1][i])));
    EXPECT_GT(apart, 0.01 * peakOf(played, 0, played[0].size()));
    finish(e);
}

// A model value moved while the worker builds the model and moved back before it
// looks again is built as it ends: the model is built from the values as they
// stand when it is built, which may already hold a change the look before it did
// not see, and the next look compares with what was built. (A state restored into
// a new instance moves values in several steps, some there and back.)
TEST_F(KalModelApply, AValueMovedAndMovedBackDuringARebuildIsBuiltAsItEnds)
{
    KEPlugEngine* e = openSound();
    ASSERT_NE(e, nullptr);
    const auto stretch = [&](float v) {
        WriteLock lock(e->settings(), kPartParams);
        e->settings().userParams().octaveStretching = v;
    };
    const auto tuned = [&] { return e->status().keyValues[1]; };
    float start = 0.0f;
    {
        ReadLock lock(e->settings(), kPartParams);
        start = e->settings().userParams().octaveStretching;
    }
    const float moved = start + 0.25f, between = start + 0.5f;
    stretch(moved);
    settle(e);
    const std::vector<float> reference = tuned();
    stretch(between);
    settle(e);
    const std::vector<float> other = tuned();
    ASSERT_FALSE(reference.empty());
    ASSERT_NE(reference, other) << "the stretch changes no tuned frequency";
    stretch(start);
    settle(e);

    // The look that sees the move is followed, before the model is built, by a
    // second move, which goes back before the next look.
    struct Step {
        KEPlugEngine* engine;
        float seen, then;
        std::atomic<int> phase{0};
        void write(float v)
        {
            WriteLock lock(engine->settings(), kPartParams);
            engine->settings().userParams().octaveStretching = v;
        }
    } step{e, moved, between};
    e->setSyncHook(
        [](void* context, const AllUserParams* synced) {
            auto& s = *static_cast<Step*>(context);
            if (synced && synced->octaveStretching == s.seen && s.phase.load() == 0) {
                s.write(s.then);
                s.phase.store(1);
            } else if (!synced && s.phase.load() == 1) {
                s.write(s.seen);
                s.phase.store(2);
            }
        },
        &step);
    stretch(moved);
    settle(e);
    EXPECT_EQ(step.phase.load(), 2) << "the looks did not come";
    e->setSyncHook(nullptr, nullptr);
    EXPECT_EQ(tuned(), reference) << (tuned() == other ? "the model kept the value in between" : "another model");
    finish(e);
}

#endif
