// The engine library's entry point: the library's start, release and data
// registry, every refusal of the operation table, and the instance operations
// as a host drives them (public parameters, state out and in, notes, render).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "eng/midi/midi_filter.h"
#include "eng/params/param_ref.h"
#include "eng/presets/presets.h"
#include "tests/engine/eng/runtime/entry_fixture.h"
#include "tests/support/RtGuard.h"

namespace kelm::test {
namespace {

using Entry = EntryFixture;

// Waits (up to five seconds) until the stand-in's worker has run `ticks` more
// times, so that everything queued for it has been applied.
void waitTicks(unsigned ticks = 3)
{
    StandInPiano* p = StandInPiano::last();
    ASSERT_NE(p, nullptr);
    const unsigned target = p->ticks() + ticks;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (p->ticks() < target && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(p->ticks(), target);
}

TEST_F(Entry, LibraryCountsReferencesAndKeepsTheFirstStartsTexts)
{
    EXPECT_EQ(call('+'), 0); // never started
    // A wrong version pair builds nothing.
    EXPECT_EQ(start(5, 50, 61), 0);
    KalRequest r = blankRequest();
    std::vector<uint8_t> bytes = bankBytes();
    EXPECT_EQ(addData(bytes), -1);
    EXPECT_EQ(HostLog::instance().withTag("in0z").size(), 1u);
    EXPECT_EQ(call('+'), 0);

    EXPECT_EQ(start(), 1);
    // A second start only counts: another callback and other texts are ignored.
    r.a = 5;
    r.b = 50;
    r.c = 60;
    r.data.set(const_cast<char*>("Other"));
    r.logCallback.set([](int, const char*, const char*) { ADD_FAILURE() << "second callback used"; });
    EXPECT_EQ(call('*', nullptr, r), 2);
    EXPECT_EQ(appVendor(), "Maker");
    EXPECT_EQ(call('+'), 1);
    EXPECT_EQ(call('+'), 0);
    EXPECT_EQ(call('+'), 0);
    // A fresh start after the full release holds no data of the earlier one.
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(libraryBlobCount(), 0u);
    EXPECT_EQ(call('+'), 0);
}

TEST_F(Entry, AnInterfaceMismatchIsReportedThroughTheCallbackOfThatCall)
{
    EXPECT_EQ(start(4), -1);
    const auto lines = HostLog::instance().withTag("vmis");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].text, "engine version mismatch");
    EXPECT_EQ(libraryRefCount(), 0);
}

TEST_F(Entry, TheSameContentIsStoredOnce)
{
    ASSERT_EQ(start(), 1);
    const std::vector<uint8_t> bytes = bankBytes();
    const std::vector<uint8_t> copy = bytes; // same content, another address
    EXPECT_EQ(addData(bytes), 0);
    EXPECT_EQ(addData(bytes), 0);
    EXPECT_EQ(addData(copy), 0);
    EXPECT_EQ(libraryBlobCount(), 1u);
    std::vector<uint8_t> other = bytes;
    other.push_back(0);
    EXPECT_EQ(addData(other), 0);
    EXPECT_EQ(libraryBlobCount(), 2u);
    EXPECT_EQ(call('+'), 0);
}

// Every refusal: -1, one warning with the tag at the host, the request and the
// instance's state as they were.
TEST_F(Entry, RefusedCallsChangeNothingAndReachTheHost)
{
    // Before the library starts.
    {
        KalRequest r = blankRequest();
        const std::vector<uint8_t> bytes = bankBytes();
        r.data.set(const_cast<uint8_t*>(bytes.data()));
        r.a = int32_t(bytes.size());
        EXPECT_EQ(call(',', nullptr, r), -1);
        KalRequest c = blankRequest();
        EXPECT_EQ(call('-', nullptr, c), -1);
        EXPECT_EQ(c.data.raw, 0u);
    }
    ASSERT_EQ(start(), 1);
    {
        KalRequest c = blankRequest();
        EXPECT_EQ(call('-', nullptr, c), -1); // no data, so no default preset
        EXPECT_EQ(c.data.raw, 0u);
        EXPECT_EQ(HostLog::instance().withTag("fue7").size(), 1u);
    }
    bank_ = bankBytes();
    ASSERT_EQ(addData(bank_), 0);
    KEPlugEngine* fresh = create(); // never prepared
    ASSERT_NE(fresh, nullptr);
    KEPlugEngine* e = create();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(prepare(e, 44100, 2), 0);

    float outputs[2][8] = {};
    float* channels[2] = {outputs[0], outputs[1]};
    const std::vector<uint8_t> before = state(e);
    ASSERT_FALSE(before.empty());
    const float nan = std::nanf("");

    struct Row {
        const char* what;
        int op;
        int instance; // 0 none, 1 prepared, 2 never prepared
        std::function<void(KalRequest&)> fill;
        const char* tag;
    };
    const std::vector<Row> rows = {
        {"'.' without an instance", '.', 0, nullptr, "negi"},
        {"';' without an instance", ';', 0, nullptr, "negi"},
        {"'<' without an instance", '<', 0, nullptr, "negi"},
        {"'<' with an instance", '<', 1, nullptr, "yngj"},
        {"')' without an instance", ')', 0, nullptr, "yngj"},
        {"')' with an instance", ')', 1, nullptr, "yngj"},
        {"',' without data", ',', 0, [](KalRequest& r) { r.a = 10; }, "zrsr"},
        {"',' of no bytes", ',', 0, [&](KalRequest& r) { r.data.set(bank_.data()); }, "zrsr"},
        {"',' of a negative size", ',', 0, [&](KalRequest& r) { r.data.set(bank_.data()); r.a = -5; }, "zrsr"},
        {"'/' at 3999 Hz", '/', 1, [](KalRequest& r) { r.a = 3999; r.b = 2; }, "irte"},
        {"'/' at 300001 Hz", '/', 1, [](KalRequest& r) { r.a = 300001; r.b = 2; }, "irte"},
        {"'/' with -1 channels", '/', 1, [](KalRequest& r) { r.a = 48000; r.b = -1; }, "chcnt"},
        {"'/' with 6 channels", '/', 1, [](KalRequest& r) { r.a = 48000; r.b = 6; }, "chcnt"},
        {"'/' with 1000 channels", '/', 1, [](KalRequest& r) { r.a = 48000; r.b = 1000; }, "chcnt"},
        {"'6' without data", '6', 1, [](KalRequest& r) { r.a = 10; }, "sttlg"},
        {"'6' of a negative size", '6', 1, [&](KalRequest& r) { r.data.set(bank_.data()); r.a = -1; }, "sttlg"},
        {"'6' above the state limit", '6', 1,
            [&](KalRequest& r) { r.data.set(bank_.data()); r.a = int32_t(kMaxEngineStateBytes) + 1; }, "sttlg"},
        {"'6' in mode 2", '6', 1, [&](KalRequest& r) { r.data.set(bank_.data()); r.a = 10; r.b = 2; }, "iuuy"},
        {"';' never prepared", ';', 2, [&](KalRequest& r) { r.data.set(channels); r.a = 8; }, "chcnt"},
        {"';' of -1 frames", ';', 1, [&](KalRequest& r) { r.data.set(channels); r.a = -1; }, "frcnt"},
        {"';' without buffers", ';', 1, [](KalRequest& r) { r.a = 8; }, "nobuf"},
        {"'2' of NaN", '2', 1, [&](KalRequest& r) { r.a = 8; r.value = nan; }, "prmv"},
        {"'2' of infinity", '2', 1, [](KalRequest& r) { r.a = 46; r.value = INFINITY; }, "prmv"},
        {"'2' block size 0", '2', 1, [](KalRequest& r) { r.a = 49; r.value = 0.0f; }, "blksz"},
        {"'2' block size 63", '2', 1, [](KalRequest& r) { r.a = 49; r.value = 63.0f; }, "blksz"},
        {"'2' block size 8", '2', 1, [](KalRequest& r) { r.a = 49; r.value = 8.0f; }, "blksz"},
        {"'2' block size 520", '2', 1, [](KalRequest& r) { r.a = 49; r.value = 520.0f; }, "blksz"},
        {"'2' block size 10^6", '2', 1, [](KalRequest& r) { r.a = 49; r.value = 1e6f; }, "blksz"},
        {"'9' note -1", '9', 1, [](KalRequest& r) { r.a = -1; r.value = 0.5f; }, "ntrg"},
        {"'9' note 128", '9', 1, [](KalRequest& r) { r.a = 128; r.value = 0.5f; }, "ntrg"},
        {"':' note -1", ':', 1, [](KalRequest& r) { r.a = -1; }, "ntrg"},
        {"'9' velocity NaN", '9', 1, [&](KalRequest& r) { r.a = 60; r.value = nan; }, "nvel"},
        {"':' velocity infinity", ':', 1, [](KalRequest& r) { r.a = 60; r.value = -INFINITY; }, "nvel"},
        {"'7' without a record", '7', 1, nullptr, "infr"},
    };
    StandInPiano* piano = StandInPiano::last();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HostLog::instance().clear();
        KalRequest r = blankRequest();
        if (row.fill) row.fill(r);
        const KalRequest copy = r;
        KEPlugEngine* target = row.instance == 1 ? e : row.instance == 2 ? fresh
                                                                         : nullptr;
        const int refCount = libraryRefCount();
        const std::size_t blobs = libraryBlobCount();
        const std::uint32_t posted = piano->posted();
        const int channelsBefore = e->channelCount();
        std::memset(outputs, 0x7f, sizeof outputs);
        EXPECT_EQ(kal_callback(row.op, target, &r), -1);
        EXPECT_EQ(std::memcmp(&r, &copy, sizeof r), 0);
        const auto lines = HostLog::instance().withTag(row.tag);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(libraryRefCount(), refCount);
        EXPECT_EQ(libraryBlobCount(), blobs);
        EXPECT_EQ(piano->posted(), posted);
        EXPECT_EQ(e->channelCount(), channelsBefore);
        EXPECT_EQ(outputs[0][0], std::bit_cast<float>(0x7f7f7f7f));
    }
    EXPECT_EQ(fresh->channelCount(), -1);
    // The texts that carry the count show it.
    HostLog::instance().clear();
    KalRequest r = blankRequest();
    r.a = 48000;
    r.b = 1000;
    EXPECT_EQ(call('/', e, r), -1);
    EXPECT_EQ(HostLog::instance().withTag("chcnt").at(0).text, "invalid channel count 1000");
    // Every refusal above left the sound as it was.
    EXPECT_EQ(state(e), before);
    // The boundaries themselves are accepted.
    EXPECT_EQ(prepare(e, 4000, 0), 0);
    EXPECT_EQ(prepare(e, 300000, 5), 0);
    EXPECT_EQ(e->channelCount(), 5);
    EXPECT_EQ(call('.', fresh), 0);
    finish(e);
}

TEST_F(Entry, ChannelCountsAboveTheMixersKeepThePreviousCount)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_EQ(e->channelCount(), 2);
    ASSERT_EQ(note(e, '9', 69, 1.0f), 0);
    EXPECT_EQ(prepare(e, 48000, 6), -1);
    EXPECT_EQ(e->channelCount(), 2);
    std::vector<std::vector<float>> out(2);
    EXPECT_EQ(render(e, out, 64, false), 0);
    finish(e);
}

TEST_F(Entry, PublicParametersClampConvertAndRefuse)
{
    KEPlugEngine* e = startWithInstance();
    float v = 0.0f;
    // Index 8 (volume): mode 0 clamps to the range, mode 1 to 0..1.
    EXPECT_EQ(setParam(e, 8, 0, 1e6f), 1);
    ASSERT_EQ(getParam(e, 8, 0, v), 0);
    const float top = v;
    EXPECT_EQ(getParam(e, 8, 1, v), 0);
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_EQ(setParam(e, 8, 1, 0.0f), 1);
    EXPECT_EQ(setParam(e, 8, 1, 1.5f), 1);
    EXPECT_EQ(getParam(e, 8, 0, v), 0);
    EXPECT_FLOAT_EQ(v, top);

    // The multicore setting: rounded half up, clamped to 0..999.
    const struct {
        float in;
        float out;
    } multicore[] = {{12.4f, 12.0f}, {12.5f, 13.0f}, {-7.0f, 0.0f}, {5000.0f, 999.0f}};
    for (const auto& c : multicore) {
        EXPECT_EQ(setParam(e, 46, 0, c.in), 0) << c.in;
        EXPECT_EQ(getParam(e, 46, 1, v), 0);
        EXPECT_EQ(v, c.out) << c.in;
    }
    // The block size is written only in mode 0 and never read.
    EXPECT_EQ(setParam(e, 49, 0, 64.0f), 0);
    {
        ReadLock lock(e->settings(), kPartParams);
        EXPECT_EQ(e->settings().renderSettings().blockSize, 64);
    }
    KalRequest r = blankRequest();
    r.a = 49;
    r.b = 1;
    r.value = 64.0f;
    EXPECT_EQ(call('2', e, r), 1);
    EXPECT_EQ(r.value, -1.0f);
    v = 5.0f;
    EXPECT_EQ(getParam(e, 49, 0, v), 1);
    EXPECT_EQ(v, -1.0f);
    // Unknown indexes: '1' leaves the value alone, '2' ignores it.
    v = 5.0f;
    EXPECT_EQ(getParam(e, 51, 0, v), 1);
    EXPECT_EQ(v, 5.0f);
    EXPECT_EQ(getParam(e, -1, 0, v), 1);
    EXPECT_EQ(setParam(e, 51, 0, 1.0f), 1);
    // 50, read only: the output's delay in host frames, the upsampler's when the
    // host rate is a multiple of the internal 44.1 or 48 kHz.
    EXPECT_EQ(setParam(e, 50, 0, 7.0f), 1);
    const struct {
        int rate;
        float delay;
    } delays[] = {{44100, 0.0f}, {88200, 20.0f}, {96000, 20.0f}, {192000, 40.0f}, {48000, 0.0f}};
    for (const auto& d : delays) {
        ASSERT_EQ(prepare(e, d.rate, 2), 0) << d.rate;
        v = -1.0f;
        EXPECT_EQ(getParam(e, 50, 0, v), 0) << d.rate;
        EXPECT_EQ(v, d.delay) << d.rate;
    }
    // The host rate as prepared.
    EXPECT_EQ(getParam(e, 47, 0, v), 0);
    EXPECT_EQ(v, 48000.0f);
    // No slot holds a tremolo: the path leads nowhere.
    v = 5.0f;
    EXPECT_EQ(getParam(e, 14, 0, v), 1);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(setParam(e, 14, 0, 0.5f), 1);
    finish(e);
}

TEST_F(Entry, TemperamentsAreNamedExactly)
{
    KEPlugEngine* e = startWithInstance();
    const std::vector<uint8_t> equal = state(e);
    KalRequest r = blankRequest();
    r.data.set(const_cast<char*>("Equal"));
    EXPECT_EQ(call('3', e, r), 1);
    EXPECT_EQ(state(e), equal);
    r.data.set(const_cast<char*>("werckmeisterIII"));
    EXPECT_EQ(call('3', e, r), 0);
    EXPECT_NE(state(e), equal);
    r.data.set(const_cast<char*>("equal"));
    EXPECT_EQ(call('3', e, r), 0);
    finish(e);
}

TEST_F(Entry, StatesRoundTripAndBadStatesLeaveTheSoundUntouched)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_EQ(setParam(e, 8, 0, -20.0f), 1);
    const std::vector<uint8_t> saved = state(e);
    ASSERT_FALSE(saved.empty());
    ASSERT_LE(saved.size(), kMaxEngineStateBytes);

    // Out, in, out: the same bytes, bare and behind a program-file header.
    ASSERT_EQ(setParam(e, 8, 0, -3.0f), 1);
    ASSERT_NE(state(e), saved);
    EXPECT_EQ(restore(e, saved), 0);
    EXPECT_EQ(state(e), saved);
    std::vector<uint8_t> fxp;
    ASSERT_TRUE(writeFxp("Mine", "Sv6l", saved, fxp));
    ASSERT_EQ(fxp.size(), saved.size() + kFxpHeaderBytes);
    ASSERT_EQ(setParam(e, 8, 0, -3.0f), 1);
    EXPECT_EQ(restore(e, fxp), 0);
    EXPECT_EQ(state(e), saved);

    // Empty, corrupt and truncated states: 1 (or refused), nothing changes.
    ASSERT_EQ(setParam(e, 8, 0, -6.0f), 1);
    const std::vector<uint8_t> current = state(e);
    std::vector<uint8_t> corrupt = saved;
    for (size_t i = 8; i < corrupt.size(); i += 3)
        corrupt[i] ^= 0x5a;
    const std::vector<uint8_t> truncated(saved.begin(), saved.begin() + long(saved.size() / 2));
    const std::vector<uint8_t> headerOnly(fxp.begin(), fxp.begin() + long(kFxpHeaderBytes));
    for (const std::vector<uint8_t>* bytes : std::array<const std::vector<uint8_t>*, 3>{&corrupt, &truncated, &headerOnly}) {
        EXPECT_EQ(restore(e, *bytes), 1);
        EXPECT_EQ(state(e), current);
    }
    KalRequest r = blankRequest();
    r.data.set(const_cast<uint8_t*>(saved.data()));
    r.a = 0;
    EXPECT_EQ(call('6', e, r), 1);
    EXPECT_EQ(state(e), current);
    std::vector<uint8_t> oversized(kMaxEngineStateBytes + 1, 0);
    EXPECT_EQ(restore(e, oversized), -1);
    EXPECT_EQ(state(e), current);
    float v = 0.0f;
    EXPECT_EQ(getParam(e, 8, 0, v), 0);
    EXPECT_FLOAT_EQ(v, -6.0f);
    finish(e);
}

TEST_F(Entry, AMissingInstrumentPlaysTheFallbackAndAMissingReverbPlaysDry)
{
    KEPlugEngine* e = startWithInstance();
    StandInPiano* piano = StandInPiano::last();
    EXPECT_EQ(piano->instrumentName(), "Grand D");
    // A sound whose instrument this store lacks keeps its values and plays the
    // instrument of the first whole preset.
    Preset ghost;
    ghost.reset(2, kPartWhole);
    ghost.params.flags = 0;
    ghost.params.instrumentKey = {"ghost", "x", "Ghost"};
    ghost.params.volume = -12.0f;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(writeSettingsStream(ghost, false, bytes, error)) << error;
    const std::uint32_t adoptions = piano->adoptions();
    EXPECT_EQ(restore(e, bytes), 0);
    waitTicks(4);
    EXPECT_GT(piano->adoptions(), adoptions);
    EXPECT_EQ(piano->instrumentName(), "Grand D");
    EXPECT_NEAR(piano->gain(), std::exp(-12.0f * 0.115129255f), 1e-6f);
    EXPECT_TRUE(piano->reverbOn());
    finish(e);

    // Without any reverb the model is still built, with the reverb off, and
    // that is said once however often the model is rebuilt.
    HostLog::instance().clear();
    KEPlugEngine* dry = startWithInstance(false);
    StandInPiano* dryPiano = StandInPiano::last();
    const std::uint32_t dryAdoptions = dryPiano->adoptions();
    EXPECT_GE(dryAdoptions, 1u);
    EXPECT_FALSE(dryPiano->reverbOn());
    EXPECT_EQ(restore(dry, bytes), 0);
    waitTicks(4);
    EXPECT_GT(dryPiano->adoptions(), dryAdoptions);
    EXPECT_FALSE(dryPiano->reverbOn());
    EXPECT_EQ(HostLog::instance().withTag("ORdV").size(), 1u);
    float reverbSwitch = 0.0f;
    EXPECT_EQ(getParam(dry, 40, 0, reverbSwitch), 0);
    EXPECT_EQ(reverbSwitch, 1.0f); // the user's setting stays
    std::vector<std::vector<float>> out(2);
    EXPECT_EQ(render(dry, out, 64, false), 0);
    finish(dry);
}

TEST_F(Entry, InformationFollowsTheModel)
{
    ASSERT_EQ(start(), 1);
    bank_ = bankBytes();
    ASSERT_EQ(addData(bank_), 0);
    KEPlugEngine* e = create();
    ASSERT_NE(e, nullptr);
    KalInfo info;
    std::memset(&info, 0x55, sizeof info);
    KalRequest r = blankRequest();
    r.data.set(&info);
    EXPECT_EQ(call('7', e, r), 0);
    EXPECT_EQ(info.state, 0);
    ASSERT_EQ(prepare(e), 0);
    EXPECT_EQ(call('7', e, r), 0);
    EXPECT_EQ(info.state, 1);
    EXPECT_STREQ(info.name, "Grand D");
    finish(e);
}

// A new instance holds the user parameter list, built once when it was made:
// every user parameter with its path's display and text forms; setting the
// instance up and playing leaves it as it was.
TEST_F(Entry, AnInstanceHoldsTheUserParameterList)
{
    ASSERT_EQ(start(), 1);
    bank_ = bankBytes();
    ASSERT_EQ(addData(bank_), 0);
    KEPlugEngine* e = create();
    ASSERT_NE(e, nullptr);
    auto landmarks = [&] {
        ReadLock lock(e->settings(), kPartMappings);
        const UserParamList& list = e->settings().userParamList();
        ASSERT_EQ(list.size(), UserParamList::kEntryCount);
        struct Case {
            std::size_t index;
            const char* textName;
            const char* displayName;
        };
        for (const Case& c : {Case{20, "Volume", "Volume"}, Case{25, "Hammer Hardness Piano", "Hammer Hard. Piano"},
                 Case{82, "Effect[3].Param[8]", "Eff 3 Param 8"}, Case{106, "Head.X", "Head X position"}}) {
            const UserParamEntry* entry = list.at(c.index);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->textName, c.textName);
            EXPECT_EQ(entry->displayName, c.displayName);
        }
    };
    landmarks();
    ASSERT_EQ(prepare(e), 0);
    ASSERT_EQ(note(e, '9', 60, 0.5f), 0);
    std::vector<std::vector<float>> out(2);
    ASSERT_EQ(render(e, out, 256, false), 0);
    landmarks();
    finish(e);
}

TEST_F(Entry, NotesCarryTheirFieldsAndVelocitiesAreClamped)
{
    KEPlugEngine* e = startWithInstance();
    StandInPiano* piano = StandInPiano::last();
    const struct {
        int op;
        int number;
        float velocity;
        int kind;
        float value;
    } cases[] = {
        {'9', 0, 0.5f, EngineEvent::kNoteOn, 0.5f},
        {'9', 127, 2.0f, EngineEvent::kNoteOn, 1.0f},
        {':', 60, -1.0f, EngineEvent::kNoteOff, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note(e, c.op, c.number, c.velocity), 0);
        EXPECT_EQ(piano->lastKind(), c.kind);
        EXPECT_EQ(piano->lastNumber(), c.number);
        EXPECT_EQ(piano->lastValue(), c.value);
        EXPECT_EQ(piano->lastEngineId(), 0); // the all-channels word becomes channel 0
    }
    EXPECT_EQ(call('8', e), 0);
    EXPECT_EQ(piano->lastKind(), EngineEvent::kAllNotesOff);
    finish(e);
}

// MIDI messages pass the instance's filter: a message held back is handled by
// the next render; the instance starts from the mapping store's first set, and
// the filter re-reads the mappings when they change.
TEST_F(Entry, TheMidiFilterIsFlushedByRenderAndFollowsTheMappings)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_EQ(prepare(e), 0);
    StandInPiano* piano = StandInPiano::last();
    MidiFilter* filter = e->midiFilter();
    ASSERT_NE(filter, nullptr);
    std::size_t firstSetMappings = 0;
    {
        ReadLock lock(e->settings(), kPartMappings);
        EXPECT_EQ(e->settings().midiMappings().name, "Minimalistic");
        firstSetMappings = e->settings().midiMappings().mappings.size();
    }
    EXPECT_GT(firstSetMappings, 0u);
    EXPECT_GT(filter->activeCount(), 0u);

    const std::uint32_t posted = piano->posted();
    filter->processMessage(MidiMsg(MidiMsg::NoteOn, 64, 100, 7, 0), 0);
    EXPECT_TRUE(filter->hasPending());
    std::vector<std::vector<float>> out(2);
    ASSERT_EQ(render(e, out, 64, true), 0);
    EXPECT_FALSE(filter->hasPending());
    EXPECT_EQ(piano->posted(), posted + 1);
    EXPECT_EQ(piano->lastKind(), EngineEvent::kNoteOn);
    EXPECT_EQ(piano->lastNumber(), 64);

    {
        WriteLock lock(e->settings(), kPartMappings);
        e->settings().midiMappings().mappings.clear();
        e->settings().midiMappings().rehash();
    }
    waitTicks();
    EXPECT_EQ(filter->activeCount(), 0u);
    finish(e);
}

// The sound's mapping texts, kept beside the live mapping set, are merged into
// it by the next reconfiguration and the filter follows: new texts replace the
// earlier text mappings, a pair that does not read is dropped, and no texts
// give the set back as it was.
TEST_F(Entry, TheSoundsMappingTextsReachTheLiveSetAndTheFilter)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_NE(e, nullptr);
    EngineSettings& settings = e->settings();
    MidiFilter* filter = e->midiFilter();
    ASSERT_NE(filter, nullptr);
    MidiMappingSet own;
    {
        ReadLock lock(settings, kPartMappings);
        own = settings.midiMappings();
    }
    const std::size_t ownActive = filter->activeCount();
    const std::size_t logged = HostLog::instance().lines().size();

    auto setTexts = [&](std::vector<MidiMappingText> texts) {
        {
            WriteLock lock(settings, kPartMappings);
            settings.mappingTexts() = std::move(texts);
        }
        waitTicks();
    };
    // The MIDI side of the live set's text mappings.
    auto textMappings = [&] {
        ReadLock lock(settings, kPartMappings);
        std::vector<std::string> out;
        for (const MidiMapping& m : settings.midiMappings().mappings)
            if (m.fromText) out.push_back(MidiMapping::toText(m).midi);
        return out;
    };
    auto volume = [&] {
        ReadLock lock(settings, kPartParams);
        return settings.userParams().volume;
    };
    // Sends a controller through the filter and lets the worker run what it queued.
    std::vector<std::vector<float>> out(2);
    auto controller = [&](int number, int value) {
        filter->processMessage(MidiMsg(MidiMsg::Controller, number, value, 7, 0), 0);
        ASSERT_EQ(render(e, out, 64, true), 0);
        waitTicks();
    };
    const std::string toVolume = "{SetParameter|3|Volum|0:1}";

    setTexts({{"Controller 85", toVolume}});
    EXPECT_EQ(textMappings(), std::vector<std::string>{"Controller 85"});
    EXPECT_EQ(filter->activeCount(), ownActive + 1);
    const float start = volume();
    controller(85, 127);
    const float loud = volume();
    EXPECT_GT(loud, start);

    // New texts replace the merged mapping: controller 85 no longer moves the volume.
    setTexts({{"Controller 86", toVolume}, {"Controller 87", "{SetParameter|3|Volum|nan:1}"},
        {"no such message", toVolume}});
    EXPECT_EQ(textMappings(), std::vector<std::string>{"Controller 86"});
    EXPECT_EQ(filter->activeCount(), ownActive + 1);
    controller(85, 0);
    EXPECT_EQ(volume(), loud);
    controller(86, 0);
    EXPECT_LT(volume(), loud);

    setTexts({});
    EXPECT_TRUE(textMappings().empty());
    {
        ReadLock lock(settings, kPartMappings);
        EXPECT_TRUE(settings.midiMappings().sameAs(own));
    }
    EXPECT_EQ(filter->activeCount(), ownActive);
    EXPECT_EQ(HostLog::instance().lines().size(), logged);
    finish(e);
}

// Output of one call and of the same frames cut into pieces (1, 64, 0 and the
// rest) are the same; calls longer than one chunk are rendered chunk by chunk.
TEST_F(Entry, ChunkedRenderingEqualsOneCall)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_EQ(prepare(e, 48000, 3, 64), 0);
    ASSERT_EQ(note(e, '9', 69, 0.8f), 0);
    ASSERT_EQ(note(e, '9', 76, 0.4f), 0);
    std::vector<std::vector<float>> whole(3);
    ASSERT_EQ(render(e, whole, 5000, false), 0);
    EXPECT_GT(std::fabs(whole[2][4999]) + std::fabs(whole[2][4998]), 0.0f);
    ASSERT_EQ(call('0', e), 0); // silence, phases from zero again
    ASSERT_EQ(note(e, '9', 69, 0.8f), 0);
    ASSERT_EQ(note(e, '9', 76, 0.4f), 0);
    std::vector<std::vector<float>> pieces(3);
    size_t offset = 0;
    for (int n : {1, 64, 0, 5000 - 65}) {
        ASSERT_EQ(render(e, pieces, n, false, offset), 0);
        offset += size_t(n);
    }
    ASSERT_EQ(offset, 5000u);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(pieces[c], whole[c]) << "channel " << c;
    // A channel without a buffer is rendered and dropped; the others are filled.
    std::vector<float> first(64, 9.0f), third(64, 9.0f);
    float* channels[3] = {first.data(), nullptr, third.data()};
    KalRequest r = blankRequest();
    r.data.set(channels);
    r.a = 64;
    EXPECT_EQ(call(';', e, r), 0);
    EXPECT_NE(first[10], 9.0f);
    EXPECT_NE(third[10], 9.0f);
    finish(e);
}

// Prepared for blocks of 4096 frames on the five channels the output stage
// mixes, one call of 4096 frames renders in chunks that fit the instance's
// scratch, and gives what 64-frame calls give.
TEST_F(Entry, ACallOfTheLargestBlockOnEveryChannelFitsTheScratch)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_EQ(prepare(e, 48000, 5, 4096), 0);
    ASSERT_EQ(note(e, '9', 69, 0.8f), 0);
    std::vector<std::vector<float>> whole(5);
    ASSERT_EQ(render(e, whole, 4096, false), 0);
    ASSERT_EQ(call('0', e), 0); // silence, phases from zero again
    ASSERT_EQ(note(e, '9', 69, 0.8f), 0);
    std::vector<std::vector<float>> pieces(5);
    for (size_t offset = 0; offset < 4096; offset += 64) ASSERT_EQ(render(e, pieces, 64, false, offset), 0);
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_GT(std::fabs(whole[c][4095]) + std::fabs(whole[c][4094]), 0.0f) << "channel " << c;
        EXPECT_EQ(pieces[c], whole[c]) << "channel " << c;
    }
    finish(e);
}

// A real-time render request of 64 stereo frames into its own buffers.
struct RealTimeBlock {
    float left[64], right[64];
    float* channels[2] = {left, right};
    KalRequest request = blankRequest();
    RealTimeBlock()
    {
        request.data.set(channels);
        request.a = 64;
        request.b = 1;
    }
    RealTimeBlock(const RealTimeBlock&) = delete;
    RealTimeBlock& operator=(const RealTimeBlock&) = delete;
};

// The render thread's calls neither allocate nor wait, even while another thread
// holds every part of the settings; values written meanwhile arrive later.
TEST_F(Entry, RenderThreadCallsNeverAllocateOrWait)
{
    KEPlugEngine* e = startWithInstance();
    RealTimeBlock block;
    KalRequest& rq = block.request;
    ASSERT_EQ(call(';', e, rq), 0); // makes this the render thread
    auto calls = [&] {
        KalRequest r = rq;
        int bad = 0;
        bad += kal_callback(';', e, &r) != 0;
        KalRequest n = blankRequest();
        n.a = 60;
        n.value = 0.7f;
        bad += kal_callback('9', e, &n) != 0;
        bad += kal_callback(':', e, &n) != 0;
        bad += kal_callback('8', e, nullptr) != 0;
        KalRequest p = blankRequest();
        p.a = 8;
        bad += kal_callback('1', e, &p) != 0;
        p.value = -7.0f;
        bad += kal_callback('2', e, &p) != 1;
        p.a = 46;
        p.value = 3.0f;
        bad += kal_callback('2', e, &p) != 0;
        p.a = 49;
        p.value = 128.0f;
        bad += kal_callback('2', e, &p) != 0;
        p.a = 2000; // refused note: deferred report
        bad += kal_callback('9', e, &p) != -1;
        return bad;
    };
    int bad = 0;
    rtguard::Counts counts = rtguard::measure([&] { bad = calls(); });
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(counts.clean()) << counts;

    // Another thread holds every settings part.
    std::promise<void> held, done;
    std::thread holder([&] {
        e->settings().lock(kPartParams | kPartMappings | kPartLive | kPartProgram);
        held.set_value();
        done.get_future().wait();
        e->settings().unlock(kPartParams | kPartMappings | kPartLive | kPartProgram);
    });
    held.get_future().wait();
    auto result = std::async(std::launch::async, [&] {
        KalRequest r = rq;
        kal_callback(';', e, &r); // this thread becomes the render thread
        int b = 0;
        const rtguard::Counts c = rtguard::measure([&] { b = calls(); });
        return std::make_pair(b, c);
    });
    const bool returned = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    done.set_value();
    holder.join();
    ASSERT_TRUE(returned) << "a render-thread call waited for the settings";
    const auto [heldBad, heldCounts] = result.get();
    EXPECT_EQ(heldBad, 0);
    EXPECT_TRUE(heldCounts.clean()) << heldCounts;

    // The worker applies what the render thread wrote, and the deferred report
    // reaches the host.
    waitTicks();
    EXPECT_EQ(e->pendingCount(), 0u);
    float v = 0.0f;
    EXPECT_EQ(getParam(e, 8, 0, v), 0);
    EXPECT_FLOAT_EQ(v, -7.0f);
    EXPECT_EQ(getParam(e, 46, 0, v), 0);
    EXPECT_EQ(v, 3.0f);
    {
        ReadLock lock(e->settings(), kPartParams);
        EXPECT_EQ(e->settings().renderSettings().blockSize, 128);
    }
    EXPECT_FALSE(HostLog::instance().withTag("ntrg").empty());
    finish(e);
}

// A pedal sent on the render thread reaches the piano at once, with its frame,
// as a note does: three changes within one block are three events, none waits
// for the worker (stopped here) and none is lost.
TEST_F(Entry, APedalOnTheRenderThreadIsPostedAtOnceWithItsFrame)
{
    KEPlugEngine* e = startWithInstance();
    StandInPiano* piano = StandInPiano::last();
    ASSERT_NE(piano, nullptr);
    piano->stopWorker();
    struct Change {
        int index, mode;
        float value;
        int time;
        int32_t kind;
        float sent;
    } changes[] = {
        {0, 0, 1.0f, 10, EngineEvent::kSustainPedal, 1.0f},
        {0, 0, 0.0f, 20, EngineEvent::kSustainPedal, 0.0f},
        {0, 1, 1.0f, 30, EngineEvent::kSustainPedal, 1.0f},
        {1, 0, 0.5f, 40, EngineEvent::kSoftPedal, 0.5f},
        {0, 0, 7.0f, 50, EngineEvent::kSustainPedal, 1.0f}, // clamped to the range
    };
    const rtguard::Counts counts = rtguard::measure([&] {
        for (const Change& c : changes) {
            const uint32_t before = piano->posted();
            EXPECT_EQ(setParam(e, c.index, c.mode, c.value, c.time), 1);
            EXPECT_EQ(piano->posted(), before + 1) << c.time;
            EXPECT_EQ(piano->lastKind(), c.kind) << c.time;
            EXPECT_EQ(piano->lastTime(), c.time);
            EXPECT_FLOAT_EQ(piano->lastValue(), c.sent) << c.time;
            EXPECT_EQ(piano->lastEngineId(), KEPlugEngine::kAllChannels);
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(e->pendingCount(), 0u);
    piano->startWorker();
    finish(e);
}

// A value written from a control thread reads back on the render thread with
// its next read, plain and normalised, without a change of the sound between.
TEST_F(Entry, ControlThreadWritesReadBackOnTheRenderThread)
{
    KEPlugEngine* e = startWithInstance();
    RealTimeBlock block;
    KalRequest& rq = block.request;
    ASSERT_EQ(call(';', e, rq), 0); // makes this the render thread
    float controlNormalized = -1.0f;
    std::thread control([&] {
        EXPECT_GE(setParam(e, 10, 0, 415.0f), 0);
        EXPECT_EQ(getParam(e, 10, 1, controlNormalized), 0);
    });
    control.join();
    float plain = 0.0f, normalized = -1.0f;
    EXPECT_EQ(getParam(e, 10, 0, plain), 0);
    EXPECT_FLOAT_EQ(plain, 415.0f);
    EXPECT_EQ(getParam(e, 10, 1, normalized), 0);
    EXPECT_FLOAT_EQ(normalized, controlNormalized);
    finish(e);
}

TEST_F(Entry, OnlyChangesOfTheModelsGroupsRebuildIt)
{
    KEPlugEngine* e = startWithInstance();
    waitTicks();
    const std::uint32_t rebuilds = e->rebuildCount();
    EXPECT_EQ(setParam(e, 0, 0, 1.0f), 1); // sustain pedal: a host control
    waitTicks();
    EXPECT_EQ(e->rebuildCount(), rebuilds);
    EXPECT_EQ(setParam(e, 8, 0, -9.0f), 1); // volume: a live control of the engine
    waitTicks();
    EXPECT_EQ(e->rebuildCount(), rebuilds);
    EXPECT_GE(setParam(e, 10, 0, 415.0f), 0); // tuning: part of the model
    waitTicks();
    EXPECT_GT(e->rebuildCount(), rebuilds);
    finish(e);
}

// The instance holds the registered data with the library: it renders and
// restores states after the last release, and is destroyed cleanly afterwards.
TEST_F(Entry, AnInstanceOutlivesTheLastRelease)
{
    KEPlugEngine* e = startWithInstance();
    const std::vector<uint8_t> saved = state(e);
    bank_.assign(bank_.size(), 0); // the caller's block is never kept
    EXPECT_EQ(call('+'), 0);
    EXPECT_NE(PresetsManagerSharedData::current(), nullptr);
    ASSERT_EQ(note(e, '9', 60, 1.0f), 0);
    std::vector<std::vector<float>> out(2);
    EXPECT_EQ(render(e, out, 256, false), 0);
    EXPECT_GT(std::fabs(out[0][100]), 0.0f);
    EXPECT_EQ(restore(e, saved), 0);
    EXPECT_EQ(state(e), saved);
    ASSERT_EQ(setParam(e, 8, 0, -9.0f), 1);
    waitTicks();
    EXPECT_EQ(call('.', e), 0);
    EXPECT_EQ(PresetsManagerSharedData::current(), nullptr);
}

TEST_F(Entry, WithoutAPianoModelInstancesAreRefused)
{
    ASSERT_EQ(start(), 1);
    const PianoFactory previous = setPianoFactory(nullptr); // the start installs one
    bank_ = bankBytes();
    ASSERT_EQ(addData(bank_), 0);
    KalRequest r = blankRequest();
    EXPECT_EQ(call('-', nullptr, r), -1);
    EXPECT_EQ(r.data.raw, 0u);
    EXPECT_EQ(HostLog::instance().withTag("npmo").size(), 1u);
    EXPECT_EQ(call('+'), 0);
    setPianoFactory(previous);
}

// A default preset that fails its check refuses the instance instead of
// handing a broken sound to the model.
TEST_F(Entry, ADefaultPresetFailingItsCheckRefusesTheInstance)
{
    ASSERT_EQ(start(), 1);
    BankContents contents = sampleContents();
    contents.presets[0].settings.soundSpeed = 10.0f; // outside 20..4000
    bank_ = writeSigned(contents);
    ASSERT_EQ(addData(bank_), 0);
    KalRequest r = blankRequest();
    EXPECT_EQ(call('-', nullptr, r), -1);
    EXPECT_EQ(r.data.raw, 0u);
    EXPECT_EQ(HostLog::instance().withTag("dfpr").size(), 1u);
    EXPECT_EQ(call('+'), 0);
}

#ifdef KALDERA_LIBRARY
// The shared library exports its entry point and nothing else.
TEST(KalderaLibrary, ExportsOnlyTheEntryPoint)
{
    const std::string command = std::string("nm -D --defined-only '") + KALDERA_LIBRARY + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[900];
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3) names.insert(name);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"kal_callback"}));
}
#endif

} // namespace
} // namespace kelm::test
