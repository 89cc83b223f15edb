// The synchroniser merges the sound's mapping texts into the live mapping set
// before it compares, without counting that as a live change: edited texts
// replace the set's text mappings and flag the mapping group, unedited texts
// follow the set.
#include <gtest/gtest.h>

#include "eng/params/param_ref.h"
#include "eng/runtime/param_sync_rt.h"
#include "tests/engine/eng/midi/mapping_file.h"

namespace kelm_test {
namespace {

using namespace kelm;

class SyncTexts : public RegistryTest {};

TEST_F(SyncTexts, EditedTextsRebuildTheSetAndUneditedOnesFollowIt)
{
    EngineSettings live;
    ParamSync sync(live);
    sync.sync();

    const std::vector<MidiMappingText> texts = {{"Controller 85", "{SetParameter|3|Volum|0:1}"}};
    {
        WriteLock lock(live, kPartMappings);
        live.mappingTexts() = texts;
    }
    const int32_t counter = live.changeCount();
    EXPECT_TRUE(sync.sync().flag(ParamGroup::kMidiMappings));
    EXPECT_EQ(live.changeCount(), counter);
    {
        ReadLock lock(live, kPartMappings);
        ASSERT_EQ(live.midiMappings().texts.size(), 1u);
        EXPECT_EQ(live.midiMappings().texts[0].midi, "Controller 85");
        ReadLock snap(sync.snapshot(), kPartMappings);
        EXPECT_TRUE(sync.snapshot().midiMappings().sameAs(live.midiMappings()));
        EXPECT_EQ(sync.snapshot().mappingTexts(), texts);
    }

    // A new set arrives while the sound's texts stay as they were: the set is
    // kept as it came and the texts follow it.
    {
        WriteLock lock(live, kPartMappings);
        live.midiMappings() = MidiMappingSet();
        live.midiMappings().addControllerMapping(86, ParamPath{pid::Volum});
        live.midiMappings().sort();
    }
    EXPECT_TRUE(sync.sync().flag(ParamGroup::kMidiMappings));
    {
        ReadLock lock(live, kPartMappings);
        ASSERT_EQ(live.midiMappings().mappings.size(), 1u);
        EXPECT_FALSE(live.midiMappings().mappings[0].fromText);
        EXPECT_TRUE(live.mappingTexts().empty());
    }
}

} // namespace
} // namespace kelm_test
