// The loader's answers to the editor's load requests: missing files, files that are
// no presets, the hot-swap slot, and a child slot emptied by a missing path.
#include "Preset/IPresetManager.h"
#include "Preset/PresetLoader.h"
#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

namespace Norvak::test {
namespace {

using JuceNorvakLib::PresetLoader;

class MultiManager : public JuceNorvakLib::IPresetManager {
public:
    MultiManager()
    {
        JuceNorvakLib::PresetData multi;
        multi.id.name = "Layered";
        multi.id.pack = "Mine";
        multi.id.instrumentId = 1;
        multi.id.mode = 1;
        for (const char* child : {"Left", "Right"}) {
            JuceNorvakLib::PresetDataId id;
            id.name = child;
            id.pack = "Mine";
            id.instrumentId = 28;
            multi.children.push_back(id);
        }
        Current().preset = multi;
    }
};

TEST(PresetLoaderRequests, AnswersAndTargetSlots)
{
    PresetTree tree(2);
    const std::string preset = tree.tree.presets.at(0).path;
    const std::string junk = tree.dir / "junk.preset";
    std::ofstream(junk) << "not a preset";
    struct Case {
        int32_t slot;
        std::string path;
        int32_t hotSwap;
        int answer;
        int32_t loadedSlot; // -1: nothing held
    };
    const Case cases[] = {
        {0, tree.dir / "missing.preset", 0, PresetLoader::kNoFile, -1},
        {0, junk, 0, PresetLoader::kNotAPreset, -1},
        {0, preset, 0, PresetLoader::kReady, 0},
        {0, preset, 2, PresetLoader::kReady, 2}, // a single goes to the hot-swap slot
        {1, preset, 0, PresetLoader::kReady, 1},
    };
    for (const Case& c : cases) {
        MultiManager manager;
        PresetLoader& loader = manager.GetPresetLoader();
        EXPECT_EQ(loader.LoadPreset(c.slot, c.path, c.hotSwap), c.answer) << c.path << " " << c.hotSwap;
        EXPECT_EQ(loader.HoldsPreset(), c.loadedSlot >= 0) << c.path;
        if (c.loadedSlot >= 0) {
            EXPECT_EQ(loader.GetSlot(), c.loadedSlot) << c.path;
        }
    }

    // A missing path on a child slot empties that child of the current multi.
    MultiManager manager;
    PresetLoader& loader = manager.GetPresetLoader();
    EXPECT_EQ(loader.LoadPreset(2, "", 0), PresetLoader::kReady);
    EXPECT_EQ(loader.GetSlot(), 2);
    ASSERT_EQ(loader.GetPreset().children.size(), 2u);
    EXPECT_EQ(loader.GetPreset().children[0].name, "Left");
    EXPECT_TRUE(loader.GetPreset().children[1].name.empty());
    EXPECT_EQ(manager.GetModifiedMarker(), "*");
}

// A path that is no regular file (a FIFO in the presets folder, which a database
// row may name) is refused before anything opens it: the load answers at once, on
// slot 0 and on a child slot alike, and the current preset keeps its children.
TEST(PresetLoaderRequests, AFifoIsRefusedWithoutBlocking)
{
    PresetTree tree(0);
    const std::string fifo = tree.dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const int32_t slot : {0, 2}) {
        MultiManager manager;
        PresetLoader& loader = manager.GetPresetLoader();
        auto load = std::async(std::launch::async, [&] { return loader.LoadPreset(slot, fifo, 0); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load of a FIFO blocks on slot " << slot;
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // lets the blocked open end
        }
        EXPECT_EQ(load.get(), PresetLoader::kNotAPreset) << slot;
        EXPECT_FALSE(loader.HoldsPreset()) << slot;
        EXPECT_EQ(manager.GetModifiedMarker(), "") << slot;
    }
}

} // namespace
} // namespace Norvak::test
