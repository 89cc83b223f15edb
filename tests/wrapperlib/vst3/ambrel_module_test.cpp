// The plug-in module as a host sees it: loaded from a bundle through its module
// entry, its factory, and the processor component it creates. Most tests build a
// bundle of their own around a fixture processor library (an impulse at the start of
// the engine block holding a note on, parameter "Gain"), so that the host path is
// tested without the engine; one plays the product's own bundle.
#include "Preset/PresetData.h"
#include "tests/support/ControllerHost.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpectralPeak.h"
#include "tests/support/TempDir.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/NorvakProcessor/FixtureProcessors.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"
#include "vst2/Vst2Abi.h"
#include "vst2/Vst2Chunk.h"
#include "vst3/BaseController.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace ambrel_module_test {

using namespace vst3_test;
namespace fs = std::filesystem;

namespace {

constexpr char kControllerCid[] = "vroNVASIOsn2Ctrl";
constexpr ParamID kGainId = 0;
constexpr ParamID kVstPresetLoadingId = 2; // the reader appends "VST_ProgramChange", then it
constexpr uint32_t kPresetLoadingId = 0x80000006u; // after the six mandatory internal parameters

// Renders `total` samples in host blocks of `block` with notes on at the given
// absolute sample times and one automation point of "Gain"; the left channel.
std::vector<float> Render(IAudioProcessor& processor, int32 block, int32 total, const std::vector<int32>& notes)
{
    Block b(total);
    for (int32 start = 0; start < total; start += block) {
        const int32 n = std::min(block, total - start);
        b.events.Clear();
        b.changes.Clear();
        for (int32 t : notes)
            if (t >= start && t < start + n)
                b.events.Note(true, t - start, 60);
        if (3000 >= start && 3000 < start + n)
            b.changes.Add(kGainId, 3000 - start, 0.75);
        EXPECT_EQ(processor.process(b.At(start, n)), kResultOk);
    }
    return b.left;
}

// The module's edit controller, made by its factory; terminated and released at the end.
struct Controller {
    explicit Controller(const Module& module)
        : controller(static_cast<IEditController*>(CreateFromFactory(module, kControllerCid, IEditController_iid)))
    {
    }
    ~Controller()
    {
        if (controller) {
            controller->terminate();
            controller->release();
        }
    }
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    std::string State()
    {
        ByteStream stream;
        EXPECT_EQ(controller->getState(&stream), kResultOk);
        return stream.Bytes();
    }
    IEditController* controller = nullptr;
};

// A component and its controller as a host sets them up: both from the factory,
// initialized (the controller in `controllerContext`, when given), the controller
// given a component handler and the two connected through their connection points
// (undone before they go).
struct Pair {
    explicit Pair(Module& module, FUnknown* controllerContext = nullptr) : component(module), edit(module)
    {
        if (!component.component || !edit.controller)
            return;
        started = component.Start() && edit.controller->initialize(controllerContext) == kResultOk &&
            edit.controller->setComponentHandler(&handler) == kResultOk;
        connection.emplace(component.component, edit.controller);
        componentPoint = connection->componentPoint;
        controllerPoint = connection->controllerPoint;
    }
    bool Ready() const { return started && connection && connection->connected; }

    Norvak::test::RecordingComponentHandler handler;
    Component component;
    Controller edit;
    std::optional<Connection> connection;
    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    bool started = false;
};

} // namespace

// The product's bundle as the build lays it out: entry points, factory information
// and the classes of the module.
TEST(AmbrelModule, BundleLoadsThroughItsEntryAndDescribesItsClasses)
{
    for (const char* file : {"ambrel.so", "Brisant.so", "kaldera64.so"})
        EXPECT_TRUE(fs::exists(fs::path(AMBREL_BUNDLE) / "Contents/x86_64-linux" / file)) << file;
    EXPECT_TRUE(fs::exists(fs::path(AMBREL_BUNDLE) / "Contents/Resources/ambrel.xml"));

    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_TRUE(module.Ok()) << module.Error();
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll"})
        EXPECT_NE(module.Symbol(name), nullptr) << name;

    IPluginFactory* factory = module.Factory();
    ASSERT_NE(factory, nullptr);
    IPluginFactory* again = module.Factory();
    EXPECT_EQ(again, factory);
    // One reference per call: two releases leave the first caller's one.
    EXPECT_EQ(again->release(), 1u);

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Norvak");
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(std::string(info.email).rfind("mailto:", 0), 0u);

    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2_iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    ASSERT_EQ(factory2->countClasses(), 2);
    struct Expected {
        const char* cid;
        const char* category;
        uint32 flags;
        const char* subCategories;
    };
    const Expected expected[] = {{kProcessorCid, "Audio Module Class", 1, "Instrument|Synth"},
        {kControllerCid, "Component Controller Class", 0, ""}};
    for (int32 i = 0; i < factory2->countClasses(); ++i) {
        PClassInfo2 c{};
        ASSERT_EQ(factory2->getClassInfo2(i, &c), kResultOk);
        EXPECT_EQ(std::memcmp(c.cid, expected[i].cid, 16), 0) << i;
        EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(c.category, expected[i].category);
        EXPECT_STREQ(c.name, "Ostinel");
        EXPECT_EQ(c.classFlags, expected[i].flags);
        EXPECT_STREQ(c.subCategories, expected[i].subCategories);
        EXPECT_STREQ(c.vendor, "");
        EXPECT_STREQ(c.version, "2.0.0.1183");
        EXPECT_STREQ(c.sdkVersion, "VST 3.5.2");
    }
    PClassInfo2 none{};
    EXPECT_NE(factory2->getClassInfo2(factory2->countClasses(), &none), kResultOk);
    void* obj = nullptr;
    EXPECT_NE(factory2->createInstance("not a class id..", IComponent_iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    factory2->release();
    factory->release();

    // The edit controller the factory makes reads the product's description.
    Controller controller(module);
    ASSERT_NE(controller.controller, nullptr);
    ASSERT_EQ(controller.controller->initialize(nullptr), kResultOk);
    EXPECT_GT(controller.controller->getParameterCount(), 0);
}

// Local presets the bundle carries are offered by a block of the product's editor: each
// file below Contents/Resources/resources lies in a folder that a "localpresetmanager"
// of the editor's XML names.
TEST(AmbrelModule, TheBundleShipsOnlyLocalPresetsItsEditorOffers)
{
    const fs::path resources = fs::path(AMBREL_BUNDLE) / "Contents/Resources";
    std::vector<std::string> offered;
    for (const auto& entry : fs::recursive_directory_iterator(resources)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml" ||
            entry.path().string().find("/resources/") != std::string::npos)
            continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = text.find("<localpresetmanager"); at != std::string::npos; at = text.find("<localpresetmanager", at + 1)) {
            const size_t path = text.find("path=", at);
            if (path == std::string::npos || path > text.find('>', at)) continue;
            const char quote = text[path + 5];
            offered.push_back(text.substr(path + 6, text.find(quote, path + 6) - path - 6));
        }
    }
    std::vector<std::string> unoffered;
    if (fs::exists(resources / "resources"))
        for (const auto& entry : fs::recursive_directory_iterator(resources / "resources")) {
            if (!entry.is_regular_file()) continue;
            const std::string file = fs::relative(entry.path(), resources / "resources").generic_string();
            if (std::none_of(offered.begin(), offered.end(),
                    [&](const std::string& folder) { return file.rfind(folder + "/", 0) == 0; }))
                unoffered.push_back(file);
        }
    EXPECT_EQ(unoffered, std::vector<std::string>{});
}

// Without its description the component fails initialize and every block is silence.
TEST(AmbrelModule, MissingDescriptionFailsInitializeAndStaysSilent)
{
    FixtureBundle bundle(BundleFiles{});
    ASSERT_TRUE(bundle.module().Ok()) << bundle.module().Error();
    Component c(bundle.module());
    ASSERT_NE(c.component, nullptr);
    EXPECT_EQ(c.component->initialize(nullptr), kResultFalse);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    c.processor->setupProcessing(setup);
    Block b(512);
    std::fill(b.left.begin(), b.left.end(), 1.0f);
    std::fill(b.right.begin(), b.right.end(), 1.0f);
    b.events.Note(true, 0, 60);
    EXPECT_EQ(c.processor->process(b.At(0, 512)), kResultOk);
    EXPECT_EQ(Onsets(b.left), std::vector<int32>{});
    EXPECT_EQ(Onsets(b.right), std::vector<int32>{});
}

// A user's "log.conf" beside the description is read when the plug-in starts, once:
// its categories log at the levels it names into the file it names, and a second
// instance neither reads it again nor starts the file anew.
TEST(AmbrelModule, ReadsTheUsersLogConfigurationOnce)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    {
        BundleFiles files = FixtureFiles();
        files.resources.push_back({"log.conf", "OutputFile plugin.txt\nExtendedFilename 0\ninit debug\n"});
        FixtureBundle bundle(files);
        ASSERT_TRUE(bundle.module().Ok()) << bundle.module().Error();
        for (int instance = 0; instance < 2; ++instance) {
            Pair pair(bundle.module());
            ASSERT_TRUE(pair.Ready());
        }
    } // the module writes out its log when it is let go
    const std::string log = Norvak::test::ReadWholeFile(data.Path() + "/Norvak/logs/plugin.txt");
    // Each controller's last line of its start-up (debug), after the file was read.
    std::istringstream lines(log);
    size_t started = 0;
    for (std::string line; std::getline(lines, line);)
        started += line.find("| init ") != std::string::npos && line.find("Out : ") != std::string::npos &&
            line.find("BaseController::initialize") != std::string::npos;
    EXPECT_EQ(started, 2u) << log;
}

// The set-up refuses 64-bit samples, rates that are not positive and rates the
// processor slots refuse; bus arrangements other than stereo are refused.
TEST(AmbrelModule, SetupRefusesWhatItCannotRun)
{
    FixtureBundle bundle(FixtureFiles());
    Component c(bundle.module());
    ASSERT_EQ(c.component->initialize(nullptr), kResultOk);
    struct Case {
        int32 sampleSize;
        double rate;
        tresult expected;
    };
    for (const Case& k : {Case{kSample32, 48000.0, kResultOk}, Case{kSample64, 48000.0, kResultFalse},
             Case{kSample32, 0.0, kResultFalse}, Case{kSample32, -1.0, kResultFalse},
             Case{kSample32, std::nan(""), kResultFalse},
             // A rate the base takes but the processor cannot run (an engine block of 0 samples).
             Case{kSample32, 0.5, kResultFalse}}) {
        ProcessSetup setup{kRealtime, k.sampleSize, 512, k.rate};
        EXPECT_EQ(c.processor->setupProcessing(setup), k.expected) << k.sampleSize << " " << k.rate;
    }
    SpeakerArrangement stereo = SpeakerArr::kStereo, mono = SpeakerArr::kMono, surround = SpeakerArr::k51;
    EXPECT_EQ(c.processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    EXPECT_EQ(c.processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(c.processor->setBusArrangements(nullptr, 0, &surround, 1), kResultFalse);
    EXPECT_EQ(c.processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultTrue);
}

// A note is heard at the start of the engine block that holds it, one engine block
// later (the reported latency), whatever the host's block size, offline blocks of
// 8192 included; the outputs of all block sizes are identical.
TEST(AmbrelModule, OutputIsTheSameForEveryHostBlockSize)
{
    FixtureBundle bundle(FixtureFiles());
    Component c(bundle.module());
    ASSERT_TRUE(c.Start());
    const uint32 latency = c.processor->getLatencySamples();
    EXPECT_EQ(latency, 64u);
    const std::vector<int32> notes = {0, 63, 64, 1000, 4095, 4097, 8191, 8200, 12345};
    std::vector<int32> expected;
    for (int32 t : notes) {
        const int32 at = t / 64 * 64 + static_cast<int32>(latency);
        if (expected.empty() || expected.back() != at)
            expected.push_back(at);
    }

    std::vector<float> first;
    for (int32 block : {32, 64, 100, 512, 8192}) {
        SCOPED_TRACE(block);
        Component fresh(bundle.module());
        ASSERT_TRUE(fresh.Start());
        const std::vector<float> out = Render(*fresh.processor, block, 16384, notes);
        EXPECT_EQ(Onsets(out), expected);
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
    }
}

// getState, setState on a fresh instance, getState: the same bytes. A state longer
// than 16 MiB, and one that is not a state at all, are refused and change nothing.
TEST(AmbrelModule, StateRoundTripsAndOversizedStatesAreRefused)
{
    FixtureBundle bundle(FixtureFiles());
    Component a(bundle.module());
    ASSERT_TRUE(a.Start());
    Render(*a.processor, 512, 4096, {}); // "Gain" automated to 0.75
    const std::string saved = a.State();
    ASSERT_FALSE(saved.empty());

    Component b(bundle.module());
    ASSERT_TRUE(b.Start());
    const std::string fresh = b.State();
    EXPECT_NE(fresh, saved);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // A whole state followed by blanks up to one byte over the cap.
    const std::string padded = saved + std::string((16u << 20) + 1 - saved.size(), ' ');
    const Case refused[] = {{"16 MiB + 1", padded}, {"not a state", "garbage"},
        {"cut short", saved.substr(0, saved.size() / 2)}, {"without its last byte", saved.substr(0, saved.size() - 1)},
        {"followed by more", saved + "x"}, {"empty", ""}};
    for (const Case& k : refused) {
        ByteStream stream(k.bytes);
        EXPECT_EQ(b.component->setState(&stream), kResultFalse) << k.what;
        EXPECT_EQ(b.State(), fresh) << k.what;
    }
    // A stream without end is read no further than one byte past the cap.
    struct EndlessStream : ByteStream {
        tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            std::memset(buffer, ' ', static_cast<size_t>(numBytes));
            served += static_cast<uint64_t>(numBytes);
            if (numBytesRead)
                *numBytesRead = numBytes;
            return kResultOk;
        }
        uint64_t served = 0;
    } endless;
    EXPECT_EQ(b.component->setState(&endless), kResultFalse);
    EXPECT_EQ(endless.served, (16u << 20) + 1);
    // A stream whose read fails halfway through the state.
    struct FailingStream : ByteStream {
        using ByteStream::ByteStream;
        tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            if (reads++ > 0)
                return kResultFalse;
            return ByteStream::read(buffer, std::min<int32>(numBytes, static_cast<int32>(Bytes().size() / 2)), numBytesRead);
        }
        int reads = 0;
    } failing(saved);
    EXPECT_EQ(b.component->setState(&failing), kResultFalse);
    EXPECT_EQ(b.component->setState(nullptr), kResultOk);
    EXPECT_EQ(b.State(), fresh);

    ByteStream stream(saved);
    ASSERT_EQ(b.component->setState(&stream), kResultOk);
    EXPECT_EQ(b.State(), saved);
}

// "PresetLoading" silences the outputs; while the host's own preset load runs
// ("VST_PresetLoading" above 0) its end does not bring the sound back, the host's
// end does, and it arrives as automation on the audio thread.
TEST(AmbrelModule, PresetLoadingSilencesUntilTheHostLoadEnds)
{
    FixtureBundle bundle(FixtureFiles());
    Component c(bundle.module());
    ASSERT_TRUE(c.Start());
    IConnectionPoint* connection = nullptr;
    ASSERT_EQ(c.component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&connection)), kResultOk);
    auto sendPresetLoading = [&](float value) {
        auto* message = new Norvak::WrapperLib::HostMessage();
        Norvak::WrapperLib::SendInternalParamMessage(kPresetLoadingId, &value, sizeof(value), message);
        const tresult result = connection->notify(message);
        message->release();
        return result;
    };
    // A block with a note: true when anything is heard. The block itself runs under
    // the real-time guard: the automation it carries only changes flags there.
    Block b(512);
    auto sounds = [&](double vstPresetLoading = -1.0) {
        b.events.Clear();
        b.changes.Clear();
        b.events.Note(true, 0, 60);
        if (vstPresetLoading >= 0.0)
            b.changes.Add(kVstPresetLoadingId, 0, vstPresetLoading);
        ProcessData& data = b.At(0, 512);
        const rtguard::Counts counts = rtguard::measure([&] { c.processor->process(data); });
        EXPECT_TRUE(counts.clean()) << counts;
        return !Onsets(b.left).empty();
    };
    c.processor->process(b.At(0, 512)); // the thread's first log line may allocate
    EXPECT_TRUE(sounds());
    EXPECT_EQ(sendPresetLoading(1.0f), kResultOk);
    EXPECT_FALSE(sounds(1.0)); // the host starts a preset load too
    EXPECT_EQ(sendPresetLoading(0.0f), kResultOk);
    EXPECT_FALSE(sounds());
    EXPECT_TRUE(sounds(0.0)); // the host's end, read before the block runs
    connection->release();
}

// Blocks of every size, with notes, automation and an offline 8192, neither
// allocate nor wait on the audio thread.
TEST(AmbrelModule, ProcessIsRealTimeSafe)
{
    FixtureBundle bundle(FixtureFiles());
    Component c(bundle.module());
    ASSERT_TRUE(c.Start());
    Block b(8192);
    c.processor->process(b.At(0, 512)); // the thread's first log line may allocate
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int32 n : {512, 100, 8192, 4096, 1}) {
            b.events.Clear();
            b.changes.Clear();
            for (int32 i = 0; i < 100; ++i) {
                b.events.Note(true, i * n / 100, static_cast<int16>(40 + i % 40));
                b.changes.Add(kGainId, i * n / 100, i / 100.0);
            }
            b.changes.Add(kVstPresetLoadingId, 0, 0.0);
            // What is refused is counted for the timer, not reported here.
            b.events.Note(true, 0, 300, std::numeric_limits<float>::quiet_NaN());
            b.changes.Add(kGainId, n, std::numeric_limits<double>::quiet_NaN());
            c.processor->process(b.At(0, n));
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
}

// A state restored while another thread runs blocks: every block sees either the
// old or the new values, and the restored state reads back whole.
TEST(AmbrelModule, StateRestoreWhileProcessing)
{
    FixtureBundle bundle(FixtureFiles());
    Component a(bundle.module());
    ASSERT_TRUE(a.Start());
    Render(*a.processor, 512, 4096, {});
    const std::string saved = a.State();

    Component b(bundle.module());
    ASSERT_TRUE(b.Start());
    AudioThread audio(*b.processor);
    for (int i = 0; i < 50; ++i) {
        ByteStream stream(saved);
        EXPECT_EQ(b.component->setState(&stream), kResultOk);
    }
    audio.Stop();
    EXPECT_EQ(b.State(), saved);
}

// The product's bundle plays the piano through its module entry, factory and
// process(): silence before the note; nothing before the engine block holding the
// note's offset plus the reported latency, sound within 5 ms of it; the first
// partial of A4 within 5 cents of the concert grand's 440 Hz (its built target).
// The blocks neither allocate nor wait.
TEST(AmbrelModule, ProductBundleRendersThePiano)
{
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_TRUE(module.Ok()) << module.Error();
    Component c(module);
    ASSERT_NE(c.processor, nullptr);
    constexpr double kRate = 48000.0;
    ASSERT_TRUE(c.Start(kRate, 512));
    const int32 latency = static_cast<int32>(c.processor->getLatencySamples());
    EXPECT_GT(latency, 0);

    constexpr int32 kBlock = 512, kNoteAt = 30 * 512 + 37, kTotal = 120 * 512;
    const int32 engineBlock = latency; // the re-buffering's delay is one engine block
    const int32 onset = kNoteAt / engineBlock * engineBlock + latency;
    Block b(kTotal, kRate);
    ASSERT_EQ(c.processor->process(b.At(0, kBlock)), kResultOk); // the threads' first log lines may allocate
    bool ok = true;
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int32 start = kBlock; start < kTotal; start += kBlock) {
            b.events.Clear();
            if (kNoteAt >= start && kNoteAt < start + kBlock)
                b.events.Note(true, kNoteAt - start, 69, 0.8f);
            ok = c.processor->process(b.At(start, kBlock)) == kResultOk && ok;
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    ASSERT_TRUE(ok);
    for (int32 i = 0; i < onset; ++i)
        ASSERT_EQ(b.left[static_cast<size_t>(i)], 0.0f) << "sound at " << i << ", before the note's engine block";
    float early = 0.0f;
    for (int32 i = onset; i < onset + static_cast<int32>(0.005 * kRate); ++i)
        early = std::max(early, std::fabs(b.left[static_cast<size_t>(i)]));
    EXPECT_GT(early, 0.0f);
    const size_t from = static_cast<size_t>(onset + static_cast<int32>(0.15 * kRate));
    const size_t length = static_cast<size_t>(kTotal) - from;
    const double f0 = kelm_test::spectralPeak(b.left, from, length, 440.0, 60.0, kRate);
    EXPECT_NEAR(1200.0 * std::log2(f0 / 440.0), 0.0, 5.0) << f0 << " Hz";
}

// The product's bundle as a small-buffer host plays it: 64-frame blocks, the
// sustain pedal down, forty notes struck and released, struck again, the pedal up
// and down. Every block after the first, the first note-offs and pedal changes of
// the instance among them, neither allocates nor waits.
TEST(AmbrelModule, ProductBundlePedalledNotesAndReleasesAreRealTimeSafe)
{
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_TRUE(module.Ok()) << module.Error();
    ParamID sustain = ParamID(-1);
    {
        Controller edit(module);
        ASSERT_NE(edit.controller, nullptr);
        ASSERT_EQ(edit.controller->initialize(nullptr), kResultOk);
        IMidiMapping* mapping = nullptr;
        edit.controller->queryInterface(IMidiMapping_iid, reinterpret_cast<void**>(&mapping));
        ASSERT_NE(mapping, nullptr);
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, Steinberg::Vst::kCtrlSustainOnOff, sustain), kResultOk);
        mapping->release();
    }
    Component c(module);
    ASSERT_TRUE(c.Start(48000.0, 64));
    constexpr int32 kFrames = 64;
    constexpr int kNotes = 40;
    Block b(kFrames);
    ASSERT_EQ(c.processor->process(b.At(0, kFrames)), kResultOk); // the threads' first log lines may allocate
    // Per block: pedal value (negative: no change), keys struck, keys released.
    const auto key = [](int n) { return static_cast<int16>(36 + n * 3 / 2); };
    bool ok = true;
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int block = 0; block < 3000; ++block) {
            b.events.Clear();
            b.changes.Clear();
            const int phase = block % 1000;
            if (phase == 0)
                b.changes.Add(sustain, 0, 1.0);
            if (phase < kNotes)
                b.events.Note(true, 0, key(phase), 0.7f);
            if (phase >= 200 && phase < 200 + kNotes)
                b.events.Note(false, 0, key(phase - 200), 0.0f);
            if (phase == 400)
                b.changes.Add(sustain, 0, 0.0);
            if (phase >= 500 && phase < 500 + kNotes) {
                b.events.Note(true, 0, key(phase - 500), 0.5f);
                b.events.Note(false, 32, key(phase - 500), 0.0f);
            }
            ok = c.processor->process(b.At(0, kFrames)) == kResultOk && ok;
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_TRUE(ok);
}

// The reported latency is the delay a host compensates at every rate. At 44.1 and
// 48 kHz the engine renders at the host rate: nothing comes before the note's
// engine block plus the latency, and sound comes at once. At 88.2, 96 and 192 kHz it
// renders at 44.1 or 48 kHz and upsamples: with each rate's latency taken off, the
// waveform of a hard high note lines up with the base rate's frame for frame (the
// lag of the best correlation of every k-th frame against the base rate is 0).
TEST(AmbrelModule, ReportedLatencyAlignsTheOutputAtEveryRate)
{
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_TRUE(module.Ok()) << module.Error();
    constexpr int32 kBlock = 512, kNoteBlocks = 40; // the note at 40 engine blocks of the base rate
    // Renders a note at the same time in seconds; the left channel from the note's
    // frame plus the reported latency on, and that latency.
    auto play = [&](double rate, int32 factor, int32& latency) {
        Component c(module);
        std::vector<float> out;
        if (!c.processor || !c.Start(rate, kBlock, kOffline))
            return out;
        latency = static_cast<int32>(c.processor->getLatencySamples());
        const int32 noteAt = kNoteBlocks * 64 * factor, total = noteAt + latency + 8192 * factor;
        Block b(total + kBlock, rate);
        b.data.processMode = kOffline;
        for (int32 start = 0; start < total; start += kBlock) {
            b.events.Clear();
            if (noteAt >= start && noteAt < start + kBlock)
                b.events.Note(true, noteAt - start, 103, 1.0f);
            EXPECT_EQ(c.processor->process(b.At(start, kBlock)), kResultOk);
        }
        out.assign(b.left.begin() + noteAt, b.left.begin() + total);
        EXPECT_FALSE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; })) << rate;
        return out;
    };
    struct Row {
        double base;
        int32 factor;
    };
    for (const Row row : {Row{44100.0, 2}, Row{48000.0, 2}, Row{48000.0, 4}}) {
        SCOPED_TRACE(testing::Message() << row.base * row.factor << " Hz");
        int32 baseLatency = 0, latency = 0;
        const std::vector<float> base = play(row.base, 1, baseLatency);
        const std::vector<float> high = play(row.base * row.factor, row.factor, latency);
        ASSERT_FALSE(base.empty());
        ASSERT_FALSE(high.empty());
        EXPECT_EQ(baseLatency, 64);
        for (int32 i = 0; i < baseLatency; ++i)
            ASSERT_EQ(base[static_cast<size_t>(i)], 0.0f) << "sound at " << i << " before the latency";
        EXPECT_NE(base[static_cast<size_t>(baseLatency)], 0.0f);
        // Every factor-th frame of the high rate against the base rate over the
        // attack's first 20 ms, at lags of whole high-rate frames.
        const int32 window = static_cast<int32>(0.02 * row.base), reach = 64 * row.factor;
        int32 best = 0;
        double bestScore = -2.0;
        for (int32 lag = -reach; lag <= reach; ++lag) {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int32 m = 0; m < window; ++m) {
                const int32 at = latency + row.factor * m + lag;
                const double x = base[static_cast<size_t>(baseLatency + m)];
                const double y = at >= 0 ? high[static_cast<size_t>(at)] : 0.0;
                xy += x * y, xx += x * x, yy += y * y;
            }
            const double score = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : -1.0;
            if (score > bestScore)
                bestScore = score, best = lag;
        }
        EXPECT_LE(std::abs(best), 1) << "the output comes " << best << " frames after the reported latency " << latency;
        EXPECT_GT(bestScore, 0.9);
    }
}

// The host's round trip of a connected pair: the controller's and the component's
// states, each saved, restored on a fresh pair and saved again, come out the same
// bytes, and carry what was moved on each side.
TEST(AmbrelModule, ConnectedPairRoundTripsBothStates)
{
    FixtureBundle bundle(FixtureFiles());
    Pair a(bundle.module());
    ASSERT_TRUE(a.Ready());
    ASSERT_EQ(a.edit.controller->setParamNormalized(kGainId, 0.625), kResultOk);
    Render(*a.component.processor, 512, 4096, {}); // "Gain" automated to 0.75 on the component
    const std::string controllerState = a.edit.State();
    const std::string componentState = a.component.State();

    Pair b(bundle.module());
    ASSERT_TRUE(b.Ready());
    EXPECT_NE(b.edit.State(), controllerState);
    EXPECT_NE(b.component.State(), componentState);
    ByteStream forComponent(componentState), forController(componentState), ownState(controllerState);
    ASSERT_EQ(b.component.component->setState(&forComponent), kResultOk);
    ASSERT_EQ(b.edit.controller->setComponentState(&forController), kResultOk);
    ASSERT_EQ(b.edit.controller->setState(&ownState), kResultOk);
    EXPECT_EQ(b.component.State(), componentState);
    EXPECT_EQ(b.edit.State(), controllerState);
    EXPECT_DOUBLE_EQ(b.edit.controller->getParamNormalized(kGainId), 0.625);
}

// The journal of a fixture processor library loaded with dlopen, attached.
// Without `attach` the library's journal is detached (before the library closes).
std::unique_ptr<fixture::Journal> AttachJournal(void* library, bool attach = true)
{
    auto attachTo = reinterpret_cast<void (*)(fixture::Journal*)>(::dlsym(library, "fixture_attach"));
    if (!attachTo)
        return nullptr;
    auto journal = attach ? std::make_unique<fixture::Journal>() : nullptr;
    attachTo(journal.get());
    return journal;
}

// The values one processor parameter received, each call giving those since the last.
struct JournalReader {
    const fixture::Journal& journal;
    uint32_t id;
    uint32_t seen = 0;
    std::vector<float> Values()
    {
        std::vector<float> values;
        for (; seen < journal.eventCount; ++seen)
            if (journal.events[seen].kind == 1 && journal.events[seen].id == id)
                values.push_back(journal.events[seen].value);
        return values;
    }
};

// A fixture bundle whose product MIDI assignments are `midiPrefs`, with the journal
// of its processor library attached for the object's life (detached before the
// library closes, also when an assertion ends the test); "Gain" as it reads it.
struct MidiBundle {
    explicit MidiBundle(const std::string& midiPrefs)
        : bundle(WithMidiPrefs(midiPrefs)), library(::dlopen(bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL)),
          journal(library ? AttachJournal(library) : nullptr), attached(journal != nullptr)
    {
        if (!journal)
            journal = std::make_unique<fixture::Journal>(); // read empty
    }
    ~MidiBundle()
    {
        if (!library)
            return;
        AttachJournal(library, false);
        ::dlclose(library);
    }
    MidiBundle(const MidiBundle&) = delete;
    MidiBundle& operator=(const MidiBundle&) = delete;
    static BundleFiles WithMidiPrefs(const std::string& midiPrefs)
    {
        BundleFiles files = FixtureFiles();
        files.resources.emplace_back("plugin.prefmidi.xml", midiPrefs);
        return files;
    }
    bool Ok() const { return attached; }

    FixtureBundle bundle;
    void* library;
    std::unique_ptr<fixture::Journal> journal;
    bool attached;
    JournalReader gain{*journal, 0};
};

// A state the host restores after setActive, before any block ran, plays from the
// first block: the end of its load reaches the processor with that block's values
// (a processor told the end a block late plays that block as still loading).
TEST(AmbrelModule, AStateRestoredBeforeTheFirstBlockEndsItsLoadInThatBlock)
{
    // The fixture's description, whose "PresetLoading" the processor hears through
    // its "Mode" parameter.
    BundleFiles files = FixtureFiles();
    const std::string kept = R"(processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    const size_t at = files.description.find(kept, files.description.find("\"PresetLoading\""));
    ASSERT_NE(at, std::string::npos);
    files.description.replace(at, kept.size(), R"(processor_paramname="Mode")");
    FixtureBundle bundle(files);
    void* library = ::dlopen(bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto journal = AttachJournal(library);
    ASSERT_NE(journal, nullptr);
    std::string saved;
    {
        Component a(bundle.module());
        ASSERT_TRUE(a.Start());
        Render(*a.processor, 512, 2048, {});
        saved = a.State();
    }
    {
        Component c(bundle.module());
        ASSERT_TRUE(c.Start());
        ByteStream stream(saved);
        ASSERT_EQ(c.component->setState(&stream), kResultOk);
        *journal = fixture::Journal();
        Block b(512);
        ASSERT_EQ(c.processor->process(b.At(0, 512)), kResultOk);
        std::vector<float> marks;
        for (uint32_t i = 0; i < journal->eventCount; ++i)
            if (journal->events[i].kind == 1 && journal->events[i].id == 1)
                marks.push_back(journal->events[i].value);
        ASSERT_FALSE(marks.empty()) << "the processor heard nothing of the load";
        EXPECT_EQ(marks.back(), 0.0f) << "the load's end comes after the first block";
    }
    AttachJournal(library, false);
    ::dlclose(library);
}

// Host automation at offset k reaches the processor library in the engine block
// (64 samples here) that holds k, at that block's start, whatever the host's block.
TEST(AmbrelModule, AutomationLandsInTheEngineBlockHoldingItsOffset)
{
    FixtureBundle bundle(FixtureFiles());
    // The bundle's own copy of the processor library, so that the journal is the
    // one the component's processor writes.
    void* library = ::dlopen(bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto journal = AttachJournal(library);
    ASSERT_NE(journal, nullptr);

    for (int32 block : {100, 512}) {
        for (int32 k : {0, 63, 64, 130, 511, 1000}) {
            SCOPED_TRACE(testing::Message() << "host block " << block << ", offset " << k);
            Pair p(bundle.module());
            ASSERT_TRUE(p.Ready());
            *journal = fixture::Journal();
            Block b(2048);
            for (int32 start = 0; start < 2048; start += block) {
                const int32 n = std::min(block, 2048 - start);
                b.changes.Clear();
                if (k >= start && k < start + n)
                    b.changes.Add(kGainId, k - start, 0.5);
                ASSERT_EQ(p.component.processor->process(b.At(start, n)), kResultOk);
            }
            std::vector<std::pair<uint32_t, int32_t>> seen; // engine block, offset in it
            for (uint32_t i = 0; i < journal->eventCount; ++i) {
                const fixture::Event& e = journal->events[i];
                if (e.kind == 1 && e.id == 0 && e.value == 0.5f)
                    seen.emplace_back(e.block, e.offset);
            }
            const std::vector<std::pair<uint32_t, int32_t>> expected = {{static_cast<uint32_t>(k / 64), 0}};
            EXPECT_EQ(seen, expected);
        }
    }
    AttachJournal(library, false);
    ::dlclose(library);
}

// A discrete parameter whose items name the processor's own values reaches the
// processor as its item's processor value, by host automation and by the editor's
// and controller's messages alike (the value the tick scales back from).
TEST(AmbrelModule, DiscreteValuesReachTheProcessorAsTheirItemsProcessorValues)
{
    using Norvak::test::Doc;
    using Norvak::test::Param;
    // "Mode" of the fixture processor takes 3 values, v / 2 each; the items list them
    // out of order.
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    BundleFiles files;
    files.description = Doc(Param("Gain", R"(defaultvalnorm="0.25")") +
            Param("Mode", "", R"(<item text="a" processorvalue="2"/><item text="b" processorvalue="0"/><item text="c" processorvalue="1"/>)"),
        "<param name=\"PresetLoading\"" + dont + R"( savedinstate="0" savedinpreset="0" notsetmodified="1"/>)", {},
        R"(<processor instance="P" libname="fixture_proc_v3" libpath="." libpath64="."/>)");
    FixtureBundle bundle(files);
    void* library = ::dlopen(bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto journal = AttachJournal(library);
    ASSERT_NE(journal, nullptr);
    {
        constexpr ParamID kModeId = 1;
        constexpr uint32_t kModeProcessorId = 1;
        Component c(bundle.module());
        ASSERT_TRUE(c.Start());
        IConnectionPoint* connection = nullptr;
        ASSERT_EQ(c.component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&connection)), kResultOk);
        // The last value the processor was given for "Mode".
        auto received = [&] {
            float last = -2.0f;
            for (uint32_t i = 0; i < journal->eventCount; ++i)
                if (journal->events[i].kind == 1 && journal->events[i].id == kModeProcessorId)
                    last = journal->events[i].value;
            return last;
        };
        struct Case {
            double normalised;
            float processor;
        };
        const Case cases[] = {{0.0, 1.0f}, {0.5, 0.0f}, {1.0, 0.5f}, {0.2, 1.0f}, {0.9, 0.5f}};
        Block b(512);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "value " << k.normalised);
            b.changes.Clear();
            b.changes.Add(kModeId, 0, k.normalised);
            ASSERT_EQ(c.processor->process(b.At(0, 512)), kResultOk);
            EXPECT_EQ(received(), k.processor) << "host automation";

            // Moved to another item by the host, then back by a message.
            b.changes.Clear();
            b.changes.Add(kModeId, 0, k.normalised < 0.5 ? 1.0 : 0.0);
            ASSERT_EQ(c.processor->process(b.At(0, 512)), kResultOk);
            ASSERT_NE(received(), k.processor);
            const float v = static_cast<float>(k.normalised);
            auto* message = new Norvak::WrapperLib::HostMessage();
            Norvak::WrapperLib::SendInternalParamMessage(kModeId, &v, sizeof(v), message);
            EXPECT_EQ(connection->notify(message), kResultOk);
            message->release();
            b.changes.Clear();
            ASSERT_EQ(c.processor->process(b.At(0, 512)), kResultOk);
            EXPECT_EQ(received(), k.processor) << "editor value";
        }
        connection->release();
    }
    AttachJournal(library, false);
    ::dlclose(library);
}

// Values a host may send that lie outside 0..1 or are not numbers, the same one sent
// to every ordinary host parameter of the product in one block before a phrase: the
// component keeps what the value held to 0..1 gives (a value that is not a number
// changes nothing), and the output stays finite and as loud as that value's: below
// full scale where that is. Offline, as a bounce would; renders of one input still
// differ somewhat there while the engine's threads decide what a block holds, so
// the values are compared in the component's state and the sound by its peak.
TEST(AmbrelModule, HostileParameterValuesPlayAsTheirClampedValues)
{
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_TRUE(module.Ok()) << module.Error();
    std::vector<ParamID> ids;
    {
        Controller edit(module);
        ASSERT_NE(edit.controller, nullptr);
        ASSERT_EQ(edit.controller->initialize(nullptr), kResultOk);
        for (int32 i = 0; i < edit.controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            ASSERT_EQ(edit.controller->getParameterInfo(i, info), kResultOk);
            char title[129] = {};
            for (int k = 0; k < 128 && info.title[k]; ++k)
                title[k] = static_cast<char>(info.title[k]);
            // The host's own program and preset-load flags are no sound parameters.
            if ((info.flags & ParameterInfo::kIsProgramChange) || std::strncmp(title, "VST_", 4) == 0)
                continue;
            ids.push_back(info.id);
        }
    }
    ASSERT_GT(ids.size(), 50u);

    struct Take {
        float peak = 0.0f;
        bool finite = true;
        std::string state;
    };
    // All at once before the phrase, in blocks of 512; or one parameter a block while
    // it plays, in blocks of 64, so that the chord still rings when the last of the
    // 2,000 and more parameters arrives (parameter i in block 3 + i).
    constexpr int32 kBlock = 512, kEachBlock = 64;
    auto render = [&](const double* value, bool eachInItsBlock = false) {
        const int32 block = eachInItsBlock ? kEachBlock : kBlock;
        const int32 offset = std::min(100, block / 2); // of the notes and the values in their blocks
        const int32 total = (eachInItsBlock ? static_cast<int32>(ids.size() + 8) : 94) * block;
        Component c(module);
        EXPECT_TRUE(c.Start(48000.0, kBlock, kOffline));
        Block b(total, 48000.0, ids.size());
        b.data.processMode = kOffline;
        for (int32 start = 0; start < total; start += block) {
            b.events.Clear();
            b.changes.Clear();
            if (start == 0 && value && !eachInItsBlock)
                for (ParamID id : ids)
                    b.changes.Add(id, 0, *value);
            const size_t parameter = static_cast<size_t>(start / block) - 3;
            if (value && eachInItsBlock && start >= 3 * block && parameter < ids.size())
                b.changes.Add(ids[parameter], offset, *value);
            if (start == 2 * block)
                for (int16 pitch : {48, 60, 64, 67})
                    b.events.Note(true, offset, pitch, 0.8f);
            if (start == 40 * block)
                b.events.Note(true, 7, 72, 1.0f);
            EXPECT_EQ(c.processor->process(b.At(start, block)), kResultOk);
        }
        Take take;
        for (const std::vector<float>* channel : {&b.left, &b.right})
            for (float x : *channel) {
                take.finite = take.finite && std::isfinite(x);
                take.peak = std::max(take.peak, std::fabs(x));
            }
        take.state = c.State();
        return take;
    };
    const double zero = 0.0, one = 1.0;
    const Take untouched = render(nullptr), low = render(&zero), high = render(&one);
    EXPECT_NE(low.state, high.state);
    struct Case {
        double value;
        const Take* expected;
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), &untouched}, {kInf, &untouched}, {-kInf, &untouched},
        {-1.0, &low}, {2.0, &high}, {1e30, &high}, {1e-310, &low}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "value " << k.value);
        const Take take = render(&k.value);
        std::printf("hostile value %g: peak %.4f (the held value's %.4f)\n", k.value, take.peak, k.expected->peak);
        EXPECT_TRUE(take.finite);
        EXPECT_EQ(take.state, k.expected->state);
        EXPECT_LE(take.peak, std::max(2.0f * k.expected->peak, 1e-3f));
        if (k.expected->peak < 0.5f)
            EXPECT_LT(take.peak, 1.0f);
    }

    // Each parameter alike, one block each while notes sound: a value that is not a
    // number changes nothing, any other plays as its value held to 0..1.
    const Take eachUntouched = render(nullptr, true), eachLow = render(&zero, true), eachHigh = render(&one, true);
    const Case each[] = {{std::numeric_limits<double>::quiet_NaN(), &eachUntouched}, {kInf, &eachUntouched},
        {-kInf, &eachUntouched}, {-1.0, &eachLow}, {2.0, &eachHigh}, {1e30, &eachHigh}};
    for (const Case& k : each) {
        SCOPED_TRACE(testing::Message() << "value " << k.value << ", one parameter a block");
        const Take take = render(&k.value, true);
        std::printf("hostile value %g one parameter a block: peak %.4f (the held value's %.4f)\n", k.value, take.peak,
            k.expected->peak);
        EXPECT_TRUE(take.finite);
        EXPECT_EQ(take.state, k.expected->state);
        EXPECT_LE(take.peak, std::max(1.25f * k.expected->peak, 1e-3f));
    }
}

// A state is host input too: a value outside 0..1 is held to it, one that is not a
// number leaves its parameter as it was.
TEST(AmbrelModule, StateValuesAreHeldToTheUnitRange)
{
    FixtureBundle bundle(FixtureFiles());
    Component c(bundle.module());
    ASSERT_TRUE(c.Start());
    auto gainOf = [](const std::string& state) {
        Norvak::JuceNorvakLib::PresetData preset;
        std::istringstream in(state);
        Norvak::JuceNorvakLib::DeserializePresetData(preset, in);
        return preset.values.at("Gain");
    };
    auto withGain = [](const std::string& state, float gain) {
        Norvak::JuceNorvakLib::PresetData preset;
        std::istringstream in(state);
        Norvak::JuceNorvakLib::DeserializePresetData(preset, in);
        preset.values.at("Gain") = gain;
        std::ostringstream out;
        Norvak::JuceNorvakLib::SerializePresetData(out, preset);
        return out.str();
    };
    const std::string saved = c.State();
    ASSERT_FLOAT_EQ(gainOf(saved), 0.25f);
    struct Case {
        float stored, restored;
    };
    const Case cases[] = {{2.0f, 1.0f}, {-3.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f}, {0.5f, 0.5f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        ByteStream stream(withGain(saved, k.stored));
        EXPECT_EQ(c.component->setState(&stream), kResultOk);
        EXPECT_EQ(gainOf(c.State()), k.restored);
    }
}

// MIDI learn from end to end: with learn mode on and "Gain" selected, the host's
// first CC 74 on channel 3 assigns that controller to "Gain"; the host's values of
// it then reach the processor through the processor's own copy of the assignments,
// with the slot's takeover ("hook": the parameter waits until the controller
// crosses it). The controller writes the assignment into the user's file when it
// terminates, in the user's own data folder and not into the bundle (writable here,
// as a copy in the user's ~/.vst3 is), and a new pair reads it back, takeover
// included; so does one that finds it where an earlier version kept it, in the
// bundle.
TEST(AmbrelModule, LearnedControllerDrivesTheProcessorAndOutlivesThePair)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    constexpr uint32_t kLearnModeId = 0x80000001u; // "MIDI Assign"
    constexpr uint32_t kSelectedId = 0x80000002u; // "CurrentParamIdSelectedForMidiCCAssignment"
    BundleFiles files = FixtureFiles();
    // The product's file: the slot carries a takeover mode but no parameter yet.
    files.resources.emplace_back("plugin.prefmidi.xml",
        R"(<?xml version="1.0" encoding="utf-8"?><rootnode><defaultmidiconfig name="Stage"/>)"
        R"(<midiconfig name="Stage"><assignment controller="74" channel="3" paramid="-1" takeover="hook"/></midiconfig></rootnode>)");
    FixtureBundle bundle(files);
    void* library = ::dlopen(bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto journal = AttachJournal(library);
    ASSERT_NE(journal, nullptr);
    JournalReader gain{*journal, 0};
    auto gainValues = [&] { return gain.Values(); };
    auto helperOf = [](IEditController& controller) {
        const ParamID id = MidiControllerParam(controller, 3, 74);
        EXPECT_NE(id, kNoParamId);
        return id;
    };
    // One block in which the host moves CC 74 on channel 3 to `value`.
    Block b(512);
    auto move = [&](Component& c, ParamID helper, double value, bool guarded = true) {
        b.changes.Clear();
        b.events.Clear();
        b.changes.Add(helper, 10, value);
        if (!guarded) { // the thread's first block may allocate for its log line
            c.processor->process(b.At(0, 512));
            return;
        }
        rtguard::Counts counts = rtguard::measure([&] { c.processor->process(b.At(0, 512)); });
        EXPECT_TRUE(counts.clean()) << counts;
    };
    std::string userFile;
    {
        Pair p(bundle.module());
        ASSERT_TRUE(p.Ready());
        auto tell = [&](uint32_t id, float value) {
            auto* message = new Norvak::WrapperLib::HostMessage();
            Norvak::WrapperLib::SendInternalParamMessage(id, &value, sizeof(value), message);
            EXPECT_EQ(p.controllerPoint->notify(message), kResultOk);
            message->release();
        };
        const ParamID helper = helperOf(*p.edit.controller);
        move(p.component, helper, 0.5, false); // nothing assigned yet
        EXPECT_EQ(gainValues(), std::vector<float>{0.25f}); // only the start value
        tell(kLearnModeId, 1.0f);
        tell(kSelectedId, static_cast<float>(kGainId));
        ASSERT_EQ(p.edit.controller->setParamNormalized(helper, 0.5), kResultOk); // learnt
        tell(kLearnModeId, 0.0f);

        move(p.component, helper, 0.1); // hook: the first value only records the controller
        EXPECT_TRUE(gainValues().empty());
        move(p.component, helper, 0.4); // crossed "Gain" (0.25): caught
        EXPECT_EQ(gainValues(), std::vector<float>{0.4f});
        move(p.component, helper, 0.7);
        EXPECT_EQ(gainValues(), std::vector<float>{0.7f});
        userFile = data.Path() + "/Norvak/ambrel/tmp/plugin.prefmidi.xml";
    }
    EXPECT_FALSE(std::filesystem::exists(bundle.BundlePath() + "/Contents/Resources/tmp")) << "written into the bundle";
    std::ifstream saved(userFile);
    ASSERT_TRUE(saved.good()) << userFile;
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(R"(controller="74" channel="3" paramid="0")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(takeover="hook")"), std::string::npos) << text;
    {
        Pair p(bundle.module());
        ASSERT_TRUE(p.Ready());
        const ParamID helper = helperOf(*p.edit.controller);
        b.changes.Clear(); // a first block takes the values the new processor starts with
        p.component.processor->process(b.At(0, 512));
        gainValues();
        move(p.component, helper, 0.9, false); // "Gain" is back at 0.25: the hook waits
        EXPECT_TRUE(gainValues().empty());
        move(p.component, helper, 0.2);
        EXPECT_EQ(gainValues(), std::vector<float>{0.2f});
    }
    // Assignments an earlier version kept inside the bundle are still read, and the
    // next save puts them into the user's folder.
    const std::string oldPlace = bundle.BundlePath() + "/Contents/Resources/tmp";
    std::filesystem::create_directories(oldPlace);
    std::filesystem::rename(userFile, oldPlace + "/plugin.prefmidi.xml");
    {
        Pair p(bundle.module());
        ASSERT_TRUE(p.Ready());
        const ParamID helper = helperOf(*p.edit.controller);
        b.changes.Clear();
        p.component.processor->process(b.At(0, 512));
        gainValues();
        move(p.component, helper, 0.9, false);
        EXPECT_TRUE(gainValues().empty()) << "the bundle's assignment";
        move(p.component, helper, 0.2);
        EXPECT_EQ(gainValues(), std::vector<float>{0.2f});
    }
    EXPECT_TRUE(std::filesystem::exists(userFile));
    AttachJournal(library, false);
    ::dlclose(library);
}

// Choosing another MIDI configuration in the controller (as the editor's toolbar
// does, followed by its "every assignment changed" record) is followed by the
// processor at once: the host's controller then drives what the chosen
// configuration assigns, and no longer what the former one did.
TEST(AmbrelModule, ProcessorFollowsTheChosenMidiConfiguration)
{
    constexpr uint32_t kAssignmentChangedId = 0x80000004u; // "ParamIdMidiAssignmentChanged"
    MidiBundle m(R"(<?xml version="1.0" encoding="utf-8"?><rootnode><defaultmidiconfig name="Plain"/>)"
                 R"(<midiconfig name="Plain"/><midiconfig name="Gain on 74">)"
                 R"(<assignment controller="74" channel="3" paramid="0"/></midiconfig></rootnode>)");
    ASSERT_TRUE(m.Ok()) << ::dlerror();
    JournalReader& gain = m.gain;
    {
        Pair p(m.bundle.module());
        ASSERT_TRUE(p.Ready());
        const ParamID helper = MidiControllerParam(*p.edit.controller, 3, 74);
        ASSERT_NE(helper, kNoParamId);
        Block b(512);
        auto move = [&](double value) {
            b.changes.Clear();
            b.events.Clear();
            b.changes.Add(helper, 10, value);
            p.component.processor->process(b.At(0, 512));
            return gain.Values();
        };
        // The controller object of the module, as the editor's toolbar reaches it.
        auto* manager = static_cast<Norvak::WrapperLib::IMidiAssignmentManager*>(
            static_cast<Norvak::WrapperLib::BaseController*>(p.edit.controller));
        auto choose = [&](const std::string& name) {
            manager->SetCurrentUserMidiConfig(name);
            Norvak::WrapperLib::MidiAssignmentChange all;
            auto* message = new Norvak::WrapperLib::HostMessage();
            Norvak::WrapperLib::SendInternalParamMessage(kAssignmentChangedId, &all, sizeof all, message);
            EXPECT_EQ(p.componentPoint->notify(message), kResultOk);
            message->release();
        };
        // "Plain": only the start value (sent again by the initial preset when the
        // presets folder holds one).
        const std::vector<float> plain = move(0.5);
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(static_cast<size_t>(std::count(plain.begin(), plain.end(), 0.25f)), plain.size());
        choose("Gain on 74");
        EXPECT_EQ(move(0.6), std::vector<float>{0.6f});
        choose("Plain");
        EXPECT_TRUE(move(0.9).empty());
    }
}

// The controller tells the host, once a tick, what a MIDI controller gave a
// parameter, and the host hands that value back with a later block, by which time
// the controller may have moved on. The processor takes the copy of an older value
// as no change (what plays and what the state saves stay the controller's newest),
// a value of the host's own as before, a copy handed back more than a second
// later as the host's own (automation it recorded, played back), and so is a value
// after a restore that equals one the controller gave before it.
TEST(AmbrelModule, AHostsCopyOfAnOlderControllerValueDoesNotStepBack)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    MidiBundle m(R"(<?xml version="1.0" encoding="utf-8"?><rootnode><defaultmidiconfig name="Gain on 74"/>)"
                 R"(<midiconfig name="Gain on 74"><assignment controller="74" channel="3" paramid="0"/></midiconfig></rootnode>)");
    ASSERT_TRUE(m.Ok()) << ::dlerror();
    JournalReader& gain = m.gain;
    std::string state;
    {
        vst3_test::RunLoop loop;
        Norvak::test::TestHostApplication application;
        application.runLoop = &loop;
        Pair p(m.bundle.module(), &application);
        ASSERT_TRUE(p.Ready());
        const ParamID helper = MidiControllerParam(*p.edit.controller, 3, 74);
        ASSERT_NE(helper, kNoParamId);
        Block b(512);
        rtguard::Counts used;
        // One block with `changes` at offset 10; what "Gain" the processor was given.
        auto block = [&](const std::vector<std::pair<ParamID, double>>& changes) {
            b.changes.Clear();
            b.events.Clear();
            for (const auto& [id, value] : changes)
                b.changes.Add(id, 10, value);
            const rtguard::Counts counts = rtguard::measure([&] { p.component.processor->process(b.At(0, 512)); });
            used = {used.allocations + counts.allocations, used.frees + counts.frees,
                used.blockingWaits + counts.blockingWaits};
            return gain.Values();
        };
        auto toldLast = [&] {
            float told = -1.0f;
            for (const auto& e : p.handler.edits)
                if (e.kind == 'p' && e.id == kGainId)
                    told = static_cast<float>(e.value);
            return told;
        };
        p.component.processor->process(b.At(0, 512)); // the thread's first log line may allocate
        gain.Values();
        EXPECT_EQ(block({{helper, 0.3}}), std::vector<float>{0.3f});
        // The controller's tick tells the host.
        ASSERT_TRUE(loop.RunUntil([&] { return toldLast() == 0.3f; }));
        EXPECT_EQ(block({{helper, 0.6}}), std::vector<float>{0.6f});
        EXPECT_EQ(block({{kGainId, 0.3}}), std::vector<float>{}) << "the host's copy of 0.3 stepped the sweep back";
        state = p.component.State();
        EXPECT_EQ(block({{kGainId, 0.45}}), std::vector<float>{0.45f}) << "the host's own value";

        EXPECT_EQ(block({{helper, 0.7}}), std::vector<float>{0.7f});
        ASSERT_TRUE(loop.RunUntil([&] { return toldLast() == 0.7f; }));
        EXPECT_EQ(block({{helper, 0.8}}), std::vector<float>{0.8f});
        for (int k = 0; k < 100; ++k) // over a second at 48 kHz
            block({});
        EXPECT_EQ(block({{kGainId, 0.7}}), std::vector<float>{0.7f}) << "a copy a second late is the host's own";

        // After a restore the host's values are no copies of the controller's from
        // before it: one equal to an older controller value plays.
        EXPECT_EQ(block({{helper, 0.2}}), std::vector<float>{0.2f});
        EXPECT_EQ(block({{helper, 0.9}}), std::vector<float>{0.9f});
        ByteStream restored(state);
        ASSERT_EQ(p.component.component->setState(&restored), kResultOk);
        block({});
        const std::vector<float> after = block({{kGainId, 0.2}});
        ASSERT_FALSE(after.empty()) << "the host's value after a restore was taken for a copy of one before it";
        EXPECT_EQ(after.back(), 0.2f);
        EXPECT_TRUE(used.clean()) << used;
    }
    // The state saved after the copy came back holds the controller's newest value.
    Pair q(m.bundle.module());
    ASSERT_TRUE(q.Ready());
    ByteStream forController(state);
    ASSERT_EQ(q.edit.controller->setComponentState(&forController), kResultOk);
    EXPECT_FLOAT_EQ(static_cast<float>(q.edit.controller->getParamNormalized(kGainId)), 0.6f);
}

// The controller's parameter mapping reaches the processor: a hardware knob stands
// for "Gain" and a macro modulates it by its amount ("mapping.pref.xml" maps both
// onto "Gain" by default). The host's automation of the knob and of the macro (which
// no processor parameter receives) moves "Gain" in the processor through the
// processor's published copy of the mapping, allocation-free; the controller's new
// base and amount reach that copy as the controller changes them, and the amount
// (an internal parameter, whose id has the top bit set) counts on the audio side.
TEST(AmbrelModule, MappedSourcesMoveTheirDestinationsInTheProcessor)
{
    using Norvak::test::Doc;
    using Norvak::test::Param;
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    auto internal = [&](const std::string& name, const std::string& attributes) {
        return "<param name=\"" + name + "\"" + dont + " " + attributes + "/>";
    };
    BundleFiles files;
    files.description = Doc(Param("Gain", R"(defaultvalnorm="0.25")") +
            "<param name=\"Knob1\"" + dont + R"( mappable="1" mapping_param="KnobMap1" nb_mapping="1"/>)" +
            "<param name=\"Macro1\"" + dont +
            R"( mappable="1" mapping_param="M1Map1" amount_param="M1Amount1" nb_mapping="2"/>)",
        internal("PresetLoading", R"(savedinstate="0" savedinpreset="0" notsetmodified="1")") +
            internal("KnobMap1", R"(is_mapping_param="1")") + internal("M1Map1", R"(is_mapping_param="1")") +
            internal("M1Map2", R"(is_mapping_param="1")") +
            internal("M1Amount1", R"(is_mapping_amount_param="1" defaultvalnorm="0.5")") +
            internal("M1Amount2", R"(is_mapping_amount_param="1" defaultvalnorm="0.5")"),
        {}, R"(<processor instance="P" libname="fixture_proc_v3" libpath="." libpath64="."/>)");
    files.resources.emplace_back("mapping.pref.xml",
        R"(<rootnode><param name="KnobMap" dest_slot="0"><dest name="Gain"/></param>)"
        R"(<param name="M1Map" dest_slot="0"><dest name="Gain"/></param></rootnode>)");
    constexpr ParamID kKnobId = 1, kMacroId = 2;
    constexpr uint32_t kAmountId = 0x80000000u | 10u; // M1Amount1

    FixtureBundle bundle(files);
    void* library = ::dlopen(bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto journal = AttachJournal(library);
    ASSERT_NE(journal, nullptr);
    JournalReader gain{*journal, 0};
    auto gainValues = [&] { return gain.Values(); };
    {
        Pair p(bundle.module());
        ASSERT_TRUE(p.Ready());
        Block b(512);
        auto automate = [&](ParamID id, double value) {
            b.changes.Clear();
            b.changes.Add(id, 10, value);
            rtguard::Counts counts = rtguard::measure([&] { p.component.processor->process(b.At(0, 512)); });
            EXPECT_TRUE(counts.clean()) << counts;
            return gainValues();
        };
        b.changes.Clear();
        p.component.processor->process(b.At(0, 512)); // the start values; the thread's first log line
        gainValues();

        // The knob is "Gain"'s base; the macro adds nothing at the amount's middle.
        EXPECT_EQ(automate(kKnobId, 0.6), std::vector<float>{0.6f});
        // The host tells the controller too: the controller's base of "Gain" is now 0.6.
        ASSERT_EQ(p.edit.controller->setParamNormalized(kKnobId, 0.6), kResultOk);
        std::vector<float> gain = automate(kMacroId, 0.3);
        ASSERT_EQ(gain.size(), 1u);
        EXPECT_FLOAT_EQ(gain[0], 0.6f);

        // A new amount of the macro (an internal parameter), set in the controller,
        // reaches the processor's copy. (The controller's macro stands at 0.5: "Gain"
        // becomes 0.85 there, its base stays 0.6.)
        auto* message = new Norvak::WrapperLib::HostMessage();
        const float amount = 0.75f;
        Norvak::WrapperLib::SendInternalParamMessage(kAmountId, &amount, sizeof amount, message);
        EXPECT_EQ(p.controllerPoint->notify(message), kResultOk);
        message->release();
        gainValues();
        gain = automate(kMacroId, 0.3);
        ASSERT_EQ(gain.size(), 1u);
        EXPECT_NEAR(gain[0], 0.75f, 1e-6f); // 0.6 + (0.75 - 0.5) * 2 * 0.3
    }
    AttachJournal(library, false);
    ::dlclose(library);
}

// The product's hardware knobs in the product's bundle: the last page's last knob
// stands for "Master Volume" (the host lists it as "Page 8 Knob 8 (Master Volume)"),
// the encoder box's last encoder on its last bank (CC 77, relative, on channel 8)
// turns it, and the host automates it. Each way reaches the processor through the published mapping:
// two turns down silence the sounding note, the host's automation brings it back;
// allocation-free.
TEST(AmbrelModule, ProductHardwareKnobsMoveTheirControlsInTheProcessor)
{
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_TRUE(module.Ok()) << module.Error();
    Pair p(module);
    ASSERT_TRUE(p.Ready());
    std::vector<ParamID> volumes; // "Master Volume" and the knob that stands for it
    for (int32 i = 0; i < p.edit.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(p.edit.controller->getParameterInfo(i, info), kResultOk);
        std::string title;
        for (int k = 0; k < 128 && info.title[k]; ++k)
            title.push_back(static_cast<char>(info.title[k]));
        if (title == "Master Volume" || title == "Page 8 Knob 8 (Master Volume)")
            volumes.push_back(info.id);
    }
    ASSERT_EQ(volumes.size(), 2u);
    const ParamID knob = volumes[1];
    ParamID encoder = ParamID(-1);
    IMidiMapping* mapping = nullptr;
    p.edit.controller->queryInterface(IMidiMapping_iid, reinterpret_cast<void**>(&mapping));
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 7, 77, encoder), kResultOk);
    mapping->release();

    constexpr int32 kBlock = 512, kBlocks = 96;
    Block b(kBlocks * kBlock);
    bool ok = p.component.processor->process(b.At(0, kBlock)) == kResultOk; // the threads' first log lines
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int32 block = 1; block < kBlocks; ++block) {
            b.events.Clear();
            b.changes.Clear();
            if (block == 30)
                b.events.Note(true, 0, 48, 0.9f);
            if (block == 50 || block == 51)
                b.changes.Add(encoder, 0, 0.0); // 64 steps down each
            if (block == 70)
                b.changes.Add(knob, 0, 0.9);
            ok = p.component.processor->process(b.At(block * kBlock, kBlock)) == kResultOk && ok;
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    ASSERT_TRUE(ok);
    auto peak = [&](int32 from, int32 to) {
        float x = 0.0f;
        for (size_t i = static_cast<size_t>(from * kBlock); i < static_cast<size_t>(to * kBlock); ++i)
            x = std::max(x, std::fabs(b.left[i]));
        return x;
    };
    const float before = peak(40, 50), turnedDown = peak(60, 70), automated = peak(80, 90);
    ASSERT_GT(before, 1e-3f);
    EXPECT_LT(turnedDown, before * 1e-2f) << before;
    EXPECT_GT(automated, before * 0.1f) << before;
}

namespace {

// What the effects told the host: values and the edit gestures around them.
struct Vst2Told {
    int values = 0, gestures = 0;
} vst2Told;

Norvak::WrapperLib::vst2::IntPtr Vst2Host(Norvak::WrapperLib::vst2::Effect*, int32_t opcode, int32_t,
    Norvak::WrapperLib::vst2::IntPtr, void*, float)
{
    namespace host = Norvak::WrapperLib::vst2::host;
    vst2Told.values += opcode == host::kAutomate ? 1 : 0;
    vst2Told.gestures += opcode == host::kBeginEdit || opcode == host::kEndEdit ? 1 : 0;
    return opcode == host::kVersion ? 2400 : 0;
}

using Vst2Entry = Norvak::WrapperLib::vst2::Effect* (*)(Norvak::WrapperLib::vst2::HostCallback);

// The bundle's module opened as a VST2 host opens it, through its VST2 folder.
struct Vst2Module {
    Vst2Module()
        : handle(::dlopen((fs::path(AMBREL_BUNDLE) / "Contents/vst2/ambrel.so").c_str(), RTLD_NOW | RTLD_LOCAL)),
          entry(handle ? reinterpret_cast<Vst2Entry>(::dlsym(handle, "VSTPluginMain")) : nullptr)
    {
    }
    ~Vst2Module()
    {
        if (handle)
            ::dlclose(handle);
    }
    Vst2Module(const Vst2Module&) = delete;
    Vst2Module& operator=(const Vst2Module&) = delete;
    void* handle;
    Vst2Entry entry;
};

// An effect of the module's VST2 entry, closed at the end.
struct Vst2Fx {
    explicit Vst2Fx(Vst2Entry entry, Norvak::WrapperLib::vst2::HostCallback host = &Vst2Host)
        : e(entry ? entry(host) : nullptr)
    {
    }
    ~Vst2Fx()
    {
        if (e)
            Call(Norvak::WrapperLib::vst2::request::kClose);
    }
    Norvak::WrapperLib::vst2::IntPtr Call(int32_t opcode, int32_t index = 0, Norvak::WrapperLib::vst2::IntPtr value = 0,
        void* ptr = nullptr, float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::string Name(int32_t opcode, int32_t index = 0)
    {
        char text[64] = {};
        Call(opcode, index, 0, text);
        return text;
    }
    std::vector<float> Values()
    {
        std::vector<float> values;
        for (int32_t i = 0; i < e->numParams; ++i)
            values.push_back(e->getParameter(e, i));
        return values;
    }
    // The index of the program or parameter named `name`; -1 when there is none.
    int32_t Find(int32_t opcode, int32_t count, const std::string& name)
    {
        for (int32_t i = 0; i < count; ++i)
            if (Name(opcode, i) == name)
                return i;
        return -1;
    }
    std::vector<uint8_t> Chunk()
    {
        void* data = nullptr;
        const Norvak::WrapperLib::vst2::IntPtr size = Call(Norvak::WrapperLib::vst2::request::kGetChunk, 1, 0, &data);
        return size > 0 && data ? std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size)
                                : std::vector<uint8_t>();
    }
    // A host's start: open, 48 kHz, blocks of 256, resume.
    void Start()
    {
        namespace request = Norvak::WrapperLib::vst2::request;
        Call(request::kOpen);
        Call(request::kSetSampleRate, 0, 0, nullptr, 48000.0f);
        Call(request::kSetBlockSize, 0, 256);
        Call(request::kMainsChanged, 0, 1);
    }
    // `n` blocks of 256; false when a sample is not finite.
    bool Play(int n)
    {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        bool finite = true;
        for (int k = 0; k < n; ++k) {
            e->processReplacing(e, nullptr, outputs, 256);
            for (size_t i = 0; i < 256; ++i)
                finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        }
        return finite;
    }
    Norvak::WrapperLib::vst2::IntPtr SetChunk(std::vector<uint8_t>& chunk)
    {
        return Call(Norvak::WrapperLib::vst2::request::kSetChunk, 0, static_cast<Norvak::WrapperLib::vst2::IntPtr>(chunk.size()),
            chunk.data());
    }
    Norvak::WrapperLib::vst2::Effect* e;
};

// A host that holds a lock of its own across its requests and takes it in its
// callbacks: `gOnHook` runs once, in the next callback whose opcode is in
// `gHookOpcodes`. It takes keyboard notifications (canDo
// "NIMKPIVendorSpecificCallbacks" answers 1) and counts them.
std::mutex gHostLock;
std::function<void()> gOnHook;
std::vector<int32_t> gHookOpcodes;
std::atomic<int> gKeyNotifications{0};

Norvak::WrapperLib::vst2::IntPtr LockingHost(Norvak::WrapperLib::vst2::Effect*, int32_t opcode, int32_t,
    Norvak::WrapperLib::vst2::IntPtr, void* ptr, float)
{
    namespace vst2 = Norvak::WrapperLib::vst2;
    if (gOnHook && std::find(gHookOpcodes.begin(), gHookOpcodes.end(), opcode) != gHookOpcodes.end())
        std::exchange(gOnHook, nullptr)();
    if (opcode == vst2::host::kVendorSpecific)
        ++gKeyNotifications;
    if (opcode == vst2::host::kCanDo)
        return ptr && std::strcmp(static_cast<const char*>(ptr), "NIMKPIVendorSpecificCallbacks") == 0 ? 1 : 0;
    return opcode == vst2::host::kVersion ? 2400 : 0;
}

// The product bundle's VST2 entry, opened through its VST2 folder as a VST2 host
// opens it; kept loaded to the end of the process, as the VST3 test host's modules.
Vst2Entry ProductVst2Entry()
{
    static void* const handle =
        ::dlopen((fs::path(AMBREL_BUNDLE) / "Contents/vst2/ambrel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<Vst2Entry>(::dlsym(handle, "VSTPluginMain")) : nullptr;
}

} // namespace

// The bundle's folder for VST2 hosts holds the module's VST2 entry alone (a link to
// the module: a VST2 scanner tries every library of its folders as a plug-in, and
// the libraries beside the module are none). Opened through it as a VST2 host
// opens it, the effect offers the factory presets as its programs, by the names of
// the program list a VST3 host reads: choosing one loads it before the request
// answers (the host's values change, the effect answers it as its program), and its
// chunk restored into a new effect holds the same values. A program chosen is no
// gesture: the host hears its values with no begin or end of an edit around them.
TEST(AmbrelModule, Vst2FolderHoldsTheEntryAloneAndOffersTheFactoryPresetsAsPrograms)
{
    namespace vst2 = Norvak::WrapperLib::vst2;
    const fs::path folder = fs::path(AMBREL_BUNDLE) / "Contents/vst2";
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"ambrel.so"});
    const fs::path module = fs::path(AMBREL_BUNDLE) / "Contents/x86_64-linux/ambrel.so";
    EXPECT_TRUE(fs::is_symlink(folder / "ambrel.so"));
    EXPECT_EQ(fs::canonical(folder / "ambrel.so"), fs::canonical(module));

    // The program list as a VST3 host reads it.
    std::vector<std::string> names;
    {
        Module vst3(module.string());
        ASSERT_TRUE(vst3.Ok()) << vst3.Error();
        Controller controller(vst3);
        ASSERT_NE(controller.controller, nullptr);
        ASSERT_EQ(controller.controller->initialize(nullptr), kResultOk);
        IUnitInfo* units = nullptr;
        ASSERT_EQ(controller.controller->queryInterface(IUnitInfo_iid, reinterpret_cast<void**>(&units)), kResultOk);
        ProgramListInfo list{};
        ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
        for (int32 i = 0; i < list.programCount; ++i) {
            String128 name{};
            EXPECT_EQ(units->getProgramName(list.id, i, name), kResultOk);
            std::string text;
            for (const char16* c = name; *c; ++c)
                text += *c < 0x80 ? char(*c) : '?';
            names.push_back(text.substr(0, vst2::kMaxProgramNameLength - 1));
        }
        units->release();
    }
    ASSERT_GT(names.size(), 2u);

    const Vst2Module vst2Module;
    ASSERT_NE(vst2Module.entry, nullptr) << ::dlerror();
    const Vst2Entry entry = vst2Module.entry;
    Vst2Fx fx(entry);
    ASSERT_NE(fx.e, nullptr);
    ASSERT_GT(fx.e->numParams, 100) << "the effect did not find its description";
    ASSERT_EQ(fx.e->numPrograms, static_cast<int32_t>(names.size()));
    for (int32_t i = 0; i < fx.e->numPrograms; ++i) {
        char text[64] = {};
        EXPECT_EQ(fx.Call(vst2::request::kGetProgramNameIndexed, i, 0, text), 1) << i;
        EXPECT_EQ(std::string(text), names[size_t(i)]) << i;
    }
    EXPECT_EQ(fx.Call(vst2::request::kGetProgramNameIndexed, fx.e->numPrograms, 0, nullptr), 0);
    const std::vector<float> fresh = fx.Values();
    for (const int32_t k : {fx.e->numPrograms - 1, 1}) {
        SCOPED_TRACE(names[size_t(k)]);
        const std::vector<float> before = fx.Values();
        vst2Told = {};
        fx.Call(vst2::request::kSetProgram, 0, k);
        EXPECT_GT(vst2Told.values, 0) << "the host heard none of the program's values";
        EXPECT_EQ(vst2Told.gestures, 0);
        EXPECT_EQ(fx.Call(vst2::request::kGetProgram), k);
        EXPECT_EQ(fx.Name(vst2::request::kGetProgramName), names[size_t(k)]);
        const std::vector<float> loaded = fx.Values();
        EXPECT_NE(loaded, before) << "the program's preset did not load";
        void* data = nullptr;
        const vst2::IntPtr size = fx.Call(vst2::request::kGetChunk, 1, 0, &data);
        ASSERT_GT(size, 8);
        std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        Vst2Fx other(entry);
        ASSERT_NE(other.e, nullptr);
        EXPECT_EQ(other.Values(), fresh);
        EXPECT_EQ(other.Call(vst2::request::kSetChunk, 1, size, chunk.data()), 1);
        EXPECT_EQ(other.Values(), loaded);
    }
}

// A VST2 session: the host chose a program, edited Volume and saved the chunk. A new
// effect given the chunk answers the chunk's program (its preset's) by number and
// name, and the host setting that program again, as it does after the chunk, keeps
// the edit. A program number is the host's whole 64-bit value: one whose low 32 bits
// alone would name a program is refused, as is any other out of range.
TEST(AmbrelModule, Vst2ChunkAnswersItsProgramAndKeepsItsEdits)
{
    namespace vst2 = Norvak::WrapperLib::vst2;
    const Vst2Module module;
    ASSERT_NE(module.entry, nullptr) << ::dlerror();
    const Vst2Entry entry = module.entry;
    std::vector<uint8_t> chunk;
    int32_t program = -1, volume = -1;
    {
        Vst2Fx a(entry);
        ASSERT_NE(a.e, nullptr);
        program = a.Find(vst2::request::kGetProgramNameIndexed, a.e->numPrograms, "Jazz Club Grand");
        ASSERT_GT(program, 3); // none of the programs the cut values below would name
        volume = a.Find(vst2::request::kGetParamName, a.e->numParams, "Volume");
        ASSERT_GE(volume, 0);
        a.Call(vst2::request::kSetProgram, 0, program);
        ASSERT_EQ(a.Call(vst2::request::kGetProgram), program);
        a.e->setParameter(a.e, volume, 0.9f);
        chunk = a.Chunk();
    }
    Vst2Fx b(entry);
    ASSERT_NE(b.e, nullptr);
    ASSERT_EQ(b.Call(vst2::request::kSetChunk, 1, static_cast<vst2::IntPtr>(chunk.size()), chunk.data()), 1);
    EXPECT_EQ(b.Call(vst2::request::kGetProgram), program);
    EXPECT_EQ(b.Name(vst2::request::kGetProgramName), "Jazz Club Grand");
    const std::vector<float> restored = b.Values();
    ASSERT_FLOAT_EQ(restored[size_t(volume)], 0.9f);
    const vst2::IntPtr high = vst2::IntPtr{1} << 32;
    for (const vst2::IntPtr value : {vst2::IntPtr{program}, high, high + 2, -high, -vst2::IntPtr{1},
             vst2::IntPtr{b.e->numPrograms}, 1000 * high + 3}) {
        SCOPED_TRACE(testing::Message() << "program " << value);
        b.Call(vst2::request::kSetProgram, 0, value);
        EXPECT_EQ(b.Call(vst2::request::kGetProgram), program);
        EXPECT_EQ(b.Values(), restored);
    }
}

// The program a VST2 host reads is the preset that plays, however it was chosen:
// from the host's menu, or by the program parameter's automation (read at once,
// loaded by the next idle). Choosing the current program again loads it, dropping
// the edits made on it; only the restored program set right after its chunk, before
// the next block or idle, keeps the chunk's values.
TEST(AmbrelModule, Vst2ProgramIsThePresetThatPlays)
{
    namespace vst2 = Norvak::WrapperLib::vst2;
    namespace request = vst2::request;
    int32_t programParam = -1;
    {
        Module vst3((fs::path(AMBREL_BUNDLE) / "Contents/x86_64-linux/ambrel.so").string());
        ASSERT_TRUE(vst3.Ok()) << vst3.Error();
        Controller controller(vst3);
        ASSERT_NE(controller.controller, nullptr);
        ASSERT_EQ(controller.controller->initialize(nullptr), kResultOk);
        for (int32 i = 0; i < controller.controller->getParameterCount() && programParam < 0; ++i) {
            ParameterInfo info{};
            if (controller.controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange))
                programParam = i;
        }
    }
    ASSERT_GE(programParam, 0);
    const Vst2Module module;
    ASSERT_NE(module.entry, nullptr) << ::dlerror();
    Vst2Fx fx(module.entry);
    ASSERT_NE(fx.e, nullptr);
    fx.Start();
    const int32_t n = fx.e->numPrograms;
    ASSERT_GT(n, 4);
    const int32_t volume = fx.Find(request::kGetParamName, fx.e->numParams, "Volume");
    ASSERT_GE(volume, 0);
    const auto reads = [&](int32_t program) {
        EXPECT_EQ(fx.Call(request::kGetProgram), program);
        EXPECT_EQ(fx.Name(request::kGetProgramName), fx.Name(request::kGetProgramNameIndexed, program));
    };
    const auto idle = [&] {
        fx.Play(1);
        fx.Call(request::kEditorIdle);
    };

    fx.Call(request::kSetProgram, 0, 2);
    reads(2);
    const float programsVolume = fx.e->getParameter(fx.e, volume);
    std::vector<float> others = fx.Values();
    others[size_t(programParam)] = 4.0f / static_cast<float>(n - 1);
    fx.e->setParameter(fx.e, programParam, others[size_t(programParam)]);
    reads(4);
    idle();
    reads(4);
    EXPECT_NE(fx.Values(), others) << "the automated program did not load";

    // Back on program 2, edited, then program 2 again: its values come back.
    fx.Call(request::kSetProgram, 0, 2);
    idle();
    fx.e->setParameter(fx.e, volume, programsVolume < 0.5f ? 0.9f : 0.1f);
    idle();
    fx.Call(request::kSetProgram, 0, 2);
    reads(2);
    EXPECT_FLOAT_EQ(fx.e->getParameter(fx.e, volume), programsVolume) << "the program chosen again kept the edit";

    // A session's chunk on program 2, edited.
    fx.e->setParameter(fx.e, volume, 0.9f);
    idle();
    std::vector<uint8_t> chunk = fx.Chunk();
    Vst2Fx restored(module.entry);
    ASSERT_NE(restored.e, nullptr);
    restored.Start();
    ASSERT_EQ(restored.SetChunk(chunk), 1);
    restored.Call(request::kSetProgram, 0, 2); // the host's restore of the session
    EXPECT_EQ(restored.Call(request::kGetProgram), 2);
    EXPECT_FLOAT_EQ(restored.e->getParameter(restored.e, volume), 0.9f) << "the chunk's edit was dropped";
    restored.Play(1);
    restored.Call(request::kSetProgram, 0, 2); // the user's choice
    EXPECT_FLOAT_EQ(restored.e->getParameter(restored.e, volume), programsVolume) << "the program chosen again kept the edit";
}

// A host asks one effect for a program or a chunk on a thread of its own while its
// user-interface thread, holding the host's lock, asks another effect's editor to
// close. The host's callback takes that lock: on automation (the program's values),
// and on canDo and the keyboard notifications (the key states a chunk's tick hands
// on after notes were played). The editor's request answers meanwhile (within the
// first request), and both requests end. A host call made while the controllers'
// work lock is held would leave each thread waiting for the other.
TEST(AmbrelModule, Vst2EditorRequestsGoOnWhileAnotherEffectWorks)
{
    namespace vst2 = Norvak::WrapperLib::vst2;
    const Vst2Module module;
    ASSERT_NE(module.entry, nullptr) << ::dlerror();
    const Vst2Entry entry = module.entry;
    struct Row {
        const char* what;
        std::vector<int32_t> hooked;
        bool notes; // notes played before the request
        std::function<void(Vst2Fx&)> request;
    };
    const Row rows[] = {
        {"a program", {vst2::host::kAutomate}, false,
            [](Vst2Fx& fx) { fx.Call(vst2::request::kSetProgram, 0, fx.e->numPrograms - 1); }},
        {"a chunk after notes", {vst2::host::kCanDo, vst2::host::kVendorSpecific}, true, [](Vst2Fx& fx) { fx.Chunk(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Vst2Fx working(entry, &LockingHost), other(entry, &LockingHost);
        ASSERT_NE(working.e, nullptr);
        ASSERT_NE(other.e, nullptr);
        ASSERT_TRUE(other.e->flags & vst2::kFlagHasEditor);
        ASSERT_GT(working.e->numPrograms, 1);
        if (row.notes) {
            working.Start();
            for (int k = 0; k < 10; ++k) {
                for (const uint8_t status : {uint8_t{0x90}, uint8_t{0x80}}) {
                    vst2::MidiEvent note{};
                    note.type = vst2::kMidiEventType;
                    note.byteSize = sizeof note;
                    note.midiData[0] = status;
                    note.midiData[1] = static_cast<uint8_t>(60 + k);
                    note.midiData[2] = 100;
                    vst2::Events list{};
                    list.numEvents = 1;
                    list.events[0] = reinterpret_cast<vst2::Event*>(&note);
                    working.Call(vst2::request::kProcessEvents, 0, 0, &list);
                    working.Play(10);
                }
            }
        }
        gKeyNotifications = 0;
        std::atomic<int> editorStep{0};
        std::atomic<bool> editorAnsweredInTheRequest{false}, done{false};
        std::thread userInterface;
        gHookOpcodes = row.hooked;
        gOnHook = [&] {
            userInterface = std::thread([&] {
                const std::lock_guard<std::mutex> hostLock(gHostLock);
                editorStep = 1;
                other.Call(vst2::request::kEditorClose);
                editorStep = 2;
            });
            while (editorStep == 0)
                std::this_thread::yield();
            const std::lock_guard<std::mutex> hostLock(gHostLock);
            editorAnsweredInTheRequest = editorStep == 2;
        };
        std::thread host([&] {
            row.request(working);
            done = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) {
            ADD_FAILURE() << row.what << ": the request and the editor's wait for each other";
            std::abort();
        }
        host.join();
        gOnHook = nullptr;
        ASSERT_TRUE(userInterface.joinable()) << "the host heard nothing of the request";
        userInterface.join();
        EXPECT_TRUE(editorAnsweredInTheRequest);
        if (row.notes)
            EXPECT_GT(gKeyNotifications.load(), 0) << "no key state reached the host";
        else
            EXPECT_EQ(working.Call(vst2::request::kGetProgram), working.e->numPrograms - 1);
    }
}

// A chunk whose parts disagree (the component part of one effect, the controller
// part of another) plays its component part's values, and the host and the editor
// read those: the controller takes them from the component part last.
TEST(AmbrelModule, Vst2ChunkWhosePartsDisagreeShowsWhatPlays)
{
    namespace request = Norvak::WrapperLib::vst2::request;
    namespace chunks = Norvak::WrapperLib::vst2chunk;
    std::vector<uint8_t> fromA, fromB;
    int32_t volume = -1;
    {
        Vst2Fx a(ProductVst2Entry());
        ASSERT_NE(a.e, nullptr);
        a.Start();
        volume = a.Find(Norvak::WrapperLib::vst2::request::kGetParamName, a.e->numParams, "Volume");
        ASSERT_NE(volume, -1);
        a.e->setParameter(a.e, volume, 0.9f);
        a.Play(4);
        fromA = a.Chunk();
        Vst2Fx b(ProductVst2Entry());
        ASSERT_NE(b.e, nullptr);
        b.Start();
        fromB = b.Chunk();
    }
    chunks::Parts a, b;
    ASSERT_TRUE(chunks::Split(fromA.data(), fromA.size(), a));
    ASSERT_TRUE(chunks::Split(fromB.data(), fromB.size(), b));
    std::vector<uint8_t> mixed;
    ASSERT_TRUE(chunks::Join(std::vector<uint8_t>(a.component, a.component + a.componentSize),
        std::vector<uint8_t>(b.controller, b.controller + b.controllerSize), mixed));
    Vst2Fx c(ProductVst2Entry());
    ASSERT_NE(c.e, nullptr);
    c.Start();
    ASSERT_EQ(c.SetChunk(mixed), 1);
    EXPECT_TRUE(c.Play(4));
    for (int i = 0; i < 5; ++i)
        c.Call(request::kEditorIdle);
    EXPECT_NEAR(c.e->getParameter(c.e, volume), 0.9f, 1e-6f);
}

// What a VST2 host may hand the effect and the effect must take: program names
// asked by indices that name none (answered 0), every program name within VST2's
// 24 bytes, MIDI events at any frame with any status byte (every sample stays a
// number), and chunks of sizes that frame nothing (refused, nothing changes).
TEST(AmbrelModule, Vst2HostsOddRequestsAreHandled)
{
    namespace vst2 = Norvak::WrapperLib::vst2;
    namespace request = vst2::request;
    Vst2Fx fx(ProductVst2Entry());
    ASSERT_NE(fx.e, nullptr);
    fx.Start();
    char text[256];
    for (const int32_t index : {-1, fx.e->numPrograms, INT32_MAX, INT32_MIN}) {
        std::memset(text, 0, sizeof text);
        EXPECT_EQ(fx.Call(request::kGetProgramNameIndexed, index, 0, text), 0) << index;
    }
    for (int32_t i = 0; i < fx.e->numPrograms; ++i) {
        std::memset(text, 0x7F, sizeof text);
        ASSERT_EQ(fx.Call(request::kGetProgramNameIndexed, i, 0, text), 1) << i;
        EXPECT_LT(std::strlen(text), size_t{vst2::kMaxProgramNameLength}) << i;
        EXPECT_EQ(text[vst2::kMaxProgramNameLength], 0x7F) << i << ": written past the name's bytes";
    }
    std::vector<vst2::MidiEvent> events;
    for (const int32_t frame : {0, 255, 256, 257, 100000, INT32_MAX, -1, INT32_MIN})
        for (int status = 0x80; status <= 0xFF; status += 5) {
            vst2::MidiEvent m{};
            m.type = vst2::kMidiEventType;
            m.byteSize = sizeof m;
            m.deltaFrames = frame;
            m.midiData[0] = static_cast<char>(status);
            m.midiData[1] = 60;
            m.midiData[2] = 100;
            events.push_back(m);
        }
    for (size_t round = 0; round < 6; ++round) {
        std::vector<uint8_t> storage(sizeof(vst2::Events) + 40 * sizeof(void*), 0);
        auto* list = reinterpret_cast<vst2::Events*>(storage.data());
        list->numEvents = 40;
        for (size_t i = 0; i < 40; ++i)
            list->events[i] = reinterpret_cast<vst2::Event*>(&events[(round * 40 + i) % events.size()]);
        fx.Call(request::kProcessEvents, 0, 0, list);
        EXPECT_TRUE(fx.Play(1)) << "round " << round;
    }
    std::vector<uint8_t> chunk = fx.Chunk();
    ASSERT_GT(chunk.size(), 8u);
    const std::vector<float> before = fx.Values();
    for (const vst2::IntPtr size : {vst2::IntPtr{-1}, vst2::IntPtr{0}, vst2::IntPtr{3}, static_cast<vst2::IntPtr>(chunk.size() - 1)})
        EXPECT_EQ(fx.Call(request::kSetChunk, 0, size, chunk.data()), 0) << size;
    EXPECT_EQ(fx.Call(request::kSetChunk, 0, static_cast<vst2::IntPtr>(chunk.size()), nullptr), 0);
    EXPECT_EQ(fx.Values(), before);
}

} // namespace ambrel_module_test
