// The module as a VST2 host sees it: loaded with dlopen, its VST2 entry called with
// a host callback, and the effect it answers driven through its dispatcher and its
// replacing process, as a host's open, rate, block size, resume, events, process,
// chunk and close sequence does; and its editor opened in a window of the host's
// under a display. The bundle holds the fixture processor (an impulse at the start
// of the 64-sample engine block holding a note on, delayed by that block) so that
// the expected output is exact.
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/X11HostWindow.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"
#include "vst2/Vst2Abi.h"
#include "vst2/Vst2Chunk.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vst2 = Norvak::WrapperLib::vst2;
using vst3_test::FixtureBundle;
using vst3_test::Onsets;

namespace {

std::atomic<vst2::IntPtr> gHostVersion{2400};
std::atomic<int32_t> gAutomated{-1};
std::atomic<float> gAutomatedValue{-1.0f}; // the value of the last automation
// The editor's side of the host: whether it takes NKS notifications, and the
// window sizes the effect asked for (width, height).
bool gNksHost = false;
std::vector<std::pair<int, int>> gSizeRequests;
// The host's answer to the process-level request: 0 (unknown) in real time, offline
// while it exports.
std::atomic<vst2::IntPtr> gProcessLevel{0};

vst2::IntPtr HostCallback(vst2::Effect*, int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt)
{
    if (opcode == vst2::host::kVersion)
        return gHostVersion.load();
    if (opcode == vst2::host::kAutomate) {
        gAutomated.store(index);
        gAutomatedValue.store(opt);
    }
    if (opcode == vst2::host::kSizeWindow) {
        gSizeRequests.emplace_back(index, static_cast<int>(value));
        return 1;
    }
    if (opcode == vst2::host::kGetProcessLevel)
        return gProcessLevel.load();
    if (opcode == vst2::host::kCanDo && ptr)
        return gNksHost && std::strcmp(static_cast<const char*>(ptr), "NIMKPIVendorSpecificCallbacks") == 0;
    return 0;
}

using Entry = vst2::Effect* (*)(vst2::HostCallback);

// The bundle's module opened as a VST2 host opens it, through the link in the
// bundle's VST2 folder: no module entry.
struct Vst2Module {
    explicit Vst2Module(const vst3_test::BundleFiles& files = vst3_test::FixtureFiles())
        : bundle(files), handle(::dlopen(bundle.Vst2EntryPath().c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle)
            entry = reinterpret_cast<Entry>(::dlsym(handle, "VSTPluginMain"));
    }
    // The module stays loaded, as the VST3 test host's modules do: its process-wide
    // tables live until the process ends (a host that unloads it leaves them).
    FixtureBundle bundle;
    void* handle = nullptr;
    Entry entry = nullptr;
};

// An effect from the entry, closed at the end.
struct Effect {
    explicit Effect(const Vst2Module& module) : Effect(module.entry ? module.entry(&HostCallback) : nullptr) {}
    explicit Effect(vst2::Effect* effect) : e(effect) {}
    ~Effect()
    {
        if (e)
            Call(vst2::request::kClose);
    }
    vst2::IntPtr Call(int32_t opcode, int32_t index = 0, vst2::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::string Text(int32_t opcode, int32_t index = 0)
    {
        char text[256] = {};
        Call(opcode, index, 0, text);
        return text;
    }
    // A host's start: open, 48 kHz, blocks of `block`, resume.
    void Start(int32_t block)
    {
        Call(vst2::request::kOpen);
        Call(vst2::request::kSetSampleRate, 0, 0, nullptr, 48000.0f);
        Call(vst2::request::kSetBlockSize, 0, block);
        Call(vst2::request::kMainsChanged, 0, 1);
    }
    std::vector<uint8_t> Chunk()
    {
        void* data = nullptr;
        const vst2::IntPtr n = Call(vst2::request::kGetChunk, 0, 0, &data);
        return n > 0 && data ? std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n)
                             : std::vector<uint8_t>();
    }
    vst2::Effect* e;
};

// A host's event list of MIDI messages at their frames.
struct MidiList {
    void Add(int32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
    {
        vst2::MidiEvent m{};
        m.type = vst2::kMidiEventType;
        m.byteSize = sizeof(vst2::MidiEvent);
        m.deltaFrames = frame;
        m.midiData[0] = status;
        m.midiData[1] = data1;
        m.midiData[2] = data2;
        events.push_back(m);
    }
    vst2::Events* List()
    {
        storage.assign(sizeof(vst2::Events) + events.size() * sizeof(void*), 0);
        auto* list = reinterpret_cast<vst2::Events*>(storage.data());
        list->numEvents = static_cast<int32_t>(events.size());
        for (size_t i = 0; i < events.size(); ++i)
            list->events[i] = reinterpret_cast<vst2::Event*>(&events[i]);
        return list;
    }
    std::vector<vst2::MidiEvent> events;
    std::vector<uint8_t> storage;
};

struct Stereo {
    explicit Stereo(int32_t n) : left(static_cast<size_t>(n)), right(static_cast<size_t>(n)) {}
    float** Channels()
    {
        channels[0] = left.data();
        channels[1] = right.data();
        return channels;
    }
    std::vector<float> left, right;
    float* channels[2] = {};
};

} // namespace

// Version 0 gets no effect; version 2400 gets the record of a stereo synth with
// chunks and the component's parameters, named as the factory names the classes.
TEST(Vst2Entry, AnswersAHostByItsVersion)
{
    Vst2Module module;
    ASSERT_NE(module.entry, nullptr) << ::dlerror();
    gHostVersion = 0;
    EXPECT_EQ(module.entry(&HostCallback), nullptr);
    EXPECT_EQ(module.entry(nullptr), nullptr);
    gHostVersion = 2400;

    Effect fx(module);
    ASSERT_NE(fx.e, nullptr);
    EXPECT_EQ(fx.e->magic, ('V' << 24) | ('s' << 16) | ('t' << 8) | 'P');
    EXPECT_EQ(fx.e->uniqueId, 0x4F736E32); // 'Osn2'
    EXPECT_EQ(fx.e->numInputs, 2); // the fixture processor takes a stereo input
    EXPECT_EQ(fx.e->numOutputs, 2);
    EXPECT_EQ(fx.e->numPrograms, 1);
    EXPECT_EQ(fx.e->flags & (vst2::kFlagCanReplacing | vst2::kFlagProgramChunks | vst2::kFlagIsSynth),
        vst2::kFlagCanReplacing | vst2::kFlagProgramChunks | vst2::kFlagIsSynth);
    EXPECT_NE(fx.e->processReplacing, nullptr);
    EXPECT_EQ(fx.Text(vst2::request::kGetEffectName), "Ostinel");
    EXPECT_EQ(fx.Text(vst2::request::kGetVendorString), "Norvak");
    EXPECT_EQ(fx.Call(vst2::request::kGetInterfaceVersion), 2400);
    EXPECT_EQ(fx.Call(vst2::request::kCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 1);
    EXPECT_EQ(fx.Call(vst2::request::kCanDo, 0, 0, const_cast<char*>("sendVstEvents")), 0);
    // Keyboard hosts: the extension is announced and the host's queries answered.
    EXPECT_EQ(fx.Call(vst2::request::kCanDo, 0, 0, const_cast<char*>("NKSCallbacks")), 1);
    EXPECT_EQ(fx.Call(vst2::request::kCanDo, 0, 0, const_cast<char*>("nkscallbacks")), 0);
    int32_t answer = 0;
    EXPECT_EQ(fx.Call(vst2::request::kVendorSpecific, 0x4E490000 | 12, 0, &answer), 1);
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(fx.e->flags & vst2::kFlagHasEditor, vst2::kFlagHasEditor); // the module carries the editor
    EXPECT_EQ(fx.Call(vst2::request::kEditorOpen), 0); // no window
    ASSERT_GT(fx.e->numParams, 0);
    EXPECT_EQ(fx.Text(vst2::request::kGetParamName, 0), "Gain");
    EXPECT_FLOAT_EQ(fx.e->getParameter(fx.e, 0), 0.25f);
    EXPECT_EQ(fx.e->getParameter(fx.e, fx.e->numParams), 0.0f);
}

// Notes sent through the events request sound at the start of the engine block that
// holds them, one engine block late, which the effect reports as its initial delay;
// suspended, the effect writes silence.
TEST(Vst2Entry, PlaysNotesAtTheirFramesAndIsSilentWhenSuspended)
{
    Vst2Module module;
    Effect fx(module);
    ASSERT_NE(fx.e, nullptr);
    fx.Start(512);
    EXPECT_EQ(fx.e->initialDelay, 64);

    const std::vector<int32_t> notes = {100, 812, 1500};
    std::vector<float> out;
    for (int32_t start = 0; start < 2048; start += 512) {
        MidiList midi;
        for (int32_t t : notes)
            if (t >= start && t < start + 512) {
                midi.Add(t - start, 0x90, 60, 100);
                midi.Add(t - start + 1, 0x80, 60, 0);
            }
        midi.Add(0, 0xB0, 64, 127); // a controller the fixture does not map: ignored
        EXPECT_EQ(fx.Call(vst2::request::kProcessEvents, 0, 0, midi.List()), 1);
        Stereo block(512);
        fx.e->processReplacing(fx.e, nullptr, block.Channels(), 512);
        EXPECT_EQ(block.left, block.right);
        out.insert(out.end(), block.left.begin(), block.left.end());
    }
    std::vector<int32_t> expected;
    for (int32_t t : notes)
        expected.push_back(t / 64 * 64 + 64);
    EXPECT_EQ(Onsets(out), expected);

    fx.Call(vst2::request::kMainsChanged, 0, 0);
    Stereo block(256);
    std::fill(block.left.begin(), block.left.end(), 0.5f);
    std::fill(block.right.begin(), block.right.end(), 0.5f);
    MidiList midi;
    midi.Add(0, 0x90, 60, 100);
    fx.Call(vst2::request::kProcessEvents, 0, 0, midi.List());
    fx.e->processReplacing(fx.e, nullptr, block.Channels(), 256);
    EXPECT_EQ(block.left, std::vector<float>(256, 0.0f));
    EXPECT_EQ(block.right, std::vector<float>(256, 0.0f));
}

// The chunk carries the component's and the controller's states: restored into a
// fresh effect it reads back byte for byte with the parameter value the host set.
// Chunks whose lengths do not add up are refused and change nothing.
TEST(Vst2Entry, ChunkRoundTripsAndMalformedChunksAreRefused)
{
    Vst2Module module;
    Effect a(module);
    ASSERT_NE(a.e, nullptr);
    a.Start(512);
    a.e->setParameter(a.e, 0, 0.625f);
    Stereo block(512);
    a.e->processReplacing(a.e, nullptr, block.Channels(), 512);
    EXPECT_FLOAT_EQ(a.e->getParameter(a.e, 0), 0.625f);
    const std::vector<uint8_t> chunk = a.Chunk();
    ASSERT_GT(chunk.size(), 8u);

    Effect b(module);
    ASSERT_NE(b.e, nullptr);
    b.Start(512);
    const std::vector<uint8_t> fresh = b.Chunk();
    ASSERT_NE(fresh, chunk);
    auto set = [&](std::vector<uint8_t> bytes) {
        return b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(bytes.size()), bytes.data());
    };
    std::vector<uint8_t> cut(chunk.begin(), chunk.end() - 1);
    std::vector<uint8_t> padded = chunk;
    padded.push_back(0);
    std::vector<uint8_t> overlong = chunk;
    overlong[3] = 0x7F; // the first length runs past the end
    // The first length leaves 2 bytes, not the 4 of the second length: reading that
    // length would run past the chunk (the sanitizer build reports it).
    std::vector<uint8_t> tight = chunk;
    const uint32_t tightFirst = static_cast<uint32_t>(chunk.size() - 6);
    for (int i = 0; i < 4; ++i)
        tight[static_cast<size_t>(i)] = static_cast<uint8_t>(tightFirst >> (8 * i));
    for (const auto& bad : {std::vector<uint8_t>{}, std::vector<uint8_t>(7, 0), cut, padded, overlong, tight}) {
        EXPECT_EQ(set(bad), 0) << bad.size();
        EXPECT_EQ(b.Chunk(), fresh);
    }
    EXPECT_EQ(set(chunk), 1);
    EXPECT_FLOAT_EQ(b.e->getParameter(b.e, 0), 0.625f);
    EXPECT_EQ(b.Chunk(), chunk);

    // A chunk whose controller part holds an older value than its component part
    // (the controller's copy follows the host's values only when told): restored
    // before the effect resumes, the component's value wins.
    Effect c(module);
    ASSERT_NE(c.e, nullptr);
    auto part = [](const std::vector<uint8_t>& bytes, bool second) {
        auto length = [&](size_t at) { return size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 | size_t(bytes[at + 2]) << 16; };
        const size_t first = length(0);
        const size_t from = second ? 4 + first : 0;
        return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + 4 + length(from));
    };
    std::vector<uint8_t> mixed = part(chunk, false);
    const std::vector<uint8_t> older = part(c.Chunk(), true);
    mixed.insert(mixed.end(), older.begin(), older.end());
    ASSERT_NE(mixed, chunk);
    EXPECT_EQ(c.Call(vst2::request::kSetChunk, 1, static_cast<vst2::IntPtr>(mixed.size()), mixed.data()), 1);
    c.Start(512);
    c.e->processReplacing(c.e, nullptr, block.Channels(), 512);
    EXPECT_FLOAT_EQ(c.e->getParameter(c.e, 0), 0.625f);
    EXPECT_EQ(part(c.Chunk(), false), part(chunk, false));
}

// A host that saves between two of its blocks, right after setting a value that no
// block has carried yet, gets that value back from the chunk (the component's part,
// which wins on restore, holds it as well as the controller's).
TEST(Vst2Entry, AValueSetJustBeforeASaveIsRestored)
{
    Vst2Module module;
    Effect a(module);
    ASSERT_NE(a.e, nullptr);
    a.Start(512);
    a.e->setParameter(a.e, 0, 1.0f);
    std::vector<uint8_t> chunk = a.Chunk();
    ASSERT_GT(chunk.size(), 8u);

    Effect b(module);
    ASSERT_NE(b.e, nullptr);
    b.Start(512);
    ASSERT_EQ(b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(chunk.size()), chunk.data()), 1);
    EXPECT_FLOAT_EQ(b.e->getParameter(b.e, 0), 1.0f);
    Stereo block(512);
    b.e->processReplacing(b.e, nullptr, block.Channels(), 512);
    EXPECT_FLOAT_EQ(b.e->getParameter(b.e, 0), 1.0f);
}

// A MIDI controller's value that plays is the effect's own, with no editor to tick
// the controller: a host that saves after a sweep of CC 7 finds it in the chunk and
// has been told it (as automation of the parameter) when the chunk answers, and a
// new effect given the chunk plays it.
TEST(Vst2Entry, AControllersValueIsSavedAndToldWithNoEditor)
{
    Norvak::test::TempDir data; // no MIDI assignments of the user's
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    vst3_test::BundleFiles files = vst3_test::FixtureFiles();
    files.resources.emplace_back("plugin.prefmidi.xml",
        R"(<?xml version="1.0" encoding="utf-8"?><rootnode><defaultmidiconfig name="Gain on 7"/>)"
        R"(<midiconfig name="Gain on 7"><assignment controller="7" channel="0" paramid="0"/></midiconfig></rootnode>)");
    Vst2Module module(files);
    void* library = ::dlopen(module.bundle.ProcessorLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto attach = reinterpret_cast<void (*)(fixture::Journal*)>(::dlsym(library, "fixture_attach"));
    ASSERT_NE(attach, nullptr);
    auto journal = std::make_unique<fixture::Journal>();
    attach(journal.get());
    // The last "Gain" the processors were given since the last call (-1: none).
    uint32_t seen = 0;
    auto lastGain = [&] {
        float gain = -1.0f;
        for (; seen < journal->eventCount; ++seen)
            if (journal->events[seen].kind == 1 && journal->events[seen].id == 0)
                gain = journal->events[seen].value;
        return gain;
    };
    const float level = 100.0f / 127.0f;
    std::vector<uint8_t> chunk;
    {
        Effect a(module);
        ASSERT_NE(a.e, nullptr);
        a.Start(512);
        Stereo block(512);
        for (int v = 0; v <= 100; v += 5) {
            MidiList cc;
            cc.Add(0, 0xB0, 7, static_cast<uint8_t>(v));
            a.Call(vst2::request::kProcessEvents, 0, 0, cc.List());
            a.e->processReplacing(a.e, nullptr, block.Channels(), 512);
        }
        EXPECT_FLOAT_EQ(lastGain(), level) << "the sweep did not play";
        gAutomated = -1;
        chunk = a.Chunk();
        ASSERT_GT(chunk.size(), 8u);
        EXPECT_EQ(gAutomated.load(), 0) << "the host was not told the controller's value";
        EXPECT_FLOAT_EQ(gAutomatedValue.load(), level);
        EXPECT_FLOAT_EQ(a.e->getParameter(a.e, 0), level);
    }
    Effect b(module);
    ASSERT_NE(b.e, nullptr);
    b.Start(512);
    lastGain();
    ASSERT_EQ(b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(chunk.size()), chunk.data()), 1);
    EXPECT_FLOAT_EQ(b.e->getParameter(b.e, 0), level);
    Stereo block(512);
    b.e->processReplacing(b.e, nullptr, block.Channels(), 512);
    EXPECT_FLOAT_EQ(lastGain(), level) << "the reopened effect plays another Gain than the one saved";
    attach(nullptr);
}

// Events, parameter values from the host and blocks of every size: nothing on the
// audio path allocates or waits.
TEST(Vst2Entry, AudioPathIsRealTimeSafe)
{
    Vst2Module module;
    Effect fx(module);
    ASSERT_NE(fx.e, nullptr);
    fx.Start(8192);
    Stereo block(8192);
    fx.e->processReplacing(fx.e, nullptr, block.Channels(), 512); // the thread's first log line may allocate
    std::vector<MidiList> lists(5);
    std::vector<vst2::Events*> prepared;
    const int32_t sizes[] = {512, 100, 8192, 4096, 1};
    for (size_t k = 0; k < lists.size(); ++k) {
        for (int32_t i = 0; i < 100; ++i)
            lists[k].Add(i * sizes[k] / 100, i % 2 ? 0x80 : 0x90, static_cast<uint8_t>(40 + i % 40), 90);
        lists[k].Add(0, 0xE0, 0, 64);
        prepared.push_back(lists[k].List());
    }
    const rtguard::Counts counts = rtguard::measure([&] {
        for (size_t k = 0; k < prepared.size(); ++k) {
            fx.Call(vst2::request::kProcessEvents, 0, 0, prepared[k]);
            fx.e->setParameter(fx.e, 0, static_cast<float>(k) / 5.0f);
            fx.e->processReplacing(fx.e, nullptr, block.Channels(), sizes[k]);
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
}

namespace {

// A 400-pixel-wide editor taller than any screen: a blue panel on the left.
const char* const kTallGui = R"(<rootnode>
  <components x="0" y="0" w="400" h="3000">
    <smartcomponent title="Panel" x="0" y="0" w="200" h="3000" bg-color="0xFF3070C0"/>
  </components>
</rootnode>)";

// The host's idle requests every 10 ms until `done`; false after `seconds`.
bool IdleUntil(Effect& fx, const std::function<bool()>& done, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        fx.Call(vst2::request::kEditorIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::pair<int, int> RectSize(Effect& fx)
{
    vst2::Rect* rect = nullptr;
    if (fx.Call(vst2::request::kEditorGetRect, 0, 0, &rect) != 1 || !rect)
        return {-1, -1};
    return {rect->right - rect->left, rect->bottom - rect->top};
}

// Whether there is a display to open editors on; X errors then pass, as in a host.
bool HostDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    Norvak::test::X11HostWindow::IgnoreXErrors();
    return true;
}

// The fixture bundle with an editor taller than the screen.
vst3_test::BundleFiles TallGuiFiles()
{
    vst3_test::BundleFiles files = vst3_test::FixtureFiles();
    files.resources.push_back({"ambrel_gui.xml", kTallGui});
    return files;
}

} // namespace

// A VST2 host asks for the editor's rectangle, opens it in its X window (100 pixels
// below the top of a 1024-pixel screen) and calls idle: the editor draws there, its
// resizes reach the host as size-window requests, and closing takes it off the
// window (again after a second open). A plain host's editor keeps within the
// screen; an NKS host's within nine tenths of the height below the window, less 13,
// also once the host has moved its window.
TEST(Vst2Entry, EditorOpensInTheHostsWindowAndFollowsItsHost)
{
    if (!HostDisplay())
        GTEST_SKIP() << "no display";
    Vst2Module module(TallGuiFiles());
    for (const bool nks : {false, true}) {
        SCOPED_TRACE(nks ? "NKS host" : "plain host");
        gNksHost = nks;
        gSizeRequests.clear();
        Norvak::test::X11HostWindow window(800, 600, 0, 100);
        ASSERT_TRUE(window.Ok());
        const int screenHeight = DisplayHeight(window.display, DefaultScreen(window.display));
        const int expected = nks ? std::max(500, static_cast<int>(0.9f * static_cast<float>(screenHeight - 100 - 13)))
                                 : screenHeight;
        Effect fx(module);
        ASSERT_NE(fx.e, nullptr);
        fx.Start(512);
        EXPECT_EQ(RectSize(fx), std::make_pair(400, 3000)); // asked before the window opens
        ASSERT_EQ(fx.Call(vst2::request::kEditorOpen, 0, 0, window.Parent()), 1);
        EXPECT_EQ(window.ChildCount(), 1);
        EXPECT_TRUE(IdleUntil(fx, [&] { return window.RgbAt(100, 300) == 0x3070C0; })) << std::hex << window.RgbAt(100, 300);
        EXPECT_TRUE(IdleUntil(
            fx, [&] { return RectSize(fx).second == expected; }, 20))
            << RectSize(fx).second;
        ASSERT_FALSE(gSizeRequests.empty());
        EXPECT_EQ(gSizeRequests.back(), std::make_pair(400, expected));
        // Nothing further (the NKS host's check runs every 100 ms).
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        IdleUntil(fx, [&] { return std::chrono::steady_clock::now() > settled; });
        EXPECT_EQ(RectSize(fx).second, expected);
        if (nks) {
            // The host moves its window down the screen: the window inside it is not
            // told, yet the editor follows.
            XMoveWindow(window.display, window.window, 0, 300);
            XSync(window.display, False);
            const int lower = std::max(500, static_cast<int>(0.9f * static_cast<float>(screenHeight - 300 - 13)));
            EXPECT_TRUE(IdleUntil(
                fx, [&] { return RectSize(fx).second == lower; }, 20))
                << RectSize(fx).second;
        }

        EXPECT_EQ(fx.Call(vst2::request::kEditorClose), 1);
        EXPECT_EQ(window.ChildCount(), 0);
        ASSERT_EQ(fx.Call(vst2::request::kEditorOpen, 0, 0, window.Parent()), 1);
        EXPECT_EQ(window.ChildCount(), 1);
        EXPECT_TRUE(IdleUntil(fx, [&] { return window.RgbAt(100, 300) == 0x3070C0; }));
        EXPECT_EQ(fx.Call(vst2::request::kEditorClose), 1);
        EXPECT_EQ(window.ChildCount(), 0);
    }
}

// Some hosts make the effect on one thread (a loader's) and drive its editor from
// a user-interface thread of their own (Ardour's VST2 support does): the
// rectangle, open, idle and close requests all come from a thread that did not
// make the effect, which closes it at the end. The editor draws, takes the values
// the host sets and follows its host's screen there, so it does for a second
// user-interface thread after the first has ended, and nothing hangs.
TEST(Vst2Entry, EditorDrivenFromAnotherThreadThanTheEffectsMaker)
{
    if (!HostDisplay())
        GTEST_SKIP() << "no display";
    Vst2Module module(TallGuiFiles());
    gNksHost = false;
    gSizeRequests.clear();
    Norvak::test::X11HostWindow window(800, 600, 0, 100);
    ASSERT_TRUE(window.Ok());
    const int screenHeight = DisplayHeight(window.display, DefaultScreen(window.display));
    Effect fx(module);
    ASSERT_NE(fx.e, nullptr);
    fx.Start(512);

    // One editor session on a thread of its own, bounded so that a hang fails the
    // run instead of stopping it.
    const auto onEditorThread = [&](const char* name, const std::function<void()>& session) {
        SCOPED_TRACE(name);
        std::atomic<bool> done{false};
        std::thread editorThread([&] {
            session();
            done = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) {
            ADD_FAILURE() << "the editor's requests on another thread hang";
            std::abort();
        }
        editorThread.join();
    };
    std::vector<uint8_t> savedHere;
    const auto drawn = [&] {
        EXPECT_TRUE(IdleUntil(
            fx, [&] { return window.RgbAt(100, 300) == 0x3070C0; }, 30))
            << std::hex << window.RgbAt(100, 300);
    };
    onEditorThread("first editor thread", [&] {
        EXPECT_EQ(RectSize(fx), std::make_pair(400, 3000));
        ASSERT_EQ(fx.Call(vst2::request::kEditorOpen, 0, 0, window.Parent()), 1);
        EXPECT_EQ(window.ChildCount(), 1);
        drawn();
        // A value the host sets here reaches the controller here: the state the
        // host then saves on this thread holds it, as one saved once all is done.
        fx.e->setParameter(fx.e, 0, 1.0f);
        fx.Call(vst2::request::kEditorIdle);
        savedHere = fx.Chunk();
        EXPECT_TRUE(IdleUntil(
            fx, [&] { return RectSize(fx).second == screenHeight; }, 20))
            << RectSize(fx).second;
        EXPECT_EQ(fx.Call(vst2::request::kEditorClose), 1);
        EXPECT_EQ(window.ChildCount(), 0);
    });
    // The making thread goes on with its own requests between the sessions.
    EXPECT_FALSE(savedHere.empty());
    EXPECT_TRUE(savedHere == fx.Chunk()) << "the host's value had not reached the controller on its editor thread";
    onEditorThread("second editor thread", [&] {
        ASSERT_EQ(fx.Call(vst2::request::kEditorOpen, 0, 0, window.Parent()), 1);
        drawn();
        EXPECT_EQ(fx.Call(vst2::request::kEditorClose), 1);
        EXPECT_EQ(window.ChildCount(), 0);
    });
    ASSERT_FALSE(gSizeRequests.empty());
    EXPECT_EQ(gSizeRequests.back(), std::make_pair(400, screenHeight));
}

// A host that makes the effect on one thread and drives its editor from another
// (Ardour does) restores a chunk on the making thread: when the request returns,
// the host's parameter reads and the next chunk hold the restored values, with the
// editor open on the other thread, closed there, or never opened (the other thread
// only asked for its size once). Open, the editor idles back to back for a second
// while the making thread restores two chunks in turn, so that its requests fall
// inside the restores, and the other way round. A chunk whose controller part the
// controller refuses is refused whole: the values and the chunk stay as they were.
TEST(Vst2Entry, AChunkRestoredOffTheEditorsThreadIsTakenAtOnce)
{
    const bool display = HostDisplay();
    Vst2Module module(TallGuiFiles());
    gNksHost = false;
    // A chunk of an instance whose parameter 0 the host set to `value`.
    const auto savedWith = [&](float value) {
        Effect a(module);
        if (!a.e)
            return std::vector<uint8_t>();
        a.Start(512);
        a.e->setParameter(a.e, 0, value);
        Stereo block(512);
        a.e->processReplacing(a.e, nullptr, block.Channels(), 512);
        return a.Chunk();
    };
    const std::vector<uint8_t> saved = savedWith(0.625f), other = savedWith(0.375f);
    ASSERT_GT(saved.size(), 8u);
    ASSERT_GT(other.size(), 8u);
    Norvak::WrapperLib::vst2chunk::Parts parts;
    ASSERT_TRUE(Norvak::WrapperLib::vst2chunk::Split(saved.data(), saved.size(), parts));
    const std::vector<uint8_t> component(parts.component, parts.component + parts.componentSize);
    std::vector<uint8_t> refused;
    ASSERT_TRUE(Norvak::WrapperLib::vst2chunk::Join(
        component, std::vector<uint8_t>(component.begin(), component.begin() + 16), refused));

    enum class Editor { kNeverOpened,
        kOpen,
        kClosed };
    for (const Editor editor : {Editor::kNeverOpened, Editor::kOpen, Editor::kClosed}) {
        SCOPED_TRACE(editor == Editor::kNeverOpened ? "editor never opened" : editor == Editor::kOpen ? "editor open"
                                                                                                      : "editor closed");
        if (editor != Editor::kNeverOpened && !display)
            continue;
        std::unique_ptr<Norvak::test::X11HostWindow> window;
        if (editor != Editor::kNeverOpened)
            window = std::make_unique<Norvak::test::X11HostWindow>(800, 600, 0, 100);
        Effect fx(module);
        ASSERT_NE(fx.e, nullptr);
        fx.Start(512);
        const float before = fx.e->getParameter(fx.e, 0);
        ASSERT_TRUE(before != 0.625f && before != 0.375f) << before;
        const std::vector<uint8_t> own = fx.Chunk();
        // The editor's thread: its first request makes it the message thread.
        std::atomic<bool> ready{false}, stop{false};
        std::thread editorThread([&] {
            RectSize(fx);
            if (editor != Editor::kNeverOpened) {
                EXPECT_EQ(fx.Call(vst2::request::kEditorOpen, 0, 0, window->Parent()), 1);
                fx.Call(vst2::request::kEditorIdle);
            }
            if (editor == Editor::kClosed)
                EXPECT_EQ(fx.Call(vst2::request::kEditorClose), 1);
            ready = true;
            while (editor == Editor::kOpen && !stop)
                fx.Call(vst2::request::kEditorIdle);
        });
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(fx.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(refused.size()), refused.data()), 0);
        EXPECT_EQ(fx.e->getParameter(fx.e, 0), before) << "a refused chunk changed a value";
        EXPECT_TRUE(fx.Chunk() == own) << "a refused chunk changed the state";
        // Taken when its request answers, whatever the editor's thread does meanwhile.
        const auto restored = [&](const std::vector<uint8_t>& chunk, float value, int round) {
            EXPECT_EQ(fx.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(chunk.size()),
                          const_cast<uint8_t*>(chunk.data())),
                1);
            const float read = fx.e->getParameter(fx.e, 0);
            const bool same = fx.Chunk() == chunk;
            EXPECT_EQ(read, value) << "the host reads the value from before the chunk, round " << round;
            EXPECT_TRUE(same) << "the next chunk is not the one restored, round " << round;
            return read == value && same;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(editor == Editor::kOpen ? 1 : 0);
        int round = 0;
        while (restored(saved, 0.625f, ++round) && restored(other, 0.375f, round) &&
            std::chrono::steady_clock::now() < end) {
        }
        stop = true;
        editorThread.join();
        if (editor == Editor::kOpen)
            fx.Call(vst2::request::kEditorClose);
    }
}

// A host whose first effect's editor runs on another thread (so that thread is the
// controllers' message thread) makes a second effect on its own thread and restores
// a chunk into it there. The new effect's opening work (its controller taking the
// component's starting state) is done within its open: the editor thread's next
// idles leave the restored values as they are.
TEST(Vst2Entry, AnEffectMadeOffTheMessageThreadKeepsTheChunkRestoredNext)
{
    if (!HostDisplay())
        GTEST_SKIP() << "no display";
    Vst2Module module(TallGuiFiles());
    std::vector<uint8_t> saved;
    {
        Effect a(module);
        ASSERT_NE(a.e, nullptr);
        a.Start(512);
        a.e->setParameter(a.e, 0, 0.625f);
        Stereo block(512);
        a.e->processReplacing(a.e, nullptr, block.Channels(), 512);
        saved = a.Chunk();
    }
    Norvak::test::X11HostWindow window(800, 600, 0, 100);
    Effect first(module);
    ASSERT_NE(first.e, nullptr);
    first.Start(512);
    std::atomic<int> step{0};
    std::thread editorThread([&] {
        EXPECT_EQ(first.Call(vst2::request::kEditorOpen, 0, 0, window.Parent()), 1);
        first.Call(vst2::request::kEditorIdle);
        step = 1;
        while (step != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 50; ++i) {
            first.Call(vst2::request::kEditorIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(first.Call(vst2::request::kEditorClose), 1);
        step = 3;
    });
    while (step != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        Effect fx(module);
        ASSERT_NE(fx.e, nullptr);
        fx.Start(512);
        ASSERT_NE(fx.e->getParameter(fx.e, 0), 0.625f);
        EXPECT_EQ(fx.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(saved.size()), saved.data()), 1);
        EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.625f);
        step = 2;
        while (step != 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(fx.Chunk() == saved) << "the restored chunk was replaced on the editor's thread";
    }
    editorThread.join();
}

#ifdef AMBREL_BUNDLE
namespace {

// The product's own effect from its bundle's VST2 folder.
vst2::Effect* ProductEffect()
{
    static void* handle = ::dlopen(AMBREL_BUNDLE "/Contents/vst2/ambrel.so", RTLD_NOW | RTLD_LOCAL);
    const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "VSTPluginMain")) : nullptr;
    return entry ? entry(&HostCallback) : nullptr;
}

// A chord C4-E4-G4 over 24 blocks of 512 (struck in the second, released in the
// twelfth), both channels one after the other.
std::vector<float> Chord(Effect& effect)
{
    std::vector<float> left, right;
    Stereo block(512);
    for (int k = 0; k < 24; ++k) {
        MidiList notes;
        for (uint8_t pitch : {60, 64, 67}) {
            if (k == 1)
                notes.Add(17, 0x90, pitch, 100);
            if (k == 11)
                notes.Add(17, 0x80, pitch, 0);
        }
        if (!notes.events.empty())
            effect.Call(vst2::request::kProcessEvents, 0, 0, notes.List());
        effect.e->processReplacing(effect.e, nullptr, block.Channels(), 512);
        left.insert(left.end(), block.left.begin(), block.left.end());
        right.insert(right.end(), block.right.begin(), block.right.end());
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The host exports (answers offline) while this lives.
struct Exporting {
    Exporting() { gProcessLevel.store(vst2::host::kProcessLevelOffline); }
    ~Exporting() { gProcessLevel.store(0); }
};

// The index of the parameter named `name`, or -1.
int32_t ParamIndex(Effect& effect, const std::string& name)
{
    for (int32_t i = 0; i < effect.e->numParams; ++i)
        if (effect.Text(vst2::request::kGetParamName, i) == name)
            return i;
    return -1;
}

// The largest difference of two renders, against the first's peak.
float Difference(const std::vector<float>& a, const std::vector<float>& b, float* peak)
{
    float difference = a.size() == b.size() ? 0.0f : 1.0f;
    *peak = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        *peak = std::max(*peak, std::fabs(a[i]));
        difference = std::max(difference, std::fabs(a[i] - b[i]));
    }
    return difference;
}

} // namespace

// The product's VST2 entry, as a host without an editor drives it: Volume and
// Tuning set by the host, and Hammer Hardness played by a controller the user
// learned (CC 21, in the user's MIDI assignments as a learn leaves them), are saved
// in the chunk, and a new effect given it plays the same chord and reads them back.
// A chunk whose controller part is a new effect's (older than its component part,
// as a host that mixes two saves has it) plays the component's part, and the host
// reads what plays.
TEST(Vst2Entry, TheProductsChunkReopensAsSaved)
{
    constexpr int32_t kHardness = 47; // the description's identifier of "Hammer Hardness"
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    const std::filesystem::path user = std::filesystem::path(data.Path()) / "Norvak/ambrel/tmp";
    std::filesystem::create_directories(user);
    std::ofstream(user / "plugin.prefmidi.xml")
        << R"(<?xml version="1.0" encoding="utf-8"?><rootnode><defaultmidiconfig name="Learned"/>)"
        << R"(<midiconfig name="Learned"><assignment controller="21" channel="0" paramid=")" << kHardness
        << R"(" min="0.000000" max="1.000000" isrelative="0"/></midiconfig></rootnode>)";
    const float learned = 30.0f / 127.0f;
    const Exporting exporting; // each chord plays what was restored, whatever the machine's load
    Effect a(ProductEffect());
    ASSERT_NE(a.e, nullptr);
    a.Start(512);
    ASSERT_EQ(a.Text(vst2::request::kGetParamName, kHardness), "Hammer Hardness");
    const int32_t volume = ParamIndex(a, "Volume"), tuning = ParamIndex(a, "Tuning");
    ASSERT_TRUE(volume >= 0 && tuning >= 0);
    a.e->setParameter(a.e, volume, 0.6f);
    a.e->setParameter(a.e, tuning, 0.375f);
    MidiList cc;
    cc.Add(0, 0xB0, 21, 30);
    a.Call(vst2::request::kProcessEvents, 0, 0, cc.List());
    Chord(a);
    const std::vector<float> before = Chord(a);
    const std::vector<uint8_t> chunk = a.Chunk();
    EXPECT_FLOAT_EQ(a.e->getParameter(a.e, kHardness), learned) << "the host was not told the learned controller's value";

    Effect fresh(ProductEffect());
    ASSERT_NE(fresh.e, nullptr);
    fresh.Start(512);
    auto part = [](const std::vector<uint8_t>& bytes, bool second) {
        auto length = [&](size_t at) { return size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 | size_t(bytes[at + 2]) << 16; };
        const size_t from = second ? 4 + length(0) : 0;
        return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + 4 + length(from));
    };
    std::vector<uint8_t> mixed = part(chunk, false);
    const std::vector<uint8_t> older = part(fresh.Chunk(), true);
    mixed.insert(mixed.end(), older.begin(), older.end());

    for (const std::vector<uint8_t>* saved : {&chunk, static_cast<const std::vector<uint8_t>*>(&mixed)}) {
        SCOPED_TRACE(saved == &chunk ? "the chunk as saved" : "its controller part a new effect's");
        Effect b(ProductEffect());
        ASSERT_NE(b.e, nullptr);
        b.Start(512);
        std::vector<uint8_t> bytes = *saved;
        ASSERT_EQ(b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(bytes.size()), bytes.data()), 1);
        EXPECT_FLOAT_EQ(b.e->getParameter(b.e, volume), 0.6f);
        EXPECT_FLOAT_EQ(b.e->getParameter(b.e, tuning), 0.375f);
        EXPECT_FLOAT_EQ(b.e->getParameter(b.e, kHardness), learned);
        Chord(b);
        float peak = 0.0f;
        const float difference = Difference(before, Chord(b), &peak);
        EXPECT_GT(peak, 1e-3f);
        EXPECT_LT(difference, peak * 1e-4f) << "peak " << peak;
        EXPECT_FLOAT_EQ(b.e->getParameter(b.e, volume), 0.6f);
    }
}

// A MIDI controller ridden with no editor, as a host with a MIDI track before the
// instrument plays it: CC 7 (Volume) in 1,000 messages rising to 100, 8 a block;
// swept to 127 then from 0 to 100; and the ride saved half way. Nothing ticks but
// the save. After every block the host reads the Volume the block played, the chunk
// holds the ride's last value, the host is told it and reads it, and a new effect given the chunk plays the chord the ridden one played, with
// the program it was told. A save, half way or at the end, changes no sample of
// what plays: the effect saved plays as its twin that was not.
TEST(Vst2Entry, TheProductsChunkAfterAControllerRideHoldsItsLastValue)
{
    Norvak::test::TempDir data; // the product's own MIDI assignments
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    const Exporting exporting;
    std::vector<uint8_t> ride, sweep;
    for (int i = 1; i <= 1000; ++i)
        ride.push_back(static_cast<uint8_t>(std::lround(100.0 * i / 1000.0)));
    for (int v = 0; v <= 127; ++v)
        sweep.push_back(static_cast<uint8_t>(v));
    for (int v = 0; v <= 100; ++v)
        sweep.push_back(static_cast<uint8_t>(v));
    struct Case {
        const char* what;
        const std::vector<uint8_t>* values;
        size_t saveAt; // the message before which the host saves as well (none: past the end)
    };
    const Case cases[] = {
        {"1,000 messages rising to 100", &ride, SIZE_MAX},
        {"swept to 127, then from 0 to 100", &sweep, SIZE_MAX},
        {"1,000 messages, saved half way", &ride, 500},
    };
    const float level = 100.0f / 127.0f;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Effect a(ProductEffect()), twin(ProductEffect());
        ASSERT_TRUE(a.e && twin.e);
        a.Start(512);
        twin.Start(512);
        const int32_t volume = ParamIndex(a, "Volume");
        ASSERT_GE(volume, 0);
        Stereo block(512), twinBlock(512);
        float differs = 0.0f;
        int stale = 0;
        rtguard::Counts guarded;
        for (size_t i = 0; i < k.values->size(); i += 8) {
            if (i == k.saveAt)
                EXPECT_GT(a.Chunk().size(), 8u);
            MidiList cc;
            for (size_t m = i; m < std::min(k.values->size(), i + 8); ++m)
                cc.Add(static_cast<int32_t>((m - i) * 64), 0xB0, 7, (*k.values)[m]);
            for (Effect* fx : {&a, &twin})
                fx->Call(vst2::request::kProcessEvents, 0, 0, cc.List());
            a.e->processReplacing(a.e, nullptr, block.Channels(), 512);
            // The twin's blocks after the first few (which make the engine) under the
            // real-time guard: the block's own changes reach what the host reads
            // without allocating (the host exports: its blocks wait for the engine by
            // design).
            const rtguard::Counts used =
                rtguard::measure([&] { twin.e->processReplacing(twin.e, nullptr, twinBlock.Channels(), 512); });
            if (i >= 64)
                guarded = {guarded.allocations + used.allocations, guarded.frees + used.frees,
                    guarded.blockingWaits + used.blockingWaits};
            float peak = 0.0f;
            differs = std::max(differs, Difference(block.left, twinBlock.left, &peak));
            // With no editor nothing ticks: the host reads what the block played.
            const uint8_t last = (*k.values)[std::min(k.values->size(), i + 8) - 1];
            stale += twin.e->getParameter(twin.e, volume) != static_cast<float>(last / 127.0);
        }
        EXPECT_EQ(stale, 0) << "blocks after which the host read another Volume than the block's last CC";
        EXPECT_TRUE(guarded.allocations == 0 && guarded.frees == 0) << guarded;
        float peak = 0.0f;
        differs = std::max(differs, Difference(Chord(a), Chord(twin), &peak));
        const std::vector<float> before = Chord(a);
        EXPECT_EQ(std::max(differs, Difference(before, Chord(twin), &peak)), 0.0f) << "a save changed what plays";
        gAutomated = -1;
        const std::vector<uint8_t> chunk = a.Chunk();
        ASSERT_GT(chunk.size(), 8u);
        EXPECT_FLOAT_EQ(a.e->getParameter(a.e, volume), level) << "the host reads another Volume than the ride's last";
        if (gAutomated.load() == volume)
            EXPECT_FLOAT_EQ(gAutomatedValue.load(), level) << "the host was told another Volume";
        const vst2::IntPtr program = a.Call(vst2::request::kGetProgram);
        EXPECT_EQ(Difference(Chord(a), Chord(twin), &peak), 0.0f) << "the save changed what plays next";

        Effect b(ProductEffect());
        ASSERT_NE(b.e, nullptr);
        b.Start(512);
        std::vector<uint8_t> bytes = chunk;
        ASSERT_EQ(b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(bytes.size()), bytes.data()), 1);
        EXPECT_FLOAT_EQ(b.e->getParameter(b.e, volume), level);
        EXPECT_EQ(b.Call(vst2::request::kGetProgram), program) << "the program the host is told";
        Chord(b);
        const float difference = Difference(before, Chord(b), &peak);
        EXPECT_GT(peak, 1e-3f);
        EXPECT_LT(difference, peak * 1e-4f) << "peak " << peak << ", differing by " << difference;
    }
}

// The MIDI controller helpers are parameters of the product's VST2 effect too. A
// chunk restored on an effect whose CC 7 has just moved Volume reads every helper
// at its rest, and a host that then sets every parameter to what it reads changes
// none: once the effect has played it and saved (which tells the controller what
// played), every value reads as on the same effect that was sent nothing.
TEST(Vst2Entry, TheProductsMidiHelpersAreAtRestAfterAChunk)
{
    const auto cc7 = [](Effect& effect, uint8_t value) {
        MidiList cc;
        cc.Add(0, 0xB0, 7, value);
        effect.Call(vst2::request::kProcessEvents, 0, 0, cc.List());
        Stereo block(512);
        effect.e->processReplacing(effect.e, nullptr, block.Channels(), 512);
    };
    std::vector<uint8_t> chunk;
    {
        Effect a(ProductEffect());
        ASSERT_NE(a.e, nullptr);
        a.Start(512);
        cc7(a, 100);
        Chord(a);
        chunk = a.Chunk();
    }
    std::vector<float> read[2];
    for (const bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "every value set back" : "none set back");
        Effect b(ProductEffect());
        ASSERT_NE(b.e, nullptr);
        b.Start(512);
        cc7(b, 20);
        ASSERT_EQ(b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(chunk.size()), chunk.data()), 1);
        int32_t helpers = 0, wrong = 0;
        for (int32_t i = 0; i < b.e->numParams; ++i) {
            const float v = b.e->getParameter(b.e, i);
            if (b.Text(vst2::request::kGetParamName, i).rfind("MIDI CC helper ", 0) == 0 && ++helpers &&
                v != 64.0f / 127.0f && ++wrong <= 3)
                ADD_FAILURE() << "helper " << i << " reads " << v;
            if (echo)
                b.e->setParameter(b.e, i, v);
        }
        EXPECT_EQ(helpers, 16 * 130);
        Stereo block(512);
        for (int k = 0; k < 2; ++k)
            b.e->processReplacing(b.e, nullptr, block.Channels(), 512);
        b.Chunk();
        for (int32_t i = 0; i < b.e->numParams; ++i)
            read[echo].push_back(b.e->getParameter(b.e, i));
    }
    ASSERT_EQ(read[0].size(), read[1].size());
    int changed = 0;
    for (size_t i = 0; i < read[0].size(); ++i)
        if (read[0][i] != read[1][i] && ++changed <= 3)
            ADD_FAILURE() << "parameter " << i << " reads " << read[1][i] << ", " << read[0][i] << " when sent nothing";
}

// A host's export right after a chunk's restore, with another piano model and
// tuning than the new effect's: the chord struck at once plays the restored piano,
// the same samples run after run and as after a second's wait for the loads.
TEST(Vst2Entry, AnExportRightAfterARestorePlaysTheRestoredPiano)
{
    const Exporting exporting;
    std::vector<uint8_t> chunk;
    {
        Effect a(ProductEffect());
        ASSERT_NE(a.e, nullptr);
        a.Start(512);
        const int32_t model = ParamIndex(a, "Piano Model"), tuning = ParamIndex(a, "Tuning");
        ASSERT_TRUE(model >= 0 && tuning >= 0);
        a.e->setParameter(a.e, model, 1.0f - a.e->getParameter(a.e, model));
        a.e->setParameter(a.e, tuning, 0.375f);
        Chord(a);
        chunk = a.Chunk();
    }
    const auto restored = [&](bool wait) {
        Effect b(ProductEffect());
        b.Start(512);
        std::vector<uint8_t> bytes = chunk;
        EXPECT_EQ(b.Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(bytes.size()), bytes.data()), 1);
        Stereo silence(512);
        for (int k = 0; wait && k < 100; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            b.e->processReplacing(b.e, nullptr, silence.Channels(), 512);
        }
        return Chord(b);
    };
    const std::vector<float> waited = restored(true);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        float peak = 0.0f;
        const float difference = Difference(waited, restored(false), &peak);
        EXPECT_GT(peak, 1e-3f);
        EXPECT_LT(difference, peak * 1e-4f) << "peak " << peak;
    }
}

namespace {

// The product editor's colours (ambrel_gui.xml): its top bar and the highlighted
// entry of an open menu.
constexpr uint32_t kTopBar = 0x2A2F37, kMenuHighlight = 0xE9A23B;

// Each channel within 2.
bool NearColour(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

// The top-level windows the screen shows (an editor's menu is one of its own).
std::vector<::Window> ShownTopWindows(Display* display)
{
    std::vector<::Window> shown;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(display, False);
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            shown.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return shown;
}

} // namespace

// A user's MIDI learn in the product's editor, in a VST2 host that hands its MIDI
// track's controllers to the effect as events (Ardour): the host opens the editor
// in its window; the user right-clicks Hammer Hardness and picks "MIDI Learn" in
// the menu that opens, with the pointer; the host sends CC 21 = 50 in a block. The
// knob learns CC 21: the host reads Hardness at 50/127 and the assignment panel
// reads the new controller, and the chord plays as on an effect the host set to
// that value. The chunk saved then, restored into a new effect once the first is
// closed (the host reopens the session), reads 50/127, and CC 21 = 90 there moves
// Hardness to 90/127, which plays (each effect against a twin the host set so,
// both given the same blocks).
TEST(Vst2Entry, TheProductsEditorLearnsTheHostsControllerAndItsChunkPlaysIt)
{
    if (!HostDisplay())
        GTEST_SKIP() << "no display";
    Norvak::test::TempDir user; // the user's MIDI assignments and the editor's preferences
    const ScopedEnv dataHome("XDG_DATA_HOME", user.Path() + "/data"), configHome("XDG_CONFIG_HOME", user.Path() + "/config");
    Norvak::test::X11HostWindow window(960, 600);
    ASSERT_TRUE(window.Ok());
    if (!window.HasPointer())
        GTEST_SKIP() << "the display has no test extension";
    const Exporting exporting;
    const float learned = 50.0f / 127.0f;
    int32_t hardness = -1;
    std::vector<uint8_t> chunk;
    Stereo block(512);
    {
        Effect a(ProductEffect()), twin(ProductEffect());
        ASSERT_TRUE(a.e && twin.e);
        a.Start(512);
        twin.Start(512);
        hardness = ParamIndex(a, "Hammer Hardness");
        ASSERT_GE(hardness, 0);
        // The host's idle requests every 10 ms, a block of both effects with each, until
        // `done`; false after `seconds`.
        const auto idleUntil = [&](const std::function<bool()>& done, int seconds) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!done()) {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                a.Call(vst2::request::kEditorIdle);
                for (Effect* fx : {&a, &twin})
                    fx->e->processReplacing(fx->e, nullptr, block.Channels(), 512);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        };
        const auto idle = [&](int ms) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            idleUntil([&] { return std::chrono::steady_clock::now() > end; }, 60);
        };
        const auto click = [&](unsigned button) {
            window.Button(button, true);
            idle(60);
            window.Button(button, false);
            idle(60);
        };

        ASSERT_EQ(a.Call(vst2::request::kEditorOpen, 0, 0, window.Parent()), 1);
        // The knob's middle (main.xml: the Sound panel's third cell, under the 52-pixel top bar).
        constexpr int kKnobX = 316 + 132 + 11 + 20, kKnobY = 52 + 8 + 22 + 18 + 20;
        ASSERT_TRUE(idleUntil([&] { return NearColour(window.RgbAt(5, 5), kTopBar) && window.RgbAt(kKnobX, kKnobY) != 0; }, 120))
            << "the editor did not draw";
        idle(500);
        // The assignment panel opens beside the knob (left of it, below it): the text of
        // the controller it is assigned to.
        constexpr int kAssignedX = kKnobX - 20 - 330 + 110, kAssignedY = kKnobY + 20 + 20 + 55, kAssignedW = 114, kAssignedH = 20;
        const std::vector<uint32_t> closed = window.Pixels(kAssignedX, kAssignedY, kAssignedW, kAssignedH);

        // A right click on the knob opens its menu, a window of its own; on a loaded
        // machine the first click may come before the editor takes the pointer.
        const std::vector<::Window> before = ShownTopWindows(window.display);
        ::Window menu = 0;
        for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
            window.PointerTo(kKnobX, kKnobY);
            idle(100);
            click(3);
            idleUntil(
                [&] {
                    for (::Window w : ShownTopWindows(window.display))
                        if (std::find(before.begin(), before.end(), w) == before.end())
                            menu = w;
                    return menu != 0;
                },
                10);
        }
        ASSERT_NE(menu, 0u) << "the right click opened no menu";
        idle(300);
        XWindowAttributes attributes{};
        XGetWindowAttributes(window.display, menu, &attributes);
        int menuX = 0, menuY = 0;
        ::Window child = 0;
        XTranslateCoordinates(window.display, menu, window.window, 0, 0, &menuX, &menuY, &child);
        // Its first entry, "MIDI Learn", is the first one lit as the pointer goes down it.
        int entryY = -1;
        for (int y = menuY + 2; y < menuY + attributes.height && entryY < 0; y += 3) {
            window.PointerTo(menuX + 30, y);
            idle(30);
            if (NearColour(window.RgbAt(menuX + 5, y), kMenuHighlight))
                entryY = y + 4;
        }
        ASSERT_GE(entryY, 0) << "no entry lit in the menu at " << menuX << ", " << menuY;
        window.PointerTo(menuX + 30, entryY);
        idle(100);
        click(1);
        ASSERT_TRUE(idleUntil(
            [&] {
                const std::vector<::Window> shown = ShownTopWindows(window.display);
                return std::find(shown.begin(), shown.end(), menu) == shown.end();
            },
            10))
            << "the menu stayed open";
        window.PointerTo(900, 580); // off the knob: no tooltip over what is read
        idle(1000);
        const std::vector<uint32_t> learning = window.Pixels(kAssignedX, kAssignedY, kAssignedW, kAssignedH);
        ASSERT_NE(learning, closed) << "no assignment panel beside the knob";
        const float hardnessBefore = a.e->getParameter(a.e, hardness);
        const std::vector<float> oldChord = Chord(a);
        Chord(twin);

        // The host's MIDI track sends CC 21 = 50 in a block.
        MidiList cc;
        cc.Add(0, 0xB0, 21, 50);
        a.Call(vst2::request::kProcessEvents, 0, 0, cc.List());
        EXPECT_TRUE(idleUntil([&] { return a.e->getParameter(a.e, hardness) == learned; }, 20))
            << "the knob did not learn CC 21: Hardness reads " << a.e->getParameter(a.e, hardness) << ", before "
            << hardnessBefore;
        idle(1000);
        const std::vector<uint32_t> learnt = window.Pixels(kAssignedX, kAssignedY, kAssignedW, kAssignedH);
        int changed = 0;
        for (size_t i = 0; i < learnt.size() && i < learning.size(); ++i)
            changed += learnt[i] != learning[i];
        EXPECT_GT(changed, 10) << "the assignment panel does not show a new controller";
        twin.e->setParameter(twin.e, hardness, learned);
        float peak = 0.0f;
        const std::vector<float> newChord = Chord(a);
        const float difference = Difference(newChord, Chord(twin), &peak);
        EXPECT_GT(peak, 1e-3f);
        EXPECT_LT(difference, peak * 1e-4f) << "the learned Hardness does not play as the host's: peak " << peak;
        EXPECT_GT(Difference(oldChord, newChord, &peak), peak * 1e-2f) << "Hardness changes nothing that plays";
        chunk = a.Chunk();
        ASSERT_GT(chunk.size(), 8u);
        EXPECT_EQ(a.Call(vst2::request::kEditorClose), 1);
    }

    // The session reopened: a new effect given the chunk, where the learned
    // controller moves Hardness.
    Effect b(ProductEffect()), twinB(ProductEffect());
    ASSERT_TRUE(b.e && twinB.e);
    for (Effect* fx : {&b, &twinB}) {
        fx->Start(512);
        std::vector<uint8_t> bytes = chunk;
        ASSERT_EQ(fx->Call(vst2::request::kSetChunk, 0, static_cast<vst2::IntPtr>(bytes.size()), bytes.data()), 1);
    }
    EXPECT_FLOAT_EQ(b.e->getParameter(b.e, hardness), learned);
    MidiList again;
    again.Add(0, 0xB0, 21, 90);
    b.Call(vst2::request::kProcessEvents, 0, 0, again.List());
    twinB.e->setParameter(twinB.e, hardness, 90.0f / 127.0f);
    for (Effect* fx : {&b, &twinB})
        fx->e->processReplacing(fx->e, nullptr, block.Channels(), 512);
    EXPECT_GT(b.Chunk().size(), 8u); // the host saves: the controller hears what played
    EXPECT_FLOAT_EQ(b.e->getParameter(b.e, hardness), 90.0f / 127.0f) << "the learned controller does not reach the restored effect";
    float peak = 0.0f;
    const float restoredDifference = Difference(Chord(b), Chord(twinB), &peak);
    EXPECT_GT(peak, 1e-3f);
    EXPECT_LT(restoredDifference, peak * 1e-4f) << "peak " << peak;
}
#endif
