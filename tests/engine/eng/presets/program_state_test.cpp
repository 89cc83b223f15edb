// Program slots and the engine state: a sound saved and restored comes back
// byte for byte, takes its identity from the stored preset of the same name, and
// a state that cannot be used changes nothing.
#include "eng/presets/program_state.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "tests/engine/eng/params/param_fixture.h"

namespace kelm {
namespace {

using Bytes = std::vector<uint8_t>;

// A preset list held in memory: whole presets in list order, the instruments it
// knows and one instrument definition.
class MemoryPresetList : public ProgramPresetSource {
public:
    std::vector<Preset> whole;
    std::set<InstrumentKey> instruments;
    std::shared_ptr<InstrumentData> data = kelm_test::makeInstrument();
    InstrumentKey dataKey{"svl2$fixture", "grand", ""};
    int forcedSyncs = 0;

    void sync(bool force) override { forcedSyncs += force ? 1 : 0; }
    std::vector<const Preset*> defaultPresets(size_t max) override
    {
        std::vector<const Preset*> out;
        std::set<std::string> seen;
        for (const Preset& p : whole)
            if (out.size() < max && seen.insert(p.params.instrumentKey.familyKey).second)
                out.push_back(&p);
        return out;
    }
    const Preset* findPreset(const std::string& bank, const std::string& name, uint32_t partType) override
    {
        for (const Preset& p : whole)
            if (partType == kPartWhole && p.bank == bank && p.name == name)
                return &p;
        return nullptr;
    }
    const Preset* firstPreset(uint32_t partType) override
    {
        return partType == kPartWhole && !whole.empty() ? &whole[0] : nullptr;
    }
    bool hasInstrument(const InstrumentKey& key) override { return instruments.count(key) != 0; }
    const Preset* matchStoredPreset(const PresetHeader&, const AllUserParams& params) override
    {
        if ((params.flags & 1u) == 0)
            return nullptr;
        for (const Preset& p : whole)
            if (p.params.instrumentKey == params.instrumentKey)
                return &p;
        return firstPreset(kPartWhole);
    }
    const InstrumentData* instrumentData(const InstrumentKey& key) override
    {
        return key == dataKey ? data.get() : nullptr;
    }
};

Preset bankPreset(const char* name, const InstrumentKey& key, uint32_t index)
{
    Preset p;
    p.reset(1, kPartWhole);
    p.name = p.matchName = name;
    p.fileRef = FsPath("/banks/factory.svl", true);
    p.bankIndex = index;
    p.params = kelm_test::makeUserParams();
    // Equaliser bands start at 60 Hz: lower ones read back moved up to it.
    p.params.equalizer.setPoints({60.0f, 100.0f, 1000.0f}, {0.0f, 3.0f, -3.0f}, false);
    p.params.instrumentKey = key;
    return p;
}

class ProgramStateTest : public ::testing::Test {
protected:
    const InstrumentKey grand{"svl2$fixture", "grand", "Grand"};
    const InstrumentKey upright{"upright", "u1", "Upright"};
    MemoryPresetList list;
    EngineSettings settings;
    std::unique_ptr<ProgramsManager> programs;
    Preset mine; // the user's own sound

    void SetUp() override
    {
        list.whole.push_back(bankPreset("Concert", grand, 4));
        list.whole.push_back(bankPreset("Concert Soft", grand, 5));
        list.whole.push_back(bankPreset("Bright Upright", upright, 0));
        list.instruments = {grand, upright};

        mine = list.whole[0];
        mine.reset(2, kPartWhole);
        mine.name = "My Concert";
        mine.bank = "Mine";
        mine.matchName = "Concert";
        mine.extraText = "notes";
        mine.items.push_back({kPartEffectSlot, 1, "Slow chorus", "Fx"});
        mine.params.volume = -3.0f;

        put(list.whole[0]);
        programs = std::make_unique<ProgramsManager>(settings, 1);
        ASSERT_TRUE(programs->attach(&list));
    }

    void put(const Preset& p)
    {
        WriteLock lock(settings, kPartParams);
        settings.programInfo().assignHeader(p);
        settings.userParams() = p.params;
    }
    Bytes save()
    {
        Bytes out;
        EXPECT_TRUE(programs->saveState(out)) << programs->lastError();
        return out;
    }
    // The state of a sound, taken through the settings.
    Bytes stateOf(const Preset& p)
    {
        put(p);
        return save();
    }
    template <class F>
    auto read(F f)
    {
        ReadLock lock(settings, kPartParams);
        return f(settings.programInfo(), settings.userParams());
    }
    bool load(const Bytes& b, int selector = 0) { return programs->loadState(b.data(), b.size(), selector); }
};

TEST_F(ProgramStateTest, SavedStateComesBackByteForByte)
{
    const Bytes saved = stateOf(mine);
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), (Bytes{'P', 'r', 'V', 'K'}));

    put(list.whole[2]); // something else plays meanwhile
    ASSERT_TRUE(load(saved)) << programs->lastError();
    EXPECT_EQ(list.forcedSyncs, 1);
    EXPECT_EQ(save(), saved);
    read([&](const PresetHeader& h, const AllUserParams& u) {
        EXPECT_EQ(h.name, "My Concert");
        EXPECT_EQ(h.bank, "Mine");
        EXPECT_EQ(h.items, mine.items);
        EXPECT_EQ(u.volume, -3.0f);
        EXPECT_EQ(u.instrumentKey, grand);
        return 0;
    });

    // The same state inside an FXP program file loads like the bare stream.
    Bytes fxp;
    ASSERT_TRUE(writeFxp("My Concert", "Sv6l", saved, fxp));
    put(list.whole[2]);
    ASSERT_TRUE(load(fxp)) << programs->lastError();
    EXPECT_EQ(save(), saved);
}

TEST_F(ProgramStateTest, RestoredSoundTakesTheIdentityOfTheStoredPresetOfItsName)
{
    Preset edited = list.whole[0]; // "Concert" of the bank, then changed
    edited.reset(2, kPartWhole);
    edited.name = "Concert";
    edited.matchName = "Concert";
    edited.extraText = "my notes";
    edited.params.volume = -1.0f;
    const Bytes saved = stateOf(edited);

    put(mine);
    ASSERT_TRUE(load(saved)) << programs->lastError();
    read([&](const PresetHeader& h, const AllUserParams& u) {
        EXPECT_EQ(h.kind, 1); // from the stored preset, as are file and index
        EXPECT_EQ(h.fileRef, list.whole[0].fileRef);
        EXPECT_EQ(h.bankIndex, 4u);
        EXPECT_EQ(h.extraText, "my notes"); // the stream's own text
        EXPECT_EQ(u.volume, -1.0f);
        return 0;
    });
    EXPECT_EQ(save(), saved);
}

// Whatever cannot be used leaves the sound exactly as it was, is reported as a
// failure and counts no change.
TEST_F(ProgramStateTest, UnusableStatesChangeNothing)
{
    const Bytes good = stateOf(mine);
    Bytes flipped = good;
    flipped[flipped.size() - 20] ^= 0x40; // inside the checksummed body
    Bytes fxp;
    ASSERT_TRUE(writeFxp("x", "Sv6l", good, fxp));
    const Bytes shortFxp(fxp.begin(), fxp.begin() + 64); // too short to be unwrapped

    struct Case {
        const char* label;
        Bytes bytes;
        int selector;
        const char* error;
    } cases[] = {
        {"empty", {}, 0, "invalid state"},
        {"damaged body", flipped, 0, "inconsistent settings"},
        {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2), 0, nullptr},
        {"not a state", Bytes(100, 'x'), 0, "Not a "},
        {"64-byte FXP header", shortFxp, 0, "Not a "},
        {"too large", Bytes(kMaxEngineStateBytes + 1, 0), 0, "invalid state"},
        {"unknown selector", good, 2, "invalid arg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put(mine);
        const int32_t changes = settings.changeCount();
        EXPECT_FALSE(load(c.bytes, c.selector));
        EXPECT_NE(programs->lastError(), "");
        if (c.error) {
            EXPECT_NE(programs->lastError().find(c.error), std::string::npos) << programs->lastError();
        }
        EXPECT_EQ(settings.changeCount(), changes);
        EXPECT_EQ(save(), good);
    }
    put(mine);
    EXPECT_FALSE(programs->loadState(nullptr, 10, 0));
    EXPECT_EQ(save(), good);
}

// A sound whose instrument is not installed keeps its own values (saving it again
// loses nothing); the first preset's instrument plays, and a warning says so.
TEST_F(ProgramStateTest, SoundOfAMissingInstrumentIsKeptAndAFallbackPlays)
{
    Preset alien = mine;
    alien.name = "Celesta Dream";
    alien.params.instrumentKey = {"celesta", "c1", "Celesta"};
    const Bytes saved = stateOf(alien);

    put(mine);
    EXPECT_EQ(programs->playableInstrument(), grand);
    ScopedReportCapture capture;
    ASSERT_TRUE(load(saved)) << programs->lastError();
    EXPECT_TRUE(capture.has(kReportWarning, "uins"));
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(save(), saved);
    EXPECT_EQ(programs->playableInstrument(), list.whole[0].params.instrumentKey);
}

// Presets applied without values of their own: a stored preset of the same
// instrument stands in, but the user's sound is never traded for the first
// preset of the list.
TEST_F(ProgramStateTest, PresetsWithoutValues)
{
    Preset forUpright; // values marked empty
    forUpright.params.instrumentKey = upright;
    const Preset blank; // no values, no instrument

    put(mine);
    ASSERT_TRUE(programs->applyWhole(forUpright));
    EXPECT_EQ(read([](const PresetHeader& h, const AllUserParams&) { return h.name; }), "Bright Upright");

    put(mine);
    const Bytes before = save();
    const int32_t changes = settings.changeCount();
    EXPECT_FALSE(programs->applyWhole(blank));
    EXPECT_EQ(settings.changeCount(), changes);
    EXPECT_EQ(save(), before);

    // An instance that has no sound yet takes the first preset.
    EngineSettings fresh;
    ProgramsManager freshPrograms(fresh, 1);
    ASSERT_TRUE(freshPrograms.attach(&list));
    ASSERT_TRUE(freshPrograms.applyWhole(blank));
    ReadLock lock(fresh, kPartParams);
    EXPECT_EQ(fresh.programInfo().name, "Concert");
    EXPECT_EQ(fresh.userParams().instrumentKey, grand);
}

TEST_F(ProgramStateTest, SelectorOneRestoresTheHammerProfileOnly)
{
    Preset other = mine;
    other.name = "Other";
    other.params.volume = -20.0f;
    other.params.hammer.profil = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    const Bytes saved = stateOf(other);

    put(mine);
    ASSERT_TRUE(load(saved, 1)) << programs->lastError();
    read([&](const PresetHeader& h, const AllUserParams& u) {
        EXPECT_EQ(u.hammer.profil, other.params.hammer.profil);
        EXPECT_EQ(u.volume, -3.0f);
        EXPECT_EQ(h.name, "My Concert");
        return 0;
    });
}

TEST_F(ProgramStateTest, StateOfOnePartIsAppliedAsThatPart)
{
    Preset chorus = list.whole[0]; // named like a stored whole preset: no identity taken
    chorus.reset(2, kPartEffectSlot);
    chorus.name = "Concert";
    chorus.params.effectSlots[0].type = 3;
    chorus.params.effectSlots[0].on = 1;
    const Bytes saved = stateOf(chorus);

    put(mine);
    ASSERT_TRUE(load(saved)) << programs->lastError();
    read([&](const PresetHeader& h, const AllUserParams& u) {
        EXPECT_EQ(u.effectSlots[0].type, 3);
        EXPECT_EQ(u.effectSlots[0].on, 1);
        EXPECT_EQ(u.volume, -3.0f);
        EXPECT_EQ(h.name, "My Concert");
        EXPECT_EQ(h.kind, 2);
        return 0;
    });
}

TEST_F(ProgramStateTest, ValuesAwaitingDerivationGetThemFromTheInstrument)
{
    Preset pending = mine;
    pending.params.hammer.strikePoint = AllUserParams::kDeriveStrikePoint;
    const Bytes saved = stateOf(pending);

    put(mine);
    ASSERT_TRUE(load(saved)) << programs->lastError();
    read([](const PresetHeader&, const AllUserParams& u) {
        EXPECT_NE(u.hammer.strikePoint, AllUserParams::kDeriveStrikePoint);
        EXPECT_FALSE(u.derivePending);
        return 0;
    });
}

// Saving and loading share one size limit: the largest state that can be saved
// loads again, one byte more is refused when saving.
TEST_F(ProgramStateTest, OneSizeLimitForSavingAndLoading)
{
    Preset big = mine;
    const size_t base = stateOf(big).size();
    big.attachment.assign(kMaxEngineStateBytes - base, 0x5a);
    const Bytes largest = stateOf(big);
    ASSERT_EQ(largest.size(), kMaxEngineStateBytes);
    put(mine);
    ASSERT_TRUE(load(largest)) << programs->lastError();
    EXPECT_EQ(save(), largest);

    big.attachment.push_back(0x5a);
    put(big);
    Bytes out{1, 2, 3};
    EXPECT_FALSE(programs->saveState(out));
    EXPECT_TRUE(out.empty());
}

TEST_F(ProgramStateTest, SlotsHoldTheDefaultPresetsAndRepeatTheFirst)
{
    struct Case {
        size_t slots;
        std::vector<std::string> names;
    } cases[] = {
        {1, {"Concert"}},
        {3, {"Concert", "Bright Upright", "Concert"}},
    };
    for (const Case& c : cases) {
        ProgramsManager slots(settings, c.slots);
        ASSERT_TRUE(slots.attach(&list));
        ASSERT_EQ(slots.programs().presets.size(), c.slots);
        for (size_t i = 0; i < c.slots; ++i) {
            EXPECT_EQ(slots.programs().presets[i].name, c.names[i]);
            EXPECT_EQ(slots.programs().presets[i].params.instrumentKey,
                c.names[i] == "Concert" ? grand : upright);
        }
    }

    MemoryPresetList empty;
    ProgramsManager none(settings, 2);
    ScopedReportCapture capture;
    EXPECT_FALSE(none.attach(&empty));
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.reports()[0].level, kReportInternalError);
    EXPECT_EQ(none.programs().presets[1].name, "Program1");
}

// The slots over a view's catalog of copies: default presets one per
// instrument, the identity of a stored preset, the nearest stored preset for a
// sound without values.
TEST(ProgramsOverCatalog, SlotsIdentityAndStandIns)
{
    PresetList list;
    const char* rows[][2] = {{"grand", "Concert"}, {"grand", "Jazz Club"}, {"upright", "Parlour"}};
    InstrumentList instruments;
    for (uint32_t i = 0; i < 3; ++i) {
        list.append(std::make_unique<Preset>(bankPreset(rows[i][1], {rows[i][0], "v", ""}, i)));
        if (i != 1) {
            InstrumentListEntry e;
            e.key = {rows[i][0], "v", ""};
            instruments.push_back(e);
        }
    }
    PresetCatalog catalog;
    catalog.assign(list, instruments, {});
    CatalogPresetSource source(catalog);

    EngineSettings settings;
    ProgramsManager programs(settings, 3);
    ASSERT_TRUE(programs.attach(&source));
    const std::vector<Preset>& slots = programs.programs().presets;
    EXPECT_NE(slots[0].params.instrumentKey, slots[1].params.instrumentKey);
    EXPECT_EQ(slots[2].name, slots[0].name);

    Preset sketch; // no values, the grand, a name near a stored one
    sketch.matchName = "jazz club";
    sketch.params.instrumentKey = {"grand", "v", ""};
    ASSERT_TRUE(programs.applyWhole(sketch)) << programs.lastError();
    {
        ReadLock lock(settings, kPartParams);
        EXPECT_EQ(settings.programInfo().name, "Jazz Club");
        EXPECT_EQ((settings.userParams().flags & 1u), 0u);
    }

    Preset parlour = list[2];
    parlour.reset(2, kPartWhole);
    parlour.name = "Parlour";
    parlour.params.volume = -2.0f;
    ASSERT_TRUE(programs.applyWhole(parlour));
    std::vector<uint8_t> state;
    ASSERT_TRUE(programs.saveState(state));
    ASSERT_TRUE(programs.applyWhole(list[0]));
    ASSERT_TRUE(programs.loadState(state.data(), state.size(), 0)) << programs.lastError();
    ReadLock lock(settings, kPartParams);
    EXPECT_EQ(settings.programInfo().kind, 1);
    EXPECT_EQ(settings.programInfo().bankIndex, 2u);
    EXPECT_EQ(settings.userParams().volume, -2.0f);
}

TEST(ProgramList, DamagedGuardWordIsReportedWithBothWords)
{
    auto list = std::make_unique<ProgramList>(2);
    list->guardEnd.word = 0x12345678u;
    ScopedReportCapture capture;
    list.reset();
    ASSERT_TRUE(capture.has(kReportFatalError, "1322"));
    const std::string text = capture.reports().front().text;
    EXPECT_NE(text.find("09ae9832"), std::string::npos) << text;
    EXPECT_NE(text.find("12345678"), std::string::npos) << text;
}

} // namespace
} // namespace kelm
