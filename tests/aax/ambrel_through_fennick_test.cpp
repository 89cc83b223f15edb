// The product's bundle hosted by the wrapper as an AAX host drives it: found, its
// vendor, version and parameters reported, a note played through the process
// procedure sounding as the plug-in itself plays it, its state kept in the 'Osn2'
// chunk and the AAX parameters in 'elck'; and the same note through its VST2 entry.
#include "tests/aax/AaxDriver.h"
#include "tests/support/RtGuard.h"
#include "tests/support/SpectralPeak.h"
#include "tests/support/TempDir.h"
#include "tests/support/Vst3TestHost.h"

#include "FakeHostVST2.h"
#include "Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

using namespace fennick_test;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512, kBlocks = 120, kNoteBlock = 4, kNoteOffset = 37;

std::string BundleFolder()
{
    return std::filesystem::path(AMBREL_BUNDLE).parent_path().string();
}

Fennick_Parameters::Options Vst3Options()
{
    Fennick_Parameters::Options options;
    options.extension = "vst3";
    options.searchFolders = {BundleFolder()};
    return options;
}

Fennick_Parameters::Options Vst2Options()
{
    Fennick_Parameters::Options options;
    options.extension = "vst";
    options.searchFolders = {std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux"};
    return options;
}

// The note through the process procedure, the left channel.
std::vector<float> RenderThroughWrapper(Instance& instance)
{
    std::vector<float> left;
    for (int32_t b = 0; b < kBlocks; ++b) {
        if (b == kNoteBlock)
            instance.midiIn.Add(0x90, 69, 100, kNoteOffset);
        instance.Render(kBlock);
        left.insert(left.end(), instance.out[0].begin(), instance.out[0].begin() + kBlock);
    }
    return left;
}

// A real-time instance's blocks under the real-time guard, its first block
// included, at the pace of a host's audio thread until its model plays (a
// real-time block renders silence while the model builds), then a note's blocks
// back to back; a parameter moves before the first block and then and again, as
// automation does: what the guard counted, and the note's peak.
struct RealTimeRun {
    rtguard::Counts counts;
    double peak = 0.0;
};

RealTimeRun RenderInRealTime(Instance& instance)
{
    RealTimeRun run;
    const std::string automated = instance.parameters->Parameters().At(1).id;
    int32_t blocks = 0;
    auto block = [&] {
        if (blocks++ % 50 == 0)
            instance.parameters->SetParameterNormalizedValue(automated, (blocks / 50) % 2 ? 0.375 : 0.625, 1);
        const rtguard::Counts c = rtguard::measure([&] { instance.Render(kBlock); });
        run.counts.allocations += c.allocations;
        run.counts.frees += c.frees;
        run.counts.blockingWaits += c.blockingWaits;
        for (int32_t i = 0; i < kBlock; ++i)
            run.peak = std::max(run.peak, std::fabs(double(instance.out[0][i])));
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int32_t b = 0; run.peak == 0.0 && std::chrono::steady_clock::now() < until; ++b) {
        if (b % 100 == 0)
            instance.midiIn.Add(0x90, 69, 100, kNoteOffset);
        block();
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 * kBlock / int(kRate)));
    }
    instance.midiIn.Add(0x90, 72, 100, kNoteOffset);
    for (int32_t b = 0; b < kBlocks; ++b)
        block();
    return run;
}

// The same note played on the plug-in directly, offline (so that both renders are
// deterministic), set up and activated as a VST3 host does.
std::vector<float> RenderDirectly()
{
    using namespace vst3_test;
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    EXPECT_TRUE(module.Ok()) << module.Error();
    Plugin plugin(module, "vroNVASIOsn2Proc");
    EXPECT_EQ(plugin.component->initialize(nullptr), kResultOk);
    ProcessSetup setup{kOffline, kSample32, 4096, kRate};
    EXPECT_EQ(plugin.processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(plugin.component->setActive(true), kResultOk);
    plugin.processor->setProcessing(true);
    Block block(kBlock * kBlocks, kRate);
    block.data.processMode = kOffline;
    for (int32_t b = 0; b < kBlocks; ++b) {
        block.events.Clear();
        if (b == kNoteBlock)
            block.events.Note(true, kNoteOffset, 69, 100.0f / 127.0f);
        plugin.processor->process(block.At(b * kBlock, kBlock));
    }
    return block.left;
}

// The larger difference, in dB below the peak of `reference`.
double DifferenceDb(const std::vector<float>& a, const std::vector<float>& reference)
{
    double peak = 0.0, diff = 0.0;
    for (size_t i = 0; i < reference.size() && i < a.size(); ++i) {
        peak = std::max(peak, std::fabs(double(reference[i])));
        diff = std::max(diff, std::fabs(double(a[i]) - double(reference[i])));
    }
    return diff == 0.0 ? -400.0 : 20.0 * std::log10(diff / peak);
}

double Peak(const std::vector<float>& v)
{
    double peak = 0.0;
    for (float x : v)
        peak = std::max(peak, std::fabs(double(x)));
    return peak;
}

std::vector<uint8_t> ChunkBytes(const Fennick_Parameters& p, uint32_t id, Result* result = nullptr)
{
    uint32_t size = 0;
    EXPECT_EQ(p.GetChunkSize(id, size), kSuccess);
    ChunkRecord record(size);
    const Result r = p.GetChunk(id, record);
    if (result)
        *result = r;
    EXPECT_EQ(static_cast<uint32_t>(record.Header().size), size);
    return std::vector<uint8_t>(record.Data(), record.Data() + size);
}

// The identifier of the AAX parameter of that name; empty when none.
std::string IdNamed(const Instance& instance, const std::string& name)
{
    const ParameterManager& parameters = instance.parameters->Parameters();
    for (size_t i = 0; i < parameters.Count(); ++i)
        if (parameters.At(i).name == name)
            return parameters.At(i).id;
    return {};
}

struct Chunk {
    uint32_t id;
    std::vector<uint8_t> bytes;
};

// The host sets the chunks in the order given, each accepted; its timers tick while
// the two halves of the state meet. A state is a load: in an instance that is
// already processing it cuts the output and fades it back in over 0.3 s, and the
// host's blocks run past that fade (a new instance given the state before its
// first block plays it at once).
void Restore(Instance& instance, ManualTimers& timers, const std::vector<Chunk>& chunks)
{
    for (const Chunk& chunk : chunks) {
        ChunkRecord record(chunk.bytes.size());
        record.Header().size = static_cast<int32_t>(chunk.bytes.size());
        std::memcpy(record.Data(), chunk.bytes.data(), chunk.bytes.size());
        EXPECT_EQ(instance.parameters->SetChunk(chunk.id, record), kSuccess);
    }
    const int loadFadeBlocks = static_cast<int>(std::ceil(0.3 * kRate / kBlock));
    for (int i = 0; i < 8 + loadFadeBlocks; ++i) {
        timers.Tick();
        instance.Render(kBlock);
    }
}

} // namespace

TEST(AmbrelThroughFennick, ReportsThePluginAndPlaysItsNote)
{
    ManualTimers timers;
    Instance instance(Vst3Options(), kRate, true, true);
    ASSERT_NE(instance.Host(), nullptr) << instance.parameters->PluginPath();
    EXPECT_EQ(instance.parameters->PluginPath(), std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    EXPECT_EQ(instance.Host()->GetVendor(), "Norvak");
    EXPECT_EQ(instance.Host()->GetVersion(), "2.0.0.1183");
    const int32_t count = instance.Host()->GetParameterCount();
    ASSERT_GT(count, 0);
    int32_t exposed = 0;
    for (int32_t i = 0; i < count; ++i) {
        std::string name;
        float value = 0.0f;
        bool automatable = false;
        exposed += instance.Host()->GetParameterInfo(i, name, value, automatable) ? 1 : 0;
    }
    EXPECT_EQ(instance.parameters->Parameters().Count(), static_cast<size_t>(exposed) + 1);

    // Offline (the instance's mode), the wrapper plays the note as the plug-in
    // itself does; an offline block waits for the work asked before it by design.
    const std::vector<float> wrapped = RenderThroughWrapper(instance);
    const std::vector<float> direct = RenderDirectly();
    ASSERT_GT(Peak(direct), 1e-3);
    EXPECT_LT(DifferenceDb(wrapped, direct), -90.0);

    // Bypassed, the stereo input passes and the rest is silent.
    std::fill(instance.in[0].begin(), instance.in[0].end(), 0.25f);
    instance.parameters->SetParameterNormalizedValue(kBypassId, 1.0, 1);
    instance.Render(kBlock);
    EXPECT_EQ(instance.out[0][100], 0.25f);
    EXPECT_EQ(instance.out[1][100], 0.0f);

    // In real time the process procedure neither allocates nor waits, from its
    // first block on.
    Instance live(Vst3Options(), kRate, true, false);
    ASSERT_NE(live.Host(), nullptr);
    const RealTimeRun run = RenderInRealTime(live);
    EXPECT_TRUE(run.counts.clean()) << run.counts;
    EXPECT_GT(run.peak, 1e-3);
}

// 'Osn2' saved, restored on a fresh instance and saved again gives the same bytes;
// its size is the states' plus 60. Malformed records are refused and change nothing.
TEST(AmbrelThroughFennick, PluginStateChunkRoundTrips)
{
    ManualTimers timers;
    Instance a(Vst3Options(), kRate);
    ASSERT_NE(a.Host(), nullptr);
    const std::string id = a.parameters->Parameters().At(1).id;
    a.parameters->SetParameterNormalizedValue(id, 0.375, 1);
    a.Render(kBlock);
    timers.Tick();
    const std::vector<uint8_t> saved = ChunkBytes(*a.parameters, kPluginStateChunkId);
    ASSERT_GT(saved.size(), 8u);

    Instance b(Vst3Options(), kRate);
    ASSERT_NE(b.Host(), nullptr);
    const std::vector<uint8_t> fresh = ChunkBytes(*b.parameters, kPluginStateChunkId);
    uint32_t c = 0, k = 0;
    std::memcpy(&c, saved.data(), 4);
    std::memcpy(&k, saved.data() + 4 + c, 4);
    EXPECT_EQ(saved.size(), c + k + 60);
    ChunkRecord record(saved.size());
    record.Header().size = static_cast<int32_t>(saved.size());
    std::memcpy(record.Data(), saved.data(), saved.size());

    // Refused: the size field past the record, lengths past the payload, a payload cut short.
    {
        ChunkRecord past = record;
        past.Header().size += 16;
        EXPECT_EQ(b.parameters->SetChunk(kPluginStateChunkId, past), kErrorMalformedChunk);
        ChunkRecord lengths = record;
        lengths.Data()[3] = 0x7F;
        EXPECT_EQ(b.parameters->SetChunk(kPluginStateChunkId, lengths), kErrorMalformedChunk);
        ChunkRecord cut(c + k + 8 - 9);
        std::memcpy(cut.Data(), saved.data(), cut.Capacity());
        cut.Header().size = static_cast<int32_t>(cut.Capacity());
        EXPECT_EQ(b.parameters->SetChunk(kPluginStateChunkId, cut), kErrorMalformedChunk);
        EXPECT_FALSE(b.parameters->IsLoadingChunk());
        EXPECT_EQ(ChunkBytes(*b.parameters, kPluginStateChunkId), fresh);
    }
    EXPECT_EQ(b.parameters->SetChunk(kPluginStateChunkId, record), kSuccess);
    EXPECT_FALSE(b.parameters->IsLoadingChunk());
    EXPECT_EQ(ChunkBytes(*b.parameters, kPluginStateChunkId), saved);
}

// A state whose controller part the plug-in refuses changes nothing, though the
// component took its part first (the stored input: byte 0 clear for the plug-in's
// state chunk with no size field, then the record's data, a valid component state
// with parameter 1 at 0.375 and the first 16 bytes of it as the controller's part).
TEST(AmbrelThroughFennick, StateWithARefusedControllerPartChangesNothing)
{
    ManualTimers timers;
    Instance b(Vst3Options(), kRate);
    ASSERT_NE(b.Host(), nullptr);
    const std::vector<uint8_t> before = ChunkBytes(*b.parameters, kPluginStateChunkId);
    const std::string input =
        Norvak::test::ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/aax-state-controller-part-refused.in");
    ASSERT_GT(input.size(), 9u);
    ASSERT_EQ(input[0], 0);
    ChunkRecord record(input.size() - 1);
    record.Header().size = static_cast<int32_t>(input.size() - 1);
    std::memcpy(record.Data(), input.data() + 1, input.size() - 1);
    EXPECT_EQ(b.parameters->SetChunk(kPluginStateChunkId, record), kErrorMalformedChunk);
    EXPECT_FALSE(b.parameters->IsLoadingChunk());
    EXPECT_EQ(ChunkBytes(*b.parameters, kPluginStateChunkId), before);
}

// A restore starts the piano's history over: an instance that played a note (and
// rested until its tail ended, the host's timers ticking) and then got its own
// state back plays the next note as a new instance given that plug-in state plays
// it: its plug-in state alone, offline and in real time, and both chunks in either
// order, offline.
TEST(AmbrelThroughFennick, AStateRestoredAfterANotePlaysAsInANewInstance)
{
    ManualTimers timers;
    struct Row {
        const char* name;
        std::vector<uint32_t> order;
    };
    const Row rows[] = {{"'Osn2' alone", {kPluginStateChunkId}},
        {"'elck' then 'Osn2'", {EffectParameters::kControlsChunkId, kPluginStateChunkId}},
        {"'Osn2' then 'elck'", {kPluginStateChunkId, EffectParameters::kControlsChunkId}}};
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "in real time");
        std::vector<uint8_t> firstState;
        std::vector<float> reference;
        for (const Row& row : rows) {
            // In real time the plug-in renders against the clock (its reverb's workers
            // may be late under load): the orders, which differ only in values, are
            // compared offline.
            if (!offline && row.order.size() > 1)
                continue;
            SCOPED_TRACE(row.name);
            // In real time the restored model takes over once the processor's worker
            // has built it, at no set time (late on a loaded machine), and the new
            // instance's reverb may be late too: the row is played again, at most five
            // times, until the two agree; history heard after a restore still fails.
            for (int attempt = 0; attempt < (offline ? 1 : 5); ++attempt) {
                if (!offline)
                    reference.clear();
                Instance played(Vst3Options(), kRate, true, offline);
                ASSERT_NE(played.Host(), nullptr);
                RenderThroughWrapper(played);
                played.midiIn.Add(0x80, 69, 0, 0);
                for (int i = 0; i < 300; ++i) {
                    played.Render(kBlock);
                    timers.Tick();
                }
                std::vector<Chunk> chunks;
                for (const uint32_t id : row.order)
                    chunks.push_back({id, ChunkBytes(*played.parameters, id)});
                const std::vector<uint8_t> state = ChunkBytes(*played.parameters, kPluginStateChunkId);
                ASSERT_GT(state.size(), 8u);
                if (firstState.empty())
                    firstState = state;
                EXPECT_EQ(state, firstState) << "each played instance saves the same state";
                Restore(played, timers, chunks);
                const std::vector<float> after = RenderThroughWrapper(played);
                if (reference.empty()) {
                    Instance fresh(Vst3Options(), kRate, true, offline);
                    ASSERT_NE(fresh.Host(), nullptr);
                    Restore(fresh, timers, {{kPluginStateChunkId, state}});
                    reference = RenderThroughWrapper(fresh);
                    ASSERT_GT(Peak(reference), 1e-3);
                }
                const double db = DifferenceDb(after, reference);
                std::printf("%s, %s: the note after the restore %.1f dB from a new instance's (peak %.3g)\n",
                    offline ? "offline" : "real time", row.name, db, Peak(after));
                if (db < -100.0 || attempt == (offline ? 0 : 4)) {
                    EXPECT_LT(db, -100.0) << "the history before the restore is heard";
                    break;
                }
            }
        }
    }
}

// An AAX host may set an instance's chunks in either order. A saved instance (a
// volume the host set, a note played) gives its controls and plug-in state chunks
// to new instances, one order or the other: each plays a note as a new instance
// given the plug-in state alone, and shows the host the saved values (its controls
// chunk reads back as saved; the plug-in state alone shows the volume).
TEST(AmbrelThroughFennick, SavedChunksPlayTheSavedSoundInEitherOrder)
{
    ManualTimers timers;
    Instance saved(Vst3Options(), kRate, true, true);
    ASSERT_NE(saved.Host(), nullptr);
    const std::string volume = IdNamed(saved, "Volume");
    ASSERT_FALSE(volume.empty());
    // From the start the host sees the values the plug-in holds, those of the knobs
    // that stand for controls among them.
    const ParameterManager& parameters = saved.parameters->Parameters();
    for (size_t i = 1; i < parameters.Count(); ++i) {
        double held = -1.0;
        ASSERT_TRUE(saved.Host()->GetParameterValue(std::stoi(parameters.At(i).id), held));
        EXPECT_EQ(parameters.At(i).normalized, held) << parameters.At(i).name;
    }
    ASSERT_EQ(saved.parameters->SetParameterNormalizedValue(volume, 0.25, 1), kSuccess);
    // Saved right after the note: the controller has not ticked since the host's edit.
    RenderThroughWrapper(saved);
    const uint32_t controlsId = EffectParameters::kControlsChunkId;
    const std::vector<uint8_t> controls = ChunkBytes(*saved.parameters, controlsId);
    const std::vector<uint8_t> state = ChunkBytes(*saved.parameters, kPluginStateChunkId);
    ASSERT_GT(state.size(), 8u);

    Instance alone(Vst3Options(), kRate, true, true);
    ASSERT_NE(alone.Host(), nullptr);
    Restore(alone, timers, {{kPluginStateChunkId, state}});
    double value = 0.0;
    EXPECT_EQ(alone.parameters->GetParameterNormalizedValue(volume, value), kSuccess);
    EXPECT_EQ(value, 0.25) << "the host does not see the restored value";
    const std::vector<float> reference = RenderThroughWrapper(alone);
    ASSERT_GT(Peak(reference), 1e-3);

    struct Row {
        const char* name;
        std::vector<Chunk> chunks;
    };
    const Row rows[] = {{"'elck' then 'Osn2'", {{controlsId, controls}, {kPluginStateChunkId, state}}},
        {"'Osn2' then 'elck'", {{kPluginStateChunkId, state}, {controlsId, controls}}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Instance fresh(Vst3Options(), kRate, true, true);
        ASSERT_NE(fresh.Host(), nullptr);
        Restore(fresh, timers, row.chunks);
        value = 0.0;
        EXPECT_EQ(fresh.parameters->GetParameterNormalizedValue(volume, value), kSuccess);
        EXPECT_EQ(value, 0.25);
        EXPECT_EQ(ChunkBytes(*fresh.parameters, controlsId), controls);
        const std::vector<float> played = RenderThroughWrapper(fresh);
        const double db = DifferenceDb(played, reference);
        std::printf("%s: the note %.1f dB from the plug-in state's alone (peak %.3g)\n", row.name, db, Peak(played));
        EXPECT_LT(db, -100.0) << "peak " << Peak(played);
    }
}

// An AAX host resets a parameter to its default (and offers the default as the value
// a new instance has): under the wrapper the plug-in's defaults are the values of
// the preset a new instance starts on, not those of its description (Dynamics 0.5
// there, "Concert Grand" plays 0.7468).
TEST(AmbrelThroughFennick, ParameterDefaultsAreTheValuesANewInstanceStartsOn)
{
    Instance instance(Vst3Options(), kRate, true, true);
    ASSERT_NE(instance.Host(), nullptr);
    const ParameterManager& parameters = instance.parameters->Parameters();
    std::string differing;
    size_t compared = 0;
    // (A hardware knob stands for its control and keeps its own default.)
    const std::regex knob(R"(Page \d+ Knob \d+ \(.*\))");
    for (size_t i = 1; i < parameters.Count(); ++i) {
        const Parameter& p = parameters.At(i);
        if (std::regex_match(p.name, knob))
            continue;
        ++compared;
        if (std::fabs(p.defaultValue - p.normalized) > 1e-6)
            differing += p.name + " (" + std::to_string(p.defaultValue) + " vs " + std::to_string(p.normalized) + ") ";
    }
    EXPECT_GT(compared, 100u);
    EXPECT_EQ(differing, "");
    const Parameter* dynamics = parameters.Find(IdNamed(instance, "Dynamics"));
    ASSERT_NE(dynamics, nullptr);
    EXPECT_NEAR(dynamics->defaultValue, 0.7468, 1e-4);
}

TEST(AmbrelThroughFennick, ControlsChunkAndResultCodes)
{
    ManualTimers timers;
    Instance a(Vst3Options(), kRate);
    ASSERT_NE(a.Host(), nullptr);
    int32_t chunks = 0;
    a.parameters->GetNumberOfChunks(chunks);
    EXPECT_EQ(chunks, 2);
    struct Row {
        int32_t index;
        uint32_t id;
        Result result;
    };
    for (const Row& row : {Row{0, FourCC("elck"), kSuccess}, Row{1, FourCC("Osn2"), kSuccess},
             Row{2, 0, kErrorUnknownChunkIndex}, Row{-1, 0, kErrorUnknownChunkIndex}}) {
        uint32_t id = 1234;
        EXPECT_EQ(a.parameters->GetChunkIDFromIndex(row.index, id), row.result) << row.index;
        EXPECT_EQ(id, row.id) << row.index;
    }
    uint32_t size = 99;
    EXPECT_EQ(a.parameters->GetChunkSize(FourCC("abcd"), size), kErrorUnknownChunkId);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(a.parameters->SetParameterNormalizedValue("99999", 0.5, 1), kErrorUnknownParameter);

    const std::string id = a.parameters->Parameters().At(1).id;
    a.parameters->SetParameterNormalizedValue(id, 0.625, 1);
    const std::vector<uint8_t> controls = ChunkBytes(*a.parameters, FourCC("elck"));
    Instance b(Vst3Options(), kRate);
    ChunkRecord record(controls.size());
    record.Header().size = static_cast<int32_t>(controls.size());
    std::memcpy(record.Data(), controls.data(), controls.size());
    EXPECT_EQ(b.parameters->SetChunk(FourCC("elck"), record), kSuccess);
    EXPECT_FALSE(b.parameters->IsLoadingChunk());
    double value = 0.0;
    EXPECT_EQ(b.parameters->GetParameterNormalizedValue(id, value), kSuccess);
    EXPECT_DOUBLE_EQ(value, 0.625);
    record.Header().size = 3;
    EXPECT_EQ(b.parameters->SetChunk(FourCC("elck"), record), kErrorMalformedChunk);
}

// With no editor open, the controller ticks on the run loop the wrapper offers, on
// the thread of the host's wake-ups: a hardware knob the host moves drives its
// control ("Volume"), and the control's new value, held while the host was calling
// the controller, reaches the AAX host at a tick.
TEST(AmbrelThroughFennick, ControllerTicksWithNoEditorOpen)
{
    ManualTimers timers;
    Instance instance(Vst3Options(), kRate);
    ASSERT_NE(instance.Host(), nullptr);
    std::string knob, volume;
    const ParameterManager& parameters = instance.parameters->Parameters();
    for (size_t i = 0; i < parameters.Count(); ++i) {
        const Parameter& p = parameters.At(i);
        if (p.name == "Volume")
            volume = p.id;
        if (p.name == "Page 1 Knob 1 (Volume)")
            knob = p.id;
    }
    ASSERT_FALSE(knob.empty());
    ASSERT_FALSE(volume.empty());
    EXPECT_EQ(instance.parameters->SetParameterNormalizedValue(knob, 0.25, 1), kSuccess);
    double value = 0.0;
    // The controller asks for a tick every 20 ms; the loader's timer serves what is due.
    for (int i = 0; i < 40 && value != 0.25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        timers.Tick();
        instance.parameters->GetParameterNormalizedValue(volume, value);
    }
    EXPECT_EQ(value, 0.25) << "the knob's control never reached the host";
}

// The same note through the module's VST2 entry, with the check sequence run: it
// sounds from the note on, at A4.
TEST(AmbrelThroughFennick, Vst2EntryPlaysTheSameNote)
{
    CLog::GetInstance()->Levels().Set("bundle", CLog::eDebug);
    ManualTimers timers;
    Instance instance(Vst2Options(), kRate);
    CLog::GetInstance()->Levels().Set("bundle", CLog::eWarning);
    ASSERT_NE(instance.Host(), nullptr) << instance.parameters->PluginPath();
    auto* host = static_cast<CFakeHostVST2*>(instance.Host());
    EXPECT_EQ(host->GetVendor(), "Norvak");
    EXPECT_EQ(static_cast<uint32_t>(host->GetUniqueId()), cWrapper_ProductID);
    EXPECT_GT(host->GetParameterCount(), 0);
    EXPECT_EQ(instance.parameters->Parameters().Count(), static_cast<size_t>(host->GetParameterCount()) + 1);

    // The entry renders against the clock (its reverb's workers may be late under
    // load), so the note is checked by its onset and pitch rather than sample by sample.
    const std::vector<float> wrapped = RenderThroughWrapper(instance);
    EXPECT_EQ(host->TimeInfo().sampleRate, kRate);
    const size_t noteAt = static_cast<size_t>(kNoteBlock * kBlock + kNoteOffset);
    for (size_t i = 0; i < noteAt; ++i)
        ASSERT_EQ(wrapped[i], 0.0f) << "sound before the note, at " << i;
    const size_t from = noteAt + static_cast<size_t>(0.15 * kRate);
    ASSERT_GT(Peak(wrapped), 1e-3);
    const double f0 = kelm_test::spectralPeak(wrapped, from, wrapped.size() - from, 440.0, 60.0, kRate);
    EXPECT_NEAR(1200.0 * std::log2(f0 / 440.0), 0.0, 5.0) << f0 << " Hz";

    // Its chunk, restored on a second instance, reads back the same.
    const std::vector<uint8_t> saved = ChunkBytes(*instance.parameters, kPluginStateChunkId);
    ASSERT_FALSE(saved.empty());
    Instance second(Vst2Options(), kRate);
    ASSERT_NE(second.Host(), nullptr);
    ChunkRecord record(saved.size());
    record.Header().size = static_cast<int32_t>(saved.size());
    std::memcpy(record.Data(), saved.data(), saved.size());
    EXPECT_EQ(second.parameters->SetChunk(kPluginStateChunkId, record), kSuccess);
    EXPECT_EQ(ChunkBytes(*second.parameters, kPluginStateChunkId), saved);
}

TEST(FakeHostVst2, VersionText)
{
    struct Row {
        int32_t version;
        const char* text;
    };
    for (const Row& row : {Row{0, ""}, Row{5, "V5"}, Row{0x010203, "V1.2.3"}, Row{0x01000000, "V1.0.0.0"}, Row{0x0A0000FF, "V10.0.0.255"}})
        EXPECT_EQ(CFakeHostVST2::VersionText(row.version), row.text) << row.version;
}
