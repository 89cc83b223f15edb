// The per-engine view over the process-wide preset store: it starts current,
// copies the store only when the store's change counter moved, and several
// views share one store.
#include "eng/presets/presets_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "bas/mutex.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/program_state.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchUserData.h"
#include "tests/support/TempFolder.h"

namespace kelm {
namespace {

std::unique_ptr<Preset> userPreset(const std::string& name, const InstrumentKey& instrument = {"grand", "d", "Grand D"})
{
    auto p = std::make_unique<Preset>();
    p->reset(2, kPartWhole);
    p->params.flags = 0;
    p->params.instrumentKey = instrument;
    p->setNames(name, "Mine", 0);
    return p;
}

class PresetView : public ::testing::Test, protected ScratchUserData {
protected:
    void TearDown() override { EXPECT_EQ(PresetsManagerSharedData::current(), nullptr); }

    // Adds a preset the way the store's own loaders do: under its lock.
    static void addToStore(const std::string& name, const InstrumentKey& instrument = {"grand", "d", "Grand D"})
    {
        PresetsManagerSharedData* store = PresetsManagerSharedData::current();
        MutexLocker lock(store->lock());
        store->addPreset(userPreset(name, instrument));
    }
};

TEST_F(PresetView, StartsWithTheStoreListedByPartType)
{
    PresetsManager view;
    PresetsManagerSharedData* store = PresetsManagerSharedData::current();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->users(), 1);
    EXPECT_EQ(view.seenGeneration(), store->generation());
    EXPECT_EQ(view.presetCount(kPartEqualizer), 16u);
    EXPECT_EQ(view.presetCount(kPartVelocity), 5u);
    EXPECT_EQ(view.presetCount(kPartEffectSlot), 41u);
    EXPECT_EQ(view.presetCount(kPartTuning), 23u);
    EXPECT_EQ(view.presetCount(kPartWhole), 0u);
    long index = 0;
    const Preset* flat = view.findPreset("", "Flat", kPartEffectSlot, &index);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(index, 33);
    EXPECT_EQ(flat, view.presetAt(33, kPartEffectSlot));
    EXPECT_EQ(view.findPreset("", "Flat", kPartEqualizer, &index), nullptr);
    EXPECT_EQ(index, -1);
}

TEST_F(PresetView, CopiesOnlyWhenTheStoreChanged)
{
    PresetsManager view;
    PresetsManagerSharedData* store = PresetsManagerSharedData::current();
    {
        // An edit the change counter does not see stays out of the view...
        MutexLocker lock(store->lock());
        const_cast<Preset&>(store->presets()[0]).matchName = "edited";
    }
    const int32_t seen = view.seenGeneration();
    view.sync(false);
    EXPECT_EQ(view.seenGeneration(), seen);
    EXPECT_EQ(view.presetAt(0, kPartEqualizer)->matchName, "");
    // ...until the store changes, when the view copies everything again.
    addToStore("Night");
    EXPECT_EQ(view.presetCount(kPartWhole), 0u);
    view.sync(false);
    EXPECT_NE(view.seenGeneration(), seen);
    EXPECT_EQ(view.seenGeneration(), store->generation());
    EXPECT_EQ(view.presetAt(0, kPartEqualizer)->matchName, "edited");
    ASSERT_EQ(view.presetCount(kPartWhole), 1u);
    EXPECT_EQ(view.presetAt(0, kPartWhole)->nameOf(0), "Night");
    // The view's copy is its own.
    EXPECT_NE(view.presetAt(0, kPartWhole), &store->presets()[kFactorySubPresetCount]);
}

TEST_F(PresetView, TwoViewsShareOneStore)
{
    auto first = std::make_unique<PresetsManager>();
    PresetsManager second;
    PresetsManagerSharedData* store = PresetsManagerSharedData::current();
    EXPECT_EQ(store->users(), 2);
    EXPECT_EQ(second.presetCount(kPartTuning), first->presetCount(kPartTuning));

    // A bank that fails to load still moves the change counter; the other view
    // follows at its next sync.
    const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'n', 'k'};
    const BankFileRecord record = first->loadMemoryBank(junk, sizeof junk);
    EXPECT_NE(record.state, 0);
    EXPECT_EQ(first->seenGeneration(), store->generation());
    EXPECT_NE(second.seenGeneration(), store->generation());
    second.sync(false);
    EXPECT_EQ(second.seenGeneration(), store->generation());

    addToStore("Shared");
    first->sync(false);
    second.sync(false);
    EXPECT_NE(first->findPreset("Mine", "Shared", kPartWhole), nullptr);
    EXPECT_NE(second.findPreset("Mine", "Shared", kPartWhole), nullptr);

    first.reset();
    EXPECT_EQ(store->users(), 1);
    EXPECT_EQ(PresetsManagerSharedData::current(), store);
}

// Every slot starts with a copy of a default preset of the view: the first
// preset of each instrument, one per slot, the first one again for slots
// beyond the instruments.
TEST_F(PresetView, ProgramSlotsTakeTheirPresetsFromTheView)
{
    PresetsManager view;
    EngineSettings settings;
    const InstrumentKey upright{"upright", "u", "Upright"};
    addToStore("Night");
    addToStore("Parlour", upright);
    addToStore("Night Soft");
    view.sync(false);
    ProgramsManager programs(settings, 3);
    ASSERT_TRUE(programs.attach(&view));

    const std::vector<Preset>& slots = programs.programs().presets;
    ASSERT_EQ(slots.size(), 3u);
    const std::vector<const Preset*> defaults = view.defaultPresets(3);
    ASSERT_EQ(defaults.size(), 2u); // one per instrument
    std::set<std::string> families;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Preset& expected = *defaults[i < 2 ? i : 0];
        EXPECT_EQ(slots[i].name, expected.name);
        EXPECT_EQ(slots[i].bank, "Mine");
        EXPECT_EQ(slots[i].params.instrumentKey, expected.params.instrumentKey);
        EXPECT_NE(&slots[i], &expected); // a copy, not the view's preset
        const Preset* stored = view.findPreset("Mine", slots[i].name, kPartWhole);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->params.instrumentKey, slots[i].params.instrumentKey);
        families.insert(slots[i].params.instrumentKey.familyKey);
    }
    EXPECT_EQ(families, (std::set<std::string>{"grand", "upright"}));
    EXPECT_NE(slots[0].name, "Night Soft"); // the first preset of its instrument
}

// A view synchronising while another thread changes the store never sees a
// half-changed list (run under ThreadSanitizer as well).
TEST_F(PresetView, SyncCopiesUnderTheStoreLock)
{
    PresetsManager view;
    constexpr int kAdds = 200;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kAdds; ++i) addToStore("Sound " + std::to_string(i));
        done = true;
    });
    size_t last = 0;
    while (!done) {
        view.sync(false);
        const size_t n = view.presetCount(kPartWhole);
        EXPECT_GE(n, last);
        EXPECT_EQ(view.presetCount(kPartTuning), 23u);
        if (n) {
            EXPECT_EQ(view.presetAt(n - 1, kPartWhole)->nameOf(0), "Sound " + std::to_string(n - 1));
        }
        last = n;
    }
    writer.join();
    view.sync(false);
    EXPECT_EQ(view.presetCount(kPartWhole), size_t(kAdds));
}

} // namespace
} // namespace kelm
