// The VST3 fake host and its loader over a recording plug-in of our own (fixture/):
// what the plug-in is given for the driver's MIDI, transport, parameter changes and
// blocks, how its buses are bound to the AAX channels, what its edits do on the AAX
// side, and which plug-ins are refused.
#include "tests/aax/AaxDriver.h"
#include "tests/aax/fixture/recording_plugin.h"
#include "tests/support/RtGuard.h"

#include "FakeHostVST3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace fennick_test;

namespace {

fixture::Record* RecordOf(const std::string& modulePath)
{
    const auto get = LoadedSymbol<fixture::Record* (*)()>(modulePath, "FennickFixtureRecord");
    return get ? get() : nullptr;
}

// Forgets what the plug-in saw so far (the module may stay loaded between tests).
void ClearSeen(fixture::Record& r)
{
    r.blocks = r.lastSamples = r.maxSamples = r.eventCount = r.pointCount = r.inactiveBlocks = 0;
    r.controllerSets = 0;
    std::memset(r.processorValue, 0, sizeof r.processorValue);
    for (auto& value : r.controllerValue)
        value = 0.0;
    r.emitOutputChange = -1;
    r.outputValue = 0.0f;
}

Fennick_Parameters::Options FixtureOptions(const char* folder = FENNICK_FIXTURE_DIR)
{
    Fennick_Parameters::Options options;
    options.extension = "vst3";
    options.searchFolders = {"/nonexistent/folder", folder};
    return options;
}

struct FixtureInstance : ::testing::Test {
    void SetUp() override
    {
        instance = std::make_unique<Instance>(FixtureOptions());
        ASSERT_NE(instance->Host(), nullptr);
        record = RecordOf(instance->parameters->PluginPath());
        ASSERT_NE(record, nullptr);
        ClearSeen(*record);
        host = static_cast<CFakeHostVST3*>(instance->Host());
    }
    ManualTimers timers;
    std::unique_ptr<Instance> instance;
    fixture::Record* record = nullptr;
    CFakeHostVST3* host = nullptr;
};

} // namespace

TEST_F(FixtureInstance, FindsTheModuleAndExposesTheVisibleParameters)
{
    EXPECT_EQ(instance->parameters->PluginPath(), std::string(FENNICK_FIXTURE_DIR) + "/ambrel.vst3/Contents/x86_64-linux/ambrel.so");
    EXPECT_EQ(host->GetVendor(), "Norvak");
    EXPECT_EQ(host->GetVersion(), "3.1.4");
    EXPECT_EQ(host->GetUniqueId(), 0);
    EXPECT_EQ(host->GetParameterCount(), 4);
    // "Hidden" and the read-only "Meter" are left out; identifiers keep their index.
    const ParameterManager& p = instance->parameters->Parameters();
    ASSERT_EQ(p.Count(), 3u);
    EXPECT_EQ(p.At(0).id, kBypassId);
    EXPECT_EQ(p.At(1).id, "0");
    EXPECT_EQ(p.At(1).name, "Gain");
    EXPECT_TRUE(p.At(1).automatable);
    EXPECT_EQ(p.At(1).steps, 50);
    EXPECT_EQ(p.At(2).id, "2");
    EXPECT_DOUBLE_EQ(p.At(2).defaultValue, 0.5);
    EXPECT_FALSE(p.At(2).automatable);
    // Set up at the host's rate, announcing the longest block the processor takes.
    EXPECT_EQ(record->setupRate, 48000.0);
    EXPECT_EQ(record->setupMaxSamples, CVST3Loader::kMaxSamplesPerBlock);
}

TEST_F(FixtureInstance, MidiBecomesEventsAndParameterPoints)
{
    constexpr uint32_t T = 17;
    struct Row {
        uint8_t status, d1, d2;
        bool immediate;
        int32_t eventType; // -1 no event
        int32_t channel, pitch;
        float eventValue;
        int32_t pointId; // -1 no point
        double pointValue;
    };
    const Row rows[] = {
        {0x90, 60, 100, false, 0, 0, 60, 100.0f / 127.0f, -1, 0.0},
        {0x91, 61, 0, false, 0, 1, 61, 0.0f, -1, 0.0}, // velocity 0 stays a note-on
        {0x82, 62, 64, true, 1, 2, 62, 64.0f / 127.0f, -1, 0.0},
        {0xA3, 0x85, 0xFF, false, 3, 3, 5, 1.0f, -1, 0.0},
        {0xB0, 7, 127, false, -1, 0, 0, 0.0f, 0, 1.0},
        {0xB4, 7, 32, false, -1, 0, 0, 0.0f, 0, 32.0 / 127.0},
        {0xB0, 8, 5, false, -1, 0, 0, 0.0f, -1, 0.0}, // controller 8 is not mapped
        {0xE0, 0x00, 0x40, false, -1, 0, 0, 0.0f, 0, 8192.0 / 16383.0},
        {0xE0, 0x7F, 0x7F, false, -1, 0, 0, 0.0f, 0, 1.0},
        {0xD1, 64, 0, false, -1, 0, 0, 0.0f, 0, 64.0 / 127.0},
        {0xD0, 64, 0, false, -1, 0, 0, 0.0f, -1, 0.0}, // aftertouch mapped on channel 1 only
        {0xC0, 4, 0, false, -1, 0, 0, 0.0f, 2, 1.0},
        {0xC5, 3, 0, false, -1, 0, 0, 0.0f, 2, 0.75},
        {0xC0, 5, 0, false, -1, 0, 0, 0.0f, -1, 0.0}, // beyond the 4 steps
        {0xF0, 1, 2, false, -1, 0, 0, 0.0f, -1, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(row.status) << " " << int(row.d1) << " " << int(row.d2));
        ClearSeen(*record);
        instance->midiIn.Add(row.status, row.d1, row.d2, T, row.immediate);
        instance->Render(64);
        ASSERT_EQ(record->blocks, 1);
        if (row.eventType < 0) {
            EXPECT_EQ(record->eventCount, 0);
        } else {
            ASSERT_EQ(record->eventCount, 1);
            const fixture::EventSeen& e = record->events[0];
            EXPECT_EQ(e.type, row.eventType);
            EXPECT_EQ(e.channel, row.channel);
            EXPECT_EQ(e.pitch, row.pitch);
            EXPECT_EQ(e.offset, int32_t(T));
            EXPECT_EQ(e.noteId, -1);
            EXPECT_FLOAT_EQ(e.value, row.eventValue);
            EXPECT_EQ(e.flags, row.immediate ? 1 : 0);
        }
        if (row.pointId < 0) {
            EXPECT_EQ(record->pointCount, 0);
        } else {
            ASSERT_EQ(record->pointCount, 1);
            EXPECT_EQ(record->points[0].id, uint32_t(row.pointId));
            EXPECT_EQ(record->points[0].offset, int32_t(T));
            EXPECT_DOUBLE_EQ(record->points[0].value, row.pointValue);
            // The controller follows at the next wake-up of the editor.
            host->FlushParameters();
            EXPECT_DOUBLE_EQ(record->controllerValue[row.pointId], row.pointValue);
        }
    }
}

TEST_F(FixtureInstance, TransportFillsTheProcessContext)
{
    struct Row {
        bool playing;
        double tempo;
        int32_t num, den;
        int64_t ticks, samples;
    };
    for (const Row& row : {Row{false, 120.0, 4, 4, 0, 0}, Row{true, 93.5, 7, 8, 960000 * 3 + 480000, 123456789}}) {
        instance->transport.playing = row.playing;
        instance->transport.tempo = row.tempo;
        instance->transport.numerator = row.num;
        instance->transport.denominator = row.den;
        instance->transport.ticks = row.ticks;
        instance->transport.samples = row.samples;
        instance->Render(32);
        EXPECT_EQ(record->contextState, 0x2600u | (row.playing ? 0x2u : 0u));
        EXPECT_EQ(record->contextRate, 48000.0);
        EXPECT_EQ(record->tempo, row.tempo);
        EXPECT_EQ(record->sigNumerator, row.num);
        EXPECT_EQ(record->sigDenominator, row.den);
        EXPECT_NEAR(record->projectTimeMusic, row.ticks / 960000.0, 1e-9);
        EXPECT_EQ(record->projectTimeSamples, row.samples);
    }
}

// Main buses take the AAX channels in order; auxiliary buses active by default are
// switched off and touch no AAX channel; an inactive input is flagged silent.
TEST_F(FixtureInstance, BusesBindToTheAaxChannels)
{
    EXPECT_EQ(record->activeOutputs[0], 1);
    EXPECT_EQ(record->activeOutputs[1], 0);
    EXPECT_EQ(record->activeOutputs[2], 0);
    EXPECT_EQ(record->activeInputs[0], 1);
    EXPECT_EQ(record->activeInputs[1], 0);
    EXPECT_EQ(host->Loader()->OutputBusMask(), 1u);
    EXPECT_EQ(host->Loader()->InputBusMask(), 1u);
    for (auto& channel : instance->out)
        std::fill(channel.begin(), channel.end(), -7.0f);
    record->outputValue = 0.5f;
    instance->Render(256);
    struct Check {
        size_t channel;
        float value;
    };
    for (const Check& c : {Check{0, 0.5f}, Check{1, 0.5f}, Check{2, -7.0f}, Check{3, -7.0f}, Check{31, -7.0f}})
        for (size_t i = 0; i < 256; ++i)
            ASSERT_EQ(instance->out[c.channel][i], c.value) << "channel " << c.channel << " sample " << i;
    EXPECT_EQ(record->inputSilence[0], 0u);
    EXPECT_EQ(record->inputSilence[1], ~uint64_t(0));
}

// A block longer than the processor takes is cut into pieces, each event and point
// going to its piece at its offset within it.
TEST_F(FixtureInstance, LongBlocksAreCutToTheAnnouncedSize)
{
    const int32_t kMax = CVST3Loader::kMaxSamplesPerBlock;
    record->outputValue = 0.25f;
    instance->midiIn.Add(0x90, 60, 100, 5);
    instance->midiIn.Add(0x90, 62, 100, kMax + 9);
    instance->midiIn.Add(0xB0, 7, 127, kMax + 1);
    instance->Render(2 * kMax + 100);
    EXPECT_EQ(record->blocks, 3);
    EXPECT_EQ(record->maxSamples, kMax);
    EXPECT_EQ(record->lastSamples, 100);
    ASSERT_EQ(record->eventCount, 2);
    EXPECT_EQ(record->events[0].offset, 5);
    EXPECT_EQ(record->events[1].offset, 9);
    ASSERT_EQ(record->pointCount, 1);
    EXPECT_EQ(record->points[0].offset, 1);
    for (int32_t i = 0; i < 2 * kMax + 100; ++i)
        ASSERT_EQ(instance->out[0][static_cast<size_t>(i)], 0.25f) << i;
}

// The driver's change reaches the processor as a point at offset 0 of the next
// block; an update equal to the plug-in's current value is not forwarded.
TEST_F(FixtureInstance, HostParameterChangesReachTheProcessorInTheNextBlock)
{
    EXPECT_EQ(instance->parameters->SetParameterNormalizedValue("0", 0.7, 1), kSuccess);
    EXPECT_DOUBLE_EQ(record->controllerValue[0], 0.7);
    instance->Render(64);
    ASSERT_EQ(record->pointCount, 1);
    EXPECT_EQ(record->points[0].id, 0u);
    EXPECT_EQ(record->points[0].offset, 0);
    EXPECT_DOUBLE_EQ(record->points[0].value, 0.7);
    ClearSeen(*record);
    record->controllerValue[0] = 0.7;
    EXPECT_EQ(instance->parameters->SetParameterNormalizedValue("0", 0.7, 1), kSuccess);
    instance->Render(64);
    EXPECT_EQ(record->pointCount, 0);
    // Unknown identifiers, and the bypass, never reach the plug-in.
    EXPECT_EQ(instance->parameters->SetParameterNormalizedValue("1", 0.3, 1), kErrorUnknownParameter);
    EXPECT_EQ(instance->parameters->SetParameterNormalizedValue("x", 0.3, 1), kErrorUnknownParameter);
    EXPECT_EQ(instance->parameters->SetParameterNormalizedValue(kBypassId, 1.0, 1), kSuccess);
    EXPECT_EQ(instance->bypass, 1);
    instance->bypass = 0;
    instance->Render(64);
    EXPECT_EQ(record->pointCount, 0);
}

// Far more changes in one block than the rings hold: every parameter still ends on
// its latest value, on the processor and on the controller.
TEST_F(FixtureInstance, ManyChangesInOneBlockLoseNoLatestValue)
{
    for (int i = 1; i <= 200; ++i)
        instance->parameters->SetParameterNormalizedValue("0", i / 200.0, 1);
    for (int i = 1; i <= 200; ++i)
        instance->parameters->SetParameterNormalizedValue("2", i / 400.0, 1);
    instance->Render(64);
    EXPECT_DOUBLE_EQ(record->processorValue[0], 1.0);
    EXPECT_DOUBLE_EQ(record->processorValue[2], 0.5);
    // 200 controller messages for one mapped parameter in one block.
    for (int i = 0; i < 200; ++i)
        instance->midiIn.Add(0xB0, 7, static_cast<uint8_t>(i % 128), static_cast<uint32_t>(i / 4));
    instance->midiIn.packets.back().data[2] = 99;
    ClearSeen(*record);
    instance->Render(64);
    EXPECT_DOUBLE_EQ(record->processorValue[0], 99.0 / 127.0);
    host->FlushParameters();
    EXPECT_DOUBLE_EQ(record->controllerValue[0], 99.0 / 127.0);
    // Later changes go through the rings again, in order.
    ClearSeen(*record);
    instance->parameters->SetParameterNormalizedValue("0", 0.125, 1);
    instance->Render(64);
    ASSERT_EQ(record->pointCount, 1);
    EXPECT_DOUBLE_EQ(record->points[0].value, 0.125);
}

// An edit in the plug-in's editor: the AAX parameter follows while touched, the
// host's echo is not sent back to the plug-in, and the processor gets the value.
TEST_F(FixtureInstance, EditorEditsReachTheAaxParameterAndTheProcessor)
{
    CVST3Loader* loader = host->Loader();
    EXPECT_EQ(loader->beginEdit(0), Steinberg::kResultOk);
    bool touched = false;
    ASSERT_TRUE(instance->parameters->GetTouchState("0", touched));
    EXPECT_TRUE(touched);
    EXPECT_EQ(loader->performEdit(0, 0.4), Steinberg::kResultOk);
    EXPECT_EQ(loader->endEdit(0), Steinberg::kResultOk);
    ASSERT_TRUE(instance->parameters->GetTouchState("0", touched));
    EXPECT_FALSE(touched);
    double value = 0.0;
    ASSERT_EQ(instance->parameters->GetParameterNormalizedValue("0", value), kSuccess);
    EXPECT_DOUBLE_EQ(value, 0.4);
    EXPECT_EQ(record->controllerSets, 0); // the echo did not come back
    instance->Render(64);
    ASSERT_EQ(record->pointCount, 1);
    EXPECT_DOUBLE_EQ(record->points[0].value, 0.4);
}

// What the processor writes back reaches the controller on the 50 ms timer.
TEST_F(FixtureInstance, ProcessorOutputReachesTheControllerOnTheTimer)
{
    record->emitOutputChange = 0;
    instance->Render(64);
    instance->Render(64);
    EXPECT_EQ(record->controllerSets, 0);
    timers.Tick();
    EXPECT_EQ(record->controllerSets, 2);
    EXPECT_DOUBLE_EQ(record->controllerValue[0], 0.125 * 2);
}

TEST_F(FixtureInstance, RestartComponentAnswersByFlag)
{
    CVST3Loader* loader = host->Loader();
    const int32_t before = record->midiAssignmentCalls;
    struct Row {
        int32_t flags;
        Steinberg::tresult result;
        int32_t mappingCalls;
    };
    for (const Row& row : {Row{0x1, Steinberg::kResultFalse, 0}, Row{0x2, Steinberg::kResultOk, 0}, Row{0x4, Steinberg::kResultOk, 0},
             Row{0x8, Steinberg::kResultOk, 0}, Row{0x10, Steinberg::kResultOk, 0}, Row{0x20, Steinberg::kResultOk, 16 * 130}}) {
        const int32_t start = record->midiAssignmentCalls;
        EXPECT_EQ(loader->restartComponent(row.flags), row.result) << row.flags;
        EXPECT_EQ(record->midiAssignmentCalls - start, row.mappingCalls) << row.flags;
    }
    EXPECT_GE(before, 16 * 130);
}

TEST_F(FixtureInstance, HostApplicationAnswers)
{
    CVST3Loader* loader = host->Loader();
    Steinberg::Vst::String128 name{};
    ASSERT_EQ(loader->getName(name), Steinberg::kResultOk);
    std::string text;
    for (size_t i = 0; name[i]; ++i)
        text.push_back(static_cast<char>(name[i]));
    EXPECT_EQ(text, "Norvak AAX Wrapper");
    void* obj = nullptr;
    Steinberg::TUID message, attributes, other;
    std::memcpy(message, Steinberg::Vst::IMessage_iid, 16);
    std::memcpy(attributes, Steinberg::Vst::IAttributeList_iid, 16);
    std::memcpy(other, Steinberg::Vst::IComponent_iid, 16);
    ASSERT_EQ(loader->createInstance(message, message, &obj), Steinberg::kResultOk);
    static_cast<Steinberg::FUnknown*>(obj)->release();
    ASSERT_EQ(loader->createInstance(attributes, attributes, &obj), Steinberg::kResultOk);
    static_cast<Steinberg::FUnknown*>(obj)->release();
    EXPECT_EQ(loader->createInstance(message, attributes, &obj), Steinberg::kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(loader->queryInterface(other, &obj), Steinberg::kNoInterface);
}

// The state payload is both parts behind their lengths; a chunk whose lengths run
// past its size, or leave bytes over, is refused and changes nothing.
TEST_F(FixtureInstance, StateLayoutAndMalformedStatesAreRefused)
{
    record->processorValue[0] = 0.5;
    record->processorValue[3] = 0.75;
    uint32_t size = 0;
    host->GetState(size, nullptr);
    ASSERT_EQ(size, 32u + 32u + 60u);
    std::vector<uint8_t> payload(size, 0xEE); // the data area the size query asks for
    host->GetState(size, payload.data());
    EXPECT_EQ(payload[72], 0xEE); // C + K + 8 bytes written
    uint32_t c = 0, k = 0;
    std::memcpy(&c, payload.data(), 4);
    std::memcpy(&k, payload.data() + 4 + c, 4);
    EXPECT_EQ(c, 32u);
    EXPECT_EQ(k, 32u);
    double first = 0.0;
    std::memcpy(&first, payload.data() + 4, 8);
    EXPECT_EQ(first, 0.5);

    record->processorValue[0] = 0.0;
    struct Bad {
        const char* what;
        std::function<void(std::vector<uint8_t>&, uint32_t&)> spoil;
    };
    const Bad bad[] = {
        {"component length past the end", [](std::vector<uint8_t>& p, uint32_t&) { p[0] = 0xFF; p[3] = 0x7F; }},
        {"component length past the size", [](std::vector<uint8_t>& p, uint32_t&) { p[0] = 200; }},
        {"controller length past the end", [](std::vector<uint8_t>& p, uint32_t&) { p[39] = 0x7F; }},
        {"controller length past the size", [](std::vector<uint8_t>& p, uint32_t&) { p[36] = 85; }},
        {"truncated", [](std::vector<uint8_t>& p, uint32_t& s) { s = 71; p.resize(s); }},
        {"too short for the lengths", [](std::vector<uint8_t>& p, uint32_t& s) { s = 6; p.resize(s); }},
        // Well laid out, but the plug-in refuses a component state of half its size.
        {"component state the plug-in refuses",
            [](std::vector<uint8_t>& p, uint32_t& s) {
                std::vector<uint8_t> half{16, 0, 0, 0};
                half.insert(half.end(), p.begin() + 4, p.begin() + 20);
                half.insert(half.end(), p.begin() + 36, p.begin() + 72);
                p = half;
                s = static_cast<uint32_t>(p.size());
            }},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> spoilt = payload;
        uint32_t spoiltSize = size;
        b.spoil(spoilt, spoiltSize);
        EXPECT_FALSE(host->SetState(spoiltSize, spoilt.data())) << b.what;
        EXPECT_EQ(record->processorValue[0], 0.0) << b.what;
    }
    EXPECT_TRUE(host->SetState(size, payload.data()));
    EXPECT_EQ(record->processorValue[0], 0.5);
}

// Without the host's rate the processor is set up at the first block's rate, by the
// timer, and activated as a host activates it before its first block; blocks before
// that are silent.
TEST(FakeHostVst3, WithoutHostRateTheFirstBlockGivesIt)
{
    ManualTimers timers;
    Instance instance(FixtureOptions(), 96000.0f, false);
    ASSERT_NE(instance.Host(), nullptr);
    fixture::Record* record = RecordOf(instance.parameters->PluginPath());
    ASSERT_NE(record, nullptr);
    ClearSeen(*record);
    record->setupRate = 0.0;
    record->outputValue = 1.0f;
    std::fill(instance.out[0].begin(), instance.out[0].end(), 3.0f);
    instance.Render(64);
    EXPECT_EQ(record->blocks, 0);
    EXPECT_EQ(instance.out[0][0], 0.0f);
    timers.Tick();
    EXPECT_EQ(record->setupRate, 96000.0);
    EXPECT_TRUE(record->active);
    instance.Render(64);
    EXPECT_EQ(record->blocks, 1);
    EXPECT_EQ(record->inactiveBlocks, 0);
    EXPECT_EQ(instance.out[0][0], 1.0f);
}

// Only the maker's plug-ins are hosted: the vendor compared without case, the
// unique identifier 0 or the product code.
TEST(FakeHostVst3, AcceptanceRule)
{
    struct Row {
        const char* vendor;
        int32_t id;
        bool accepted;
    };
    for (const Row& row : {Row{"Norvak", 0, true}, Row{"NORVAK", 0, true}, Row{"norvak", int32_t(cWrapper_ProductID), true},
             Row{"Norvak Audio", 0, false}, Row{"", 0, false}, Row{"Elsewhere", 0, false}, Row{"Norvak", 0x41424344, false}})
        EXPECT_EQ(Fennick_Parameters::Accepts(row.vendor, row.id), row.accepted) << row.vendor << " " << row.id;

    ManualTimers timers;
    Instance foreign(FixtureOptions(FENNICK_FOREIGN_FIXTURE_DIR));
    EXPECT_FALSE(foreign.parameters->PluginPath().empty());
    EXPECT_EQ(foreign.Host(), nullptr);
    EXPECT_EQ(foreign.parameters->Parameters().Count(), 1u); // the bypass alone
    std::fill(foreign.out[0].begin(), foreign.out[0].end(), 3.0f);
    foreign.Render(64);
    EXPECT_EQ(foreign.out[0][0], 0.0f);
    uint32_t size = 1;
    EXPECT_EQ(foreign.parameters->GetChunkSize(kPluginStateChunkId, size), kSuccess);
    EXPECT_EQ(size, 0u);

    Instance missing(FixtureOptions("/nonexistent"));
    EXPECT_TRUE(missing.parameters->PluginPath().empty());
    EXPECT_EQ(missing.Host(), nullptr);
}

// The block path allocates nothing and waits on nothing.
TEST_F(FixtureInstance, ProcessPathIsRealTimeSafe)
{
    instance->Render(64); // first block: the processing switch, the log's thread buffers
    record->emitOutputChange = 0;
    for (int i = 0; i < 50; ++i)
        instance->parameters->SetParameterNormalizedValue("0", i / 50.0, 1);
    instance->midiIn.Add(0x90, 60, 100, 3);
    instance->midiIn.Add(0xB0, 7, 10, 4);
    instance->midiIn.Add(0xC0, 2, 0, 5);
    const rtguard::Counts counts = rtguard::measure([&] {
        AlgorithmContext* one = &instance->context;
        instance->length = 512;
        Fennick_AlgorithmProcessProc(&one, &one + 1);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(record->eventCount, 1);
}
