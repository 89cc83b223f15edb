// A presets tree of generated presets with its database, playlist file and a
// controller factory, for the browser controller's tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Preset/PresetData.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "kelm-presetgen/preset_gen.h"
#include "tests/support/TempDir.h"

namespace Norvak::test {

class PresetTree {
public:
    explicit PresetTree(int count = 30)
    {
        JuceNorvakLib::InstallInstrumentVariations();
        root = dir / "Presets";
        std::filesystem::create_directories(root);
        playlistFile = dir / "User/plugin.playlist.xml";
        if (count > 0 && !PresetGen::GeneratePresetTree(root, count, playlistFile, tree))
            throw std::runtime_error("cannot write the presets tree");
    }

    std::unique_ptr<JuceNorvakLib::PresetBrowserController> Make(JuceNorvakLib::Clock clock = {},
        std::vector<std::string> candidates = {"libsqlite3.so.0"})
    {
        JuceNorvakLib::PresetBrowserOptions options;
        options.libraryCandidates = std::move(candidates);
        if (clock)
            options.clock = clock;
        options.playlistFile = playlistFile;
        return std::make_unique<JuceNorvakLib::PresetBrowserController>(root + "/db.db3", nullptr,
            std::vector<std::string>{"Ostinel V2"}, options);
    }

    // A controller whose first update has been collected.
    std::unique_ptr<JuceNorvakLib::PresetBrowserController> Indexed(JuceNorvakLib::Clock clock = {})
    {
        auto c = Make(clock);
        c->WaitForUpdate();
        return c;
    }

    std::string Canonical(const std::string& path) const
    {
        return std::filesystem::canonical(path).string();
    }

    TempDir dir;
    std::string root;
    std::string playlistFile;
    PresetGen::GeneratedTree tree;
};

inline std::string Single(JuceNorvakLib::Database& db, const std::string& sql,
    const JuceNorvakLib::SqlParams& params = {})
{
    std::string value;
    db.execute(sql, params, JuceNorvakLib::SingleValueCallback, &value);
    return value;
}

} // namespace Norvak::test
