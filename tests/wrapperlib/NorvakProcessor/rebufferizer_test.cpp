#include "NorvakProcessor/Rebufferizer.h"

#include "StubProcessor.h"

#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>
#include <xmmintrin.h>

using namespace Norvak::Processor;
using Norvak::WrapperLib::AudioReports;
using Norvak::WrapperLib::Rebufferizer;

namespace {

// Passes two inputs through, writes input 0 + 0.5 into its feedback stream and
// records what reaches it: parameter changes and MIDI with the engine block they
// arrived in, the musical position of each block and the denormal mode it ran in.
class Passthrough final : public hostio_test::StubProcessor {
public:
    struct Arrival {
        uint32_t block;
        uint32_t id; // parameter id or packed MIDI
        int32_t offset; // MIDI offset inside the engine block; -1 for parameters
    };

    using StubProcessor::Process;
    explicit Passthrough(int32_t version = 2) { mInfo = {4, 2, 2, 1, 64, version}; }
    bool SetParam(uint32_t id, float) override
    {
        arrivals.push_back({blocks, id, -1});
        return true;
    }
    bool SetParameterData(uint32_t id, const void*, int32_t size) override
    {
        dataCalls.push_back({blocks, id, size});
        return true;
    }
    bool ProcessMidiEvent(const MIDIPacket* p) override
    {
        arrivals.push_back({blocks, p->mMessage, p->mSampleOffset});
        return true;
    }
    bool SendOutputParameterChange(ParameterPacket** packets, uint32_t* count) override
    {
        ++outputReads;
        *packets = &echo;
        *count = 1;
        return true;
    }
    bool GetOutputMessages(ParameterDataEntry**, uint32_t*) override { return false; }
    bool GetOutputMidiEvents(MIDIPacket**, uint32_t*) override { return true; }
    bool Process(const ProcessData_V3& block) override
    {
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("processor fault");
        }
        flushMode = _mm_getcsr() & 0x8040u;
        positions.push_back(block.mProjectTimeMusic);
        for (uint32_t c = 0; c < block.mNumOutputs; ++c)
            for (uint32_t i = 0; i < block.mNumSamples; ++i)
                block.mOutputs[c][i] = block.mInputs ? block.mInputs[c][i] : 0.0f;
        for (uint32_t i = 0; i < block.mNumSamples; ++i)
            block.mFeedback[0][i] = (block.mInputs ? block.mInputs[0][i] : 0.0f) + 0.5f;
        ++blocks;
        return true;
    }

    uint32_t blocks = 0;
    uint32_t outputReads = 0;
    unsigned flushMode = 0;
    bool throwNext = false;
    ParameterPacket echo{7, 0, 0.5f};
    std::vector<Arrival> arrivals;
    std::vector<Arrival> dataCalls;
    std::vector<float> positions;
};

// Host channels of a given block size with a caller-owned record around them.
struct HostBlock {
    HostBlock(uint32_t samples, uint32_t inputs = 2)
        : in(inputs, std::vector<float>(std::max(samples, 1u))), out(2, std::vector<float>(std::max(samples, 1u), -9.0f)), fb(1, std::vector<float>(std::max(samples, 1u), -9.0f))
    {
        for (auto& c : in)
            inPtr.push_back(c.data());
        for (auto& c : out)
            outPtr.push_back(c.data());
        fbPtr.push_back(fb[0].data());
        data.mInputs = inPtr.data();
        data.mNumInputs = inputs;
        data.mOutputs = outPtr.data();
        data.mNumOutputs = 2;
        data.mFeedback = fbPtr.data();
        data.mNumFeedback = 1;
        data.mNumSamples = samples;
    }
    std::vector<std::vector<float>> in, out, fb;
    std::vector<float*> inPtr, outPtr, fbPtr;
    ProcessData_V3 data;
};

struct Rig {
    explicit Rig(uint32_t n, int32_t version = 2)
        : proc(version)
    {
        proc.mInfo.mBlockSize = static_cast<int32_t>(n);
        EXPECT_TRUE(reb.Init(proc.mInfo, &reports));
        EXPECT_TRUE(reb.SetBlockSize(n));
    }
    Passthrough proc;
    AudioReports reports;
    Rebufferizer reb;
};

std::vector<std::string> Drained(AudioReports& reports)
{
    std::vector<std::string> lines;
    reports.Drain([&](const char*, Norvak::CLog::eLevel, const std::string& text) { lines.push_back(text); });
    return lines;
}

} // namespace

// Every output and feedback sample leaves exactly N samples after its input, and the
// stream does not depend on how the host cuts it.
TEST(Rebufferizer, OutputIsTheInputExactlyOneEngineBlockLateForAnyHostBlockSize)
{
    constexpr uint32_t kTotal = 3 * 4096;
    constexpr uint32_t kN = 64;
    std::vector<float> signal(kTotal);
    for (uint32_t i = 0; i < kTotal; ++i)
        signal[i] = std::sin(0.01f * i) + 0.001f * i;
    std::vector<float> reference;
    for (uint32_t hostSize : {1u, 17u, 64u, 100u, 512u, 4096u}) {
        Rig rig(kN);
        std::vector<float> left, right, feedback;
        for (uint32_t pos = 0; pos < kTotal; pos += hostSize) {
            const uint32_t n = std::min(hostSize, kTotal - pos);
            HostBlock host(n);
            std::copy_n(signal.begin() + pos, n, host.in[0].begin());
            std::copy_n(signal.begin() + pos, n, host.in[1].begin());
            ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
            left.insert(left.end(), host.out[0].begin(), host.out[0].begin() + n);
            right.insert(right.end(), host.out[1].begin(), host.out[1].begin() + n);
            feedback.insert(feedback.end(), host.fb[0].begin(), host.fb[0].begin() + n);
        }
        for (uint32_t i = 0; i < kTotal; ++i) {
            const float expected = i < kN ? 0.0f : signal[i - kN];
            ASSERT_EQ(left[i], expected) << "host block " << hostSize << " sample " << i;
            ASSERT_EQ(right[i], expected) << "host block " << hostSize << " sample " << i;
            ASSERT_EQ(feedback[i], i < kN ? 0.0f : expected + 0.5f) << "host block " << hostSize << " sample " << i;
        }
        if (reference.empty())
            reference = left;
        EXPECT_EQ(left, reference) << "host block " << hostSize;
        EXPECT_EQ(rig.proc.blocks, kTotal / kN) << "host block " << hostSize;
    }
}

TEST(Rebufferizer, HostBlocksOf100GatherIntoEngineBlocksOf64)
{
    Rig rig(64);
    HostBlock first(100);
    ASSERT_TRUE(rig.reb.Process(first.data, &rig.proc));
    EXPECT_EQ(rig.proc.blocks, 1u);
    EXPECT_EQ(rig.reb.Fill(), 36u);
    // The second completes the first engine block with 28 samples and runs another
    // from its samples 28 to 91.
    HostBlock second(100);
    ASSERT_TRUE(rig.reb.Process(second.data, &rig.proc));
    EXPECT_EQ(rig.proc.blocks, 3u);
    EXPECT_EQ(rig.reb.Fill(), 8u);
    // The output lists are read once per host block.
    EXPECT_EQ(rig.proc.outputReads, 2u);
    EXPECT_EQ(second.data.mNumOutputParamChanges, 1u);
    EXPECT_EQ(second.data.mOutputParamChanges, &rig.proc.echo);
}

// Where parameter changes and MIDI events of a host block land: the engine block
// that holds their offset (a change at its start, MIDI at its offset inside it),
// and an offset past the host block at the engine position of the host's last
// sample. Engine blocks of 64.
TEST(Rebufferizer, PacketsMoveIntoTheEngineBlockHoldingTheirOffset)
{
    struct Case {
        uint32_t leadIn; // samples already gathered before the host block
        uint32_t hostSize;
        int32_t offset;
        bool midi;
        uint32_t block; // engine block that gets it, counted from the host block's first
        int32_t engineOffset; // for MIDI
    };
    const Case cases[] = {
        {0, 100, 70, false, 1, -1},
        {0, 100, 70, true, 1, 6},
        {0, 100, 150, true, 1, 35},
        {0, 100, 150, false, 1, -1},
        {0, 64, 0, true, 0, 0},
        {0, 64, 63, true, 0, 63},
        {40, 100, 0, true, 0, 40},
        {40, 100, 23, true, 0, 63},
        {40, 100, 24, true, 1, 0},
        {40, 100, 99, true, 2, 11},
        {40, 10, 400, true, 0, 49},
        // A host block of no samples (a flush): where the next sample lands.
        {0, 0, 7, true, 0, 0},
        {40, 0, 7, true, 0, 40},
        {40, 0, 7, false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("lead-in " + std::to_string(c.leadIn) + " host " + std::to_string(c.hostSize) + " offset " + std::to_string(c.offset) + (c.midi ? " midi" : " param"));
        Rig rig(64);
        if (c.leadIn) {
            HostBlock lead(c.leadIn);
            ASSERT_TRUE(rig.reb.Process(lead.data, &rig.proc));
        }
        HostBlock host(c.hostSize);
        ParameterPacket param{5, c.offset, 0.25f};
        MIDIPacket midi{PackMidi(0x90, 60, 100), c.offset, 3};
        if (c.midi) {
            host.data.mMidiEvents = &midi;
            host.data.mNumMidiEvents = 1;
        } else {
            host.data.mParamChanges = &param;
            host.data.mNumParamChanges = 1;
        }
        ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
        HostBlock flush(128); // completes whatever engine block is still gathering
        ASSERT_TRUE(rig.reb.Process(flush.data, &rig.proc));
        ASSERT_EQ(rig.proc.arrivals.size(), 1u);
        EXPECT_EQ(rig.proc.arrivals[0].block, c.block);
        EXPECT_EQ(rig.proc.arrivals[0].id, c.midi ? midi.mMessage : 5u);
        EXPECT_EQ(rig.proc.arrivals[0].offset, c.engineOffset);
    }
}

TEST(Rebufferizer, EmptyHostBlockRunsNoEngineBlockButReadsTheOutputLists)
{
    Rig rig(64);
    HostBlock host(0);
    ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
    EXPECT_EQ(rig.proc.blocks, 0u);
    EXPECT_EQ(rig.proc.outputReads, 1u);
}

TEST(Rebufferizer, ParameterDataGoesToTheProcessorOncePerHostBlockBeforeItsEngineBlocks)
{
    Rig rig(64);
    HostBlock host(200);
    uint8_t bytes[12] = {};
    // The sizes of the later entries do not fit the processor's int32 size: they are
    // held back rather than handed over cut to 12 bytes or as a negative size.
    ParameterDataEntry entries[3] = {{9, 0, sizeof(bytes), bytes}, {10, 0, (uint64_t(1) << 32) + sizeof(bytes), bytes},
        {11, 0, uint64_t(INT32_MAX) + 1, bytes}};
    host.data.mParamData = entries;
    host.data.mNumParamData = 3;
    ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
    ASSERT_EQ(rig.proc.dataCalls.size(), 1u);
    EXPECT_EQ(rig.proc.dataCalls[0].block, 0u);
    EXPECT_EQ(rig.proc.dataCalls[0].id, 9u);
    EXPECT_EQ(rig.proc.dataCalls[0].offset, 12);
}

TEST(Rebufferizer, Version3BlocksCarryTheirOwnMusicalPosition)
{
    Rig rig(160, 3);
    HostBlock host(960);
    host.data.mTimeInfoV3.mSampleRate = 48000.0f;
    host.data.mTimeInfoV3.mTempo = 120.0f;
    host.data.mProjectTimeMusic = 8.0f;
    ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
    ASSERT_EQ(rig.proc.positions.size(), 6u);
    EXPECT_FLOAT_EQ(rig.proc.positions[0], 8.0f);
    EXPECT_FLOAT_EQ(rig.proc.positions[3], 8.02f); // 480 samples in
    // A version-2 processor keeps the default position.
    Rig older(160, 2);
    ASSERT_TRUE(older.reb.Process(host.data, &older.proc));
    EXPECT_EQ(older.proc.positions[3], 0.0f);
}

TEST(Rebufferizer, ChannelCountsBeyondItsInitAreRefusedWithHostBuffersUntouched)
{
    struct Case {
        uint32_t inputs, outputs, feedback;
        const char* text;
    };
    const Case cases[] = {
        {3, 2, 1, "Data input (3) bigger than rebufferizer init (2)"},
        {2, 3, 1, "Data output (3) bigger than rebufferizer init (2)"},
        {2, 2, 0, "Data feedback (0) not equal to rebufferizer init (1)"},
    };
    for (const Case& c : cases) {
        Rig rig(64);
        HostBlock host(128, c.inputs);
        std::vector<float> third(128, -9.0f);
        host.outPtr.push_back(third.data());
        host.data.mOutputs = host.outPtr.data();
        host.data.mNumOutputs = c.outputs;
        host.data.mNumFeedback = c.feedback;
        EXPECT_FALSE(rig.reb.Process(host.data, &rig.proc));
        EXPECT_EQ(rig.proc.blocks, 0u);
        EXPECT_EQ(host.out[0][0], -9.0f);
        EXPECT_EQ(Drained(rig.reports), std::vector<std::string>{c.text});
    }
}

TEST(Rebufferizer, MissingOutputChannelIsReported)
{
    Rig rig(64);
    HostBlock host(64);
    host.outPtr[1] = nullptr;
    EXPECT_FALSE(rig.reb.Process(host.data, &rig.proc));
    host.data.mOutputs = nullptr;
    EXPECT_FALSE(rig.reb.Process(host.data, &rig.proc));
    EXPECT_EQ(Drained(rig.reports),
        (std::vector<std::string>{"Output channel 1 empty (2 should have been allocated)",
            "Ctor failed or no output channel"}));
}

// A block size of 0 would never advance the cutting loop.
TEST(Rebufferizer, BlockSizeMustBeBetween1And4095)
{
    Rig rig(64);
    EXPECT_FALSE(rig.reb.SetBlockSize(0));
    EXPECT_FALSE(rig.reb.SetBlockSize(4096));
    EXPECT_EQ(rig.reb.BlockSize(), 64u);
    EXPECT_TRUE(rig.reb.SetBlockSize(4095));
    EXPECT_EQ(rig.reb.BlockSize(), 4095u);

    Passthrough proc;
    proc.mInfo.mBlockSize = 0;
    Rebufferizer unset;
    ASSERT_TRUE(unset.Init(proc.mInfo, nullptr));
    HostBlock host(64);
    EXPECT_FALSE(unset.Process(host.data, &proc));
}

// Small host blocks with many events gather more packets for one engine block than
// its arrays hold: the surplus is dropped, counted and reported.
TEST(Rebufferizer, PacketsBeyondTheEngineBlockArraysAreDroppedAndCounted)
{
    Rig rig(4095);
    std::vector<MIDIPacket> midi(10000, MIDIPacket{PackMidi(0x90, 60, 1), 0, 3});
    std::vector<ParameterPacket> params(10000, ParameterPacket{1, 0, 0.5f});
    for (int round = 0; round < 2; ++round) {
        HostBlock host(1);
        host.data.mMidiEvents = midi.data();
        host.data.mNumMidiEvents = static_cast<uint32_t>(midi.size());
        host.data.mParamChanges = params.data();
        host.data.mNumParamChanges = static_cast<uint32_t>(params.size());
        ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
    }
    EXPECT_EQ(rig.reb.DroppedPackets(), 2u * (20000u - Rebufferizer::kMaxPackets));
    HostBlock flush(4095);
    ASSERT_TRUE(rig.reb.Process(flush.data, &rig.proc));
    EXPECT_EQ(rig.proc.arrivals.size(), 2u * Rebufferizer::kMaxPackets);
    EXPECT_EQ(Drained(rig.reports),
        std::vector<std::string>{"engine block full: 7232 parameter or MIDI packets dropped"});
}

TEST(Rebufferizer, EngineBlocksRunWithDenormalsFlushedAndTheModeComesBackAfterAThrow)
{
    Rig rig(64);
    const unsigned before = _mm_getcsr();
    HostBlock host(64);
    ASSERT_TRUE(rig.reb.Process(host.data, &rig.proc));
    EXPECT_EQ(rig.proc.flushMode, 0x8040u);
    EXPECT_EQ(_mm_getcsr(), before);
    rig.proc.throwNext = true;
    EXPECT_THROW(rig.reb.Process(host.data, &rig.proc), std::runtime_error);
    EXPECT_EQ(_mm_getcsr(), before);
}

TEST(Rebufferizer, ProcessingAllocatesNothing)
{
    Rig rig(64);
    HostBlock host(512);
    std::vector<MIDIPacket> midi(1000);
    std::vector<ParameterPacket> params(1000);
    for (uint32_t i = 0; i < 1000; ++i) {
        midi[i] = {PackMidi(0x90, i % 128, 64), static_cast<int32_t>(i % 512), 3};
        params[i] = {i % 4, static_cast<int32_t>(i % 512), 0.5f};
    }
    host.data.mMidiEvents = midi.data();
    host.data.mNumMidiEvents = 1000;
    host.data.mParamChanges = params.data();
    host.data.mNumParamChanges = 1000;
    rig.proc.arrivals.reserve(8000);
    rig.proc.positions.reserve(64);
    const rtguard::Counts c = rtguard::measure([&] { rig.reb.Process(host.data, &rig.proc); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(rig.proc.arrivals.size(), 2000u);
}
