// A tree of generated presets below the build tree for the preset browser benchmarks:
// written once when made, removed with the object, opened by a controller that has
// indexed it.
#pragma once

#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "kelm-presetgen/preset_gen.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class GeneratedPresetTree {
public:
    // `count` presets in a fresh folder bench-<stem>-XXXXXX; `instruments` are the
    // instruments the controller offers.
    GeneratedPresetTree(const std::string& stem, int count, std::vector<std::string> instruments)
        : instruments_(std::move(instruments))
    {
        Norvak::JuceNorvakLib::InstallInstrumentVariations();
        std::string pattern = std::string(NORVAK_BINARY_DIR) + "/bench-" + stem + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        folder_ = pattern;
        root_ = folder_ + "/Presets";
        std::filesystem::create_directories(root_);
        ok_ = Norvak::PresetGen::GeneratePresetTree(root_, count, PlaylistFile(), tree_);
    }
    ~GeneratedPresetTree()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    GeneratedPresetTree(const GeneratedPresetTree&) = delete;
    GeneratedPresetTree& operator=(const GeneratedPresetTree&) = delete;

    bool Ok() const { return ok_; }
    // Removes the database so that the next Open indexes the tree from scratch.
    void DropDatabase()
    {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(root_ + "/db.db3" + suffix, ignored);
    }
    std::unique_ptr<Norvak::JuceNorvakLib::PresetBrowserController> Open()
    {
        Norvak::JuceNorvakLib::PresetBrowserOptions options;
        options.libraryCandidates = {"libsqlite3.so.0"};
        options.playlistFile = PlaylistFile();
        auto c = std::make_unique<Norvak::JuceNorvakLib::PresetBrowserController>(
            root_ + "/db.db3", nullptr, instruments_, options);
        c->WaitForUpdate();
        return c;
    }

private:
    std::string PlaylistFile() const { return folder_ + "/User/plugin.playlist.xml"; }

    std::vector<std::string> instruments_;
    std::string folder_;
    std::string root_;
    Norvak::PresetGen::GeneratedTree tree_;
    bool ok_ = false;
};
