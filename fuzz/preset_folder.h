// A presets folder of the product for the browser's targets: a few presets of two
// packs (one of them "Back\slash", a legal folder name here) written by the
// project's own writer, and a browser controller over its database.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetData.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "fuzz/fuzz_support.h"

namespace kelm::fuzzing {

// The constructor clears the folder, writes four preset files and records their paths; Browser()
// opens a controller over them at its first call and hands out the same one afterwards. Resetting
// the browser member makes the next call open a new controller on the files and database left on
// disk. A database or playlist file that the controller should find when it opens must therefore
// be written before that call.
struct PresetFolder {
    static constexpr int32_t kInstrument = 28;

    // A fresh folder under the scratch folder, named `name`.
    explicit PresetFolder(const std::string& name)
    {
        // The static makes the installation run once per process, however many folders are made,
        // and ahead of the display name lookup below.
        static const bool installed = [] {
            Norvak::JuceNorvakLib::InstallInstrumentVariations();
            return true;
        }();
        (void)installed;
        top = std::filesystem::path(scratchFolder()) / name;
        // A folder left by a run that ended without its destructor would bring in an old database
        // and old presets.
        std::error_code ignored;
        std::filesystem::remove_all(top, ignored);
        root = (top / "Presets").string();
        std::filesystem::create_directories(root);
        product = root + "/" + Norvak::JuceNorvakLib::GetInstrumentDisplayName(kInstrument);
        for (const char* pack : {"Plain", "Back\\slash"})
            for (const char* preset : {"One", "Two"}) {
                Norvak::JuceNorvakLib::PresetData data;
                data.id.instrumentId = kInstrument;
                data.id.name = preset;
                data.id.pack = pack;
                data.id.characteristics = {"Bright"};
                data.values["Volume"] = 0.5f;
                // The path comes from the id, so its fields are set first, and the parent
                // directories must exist before the write.
                const std::string path = data.id.GetFilePath(product);
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                require(Norvak::JuceNorvakLib::PresetData::WritePresetFile(path, data), "a preset cannot be written");
                presets.push_back(path);
            }
    }
    ~PresetFolder()
    {
        // Members are destroyed only after this body, so without the reset the controller would
        // outlive the files it works on.
        browser.reset();
        std::error_code ignored;
        std::filesystem::remove_all(top, ignored);
    }
    Norvak::JuceNorvakLib::PresetBrowserController& Browser()
    {
        if (!browser) {
            Norvak::JuceNorvakLib::PresetBrowserOptions options;
            options.libraryCandidates = {"libsqlite3.so.0"};
            options.playlistFile = (top / "plugin.playlist.xml").string();
            browser = std::make_unique<Norvak::JuceNorvakLib::PresetBrowserController>(root + "/db.db3", nullptr,
                std::vector<std::string>{Norvak::JuceNorvakLib::GetInstrumentDisplayName(kInstrument)}, options);
            // Waits for the controller's update, so that callers do not query it while that is
            // still running.
            browser->WaitForUpdate();
        }
        return *browser;
    }
    std::string PlaylistFile() const { return (top / "plugin.playlist.xml").string(); }

    std::filesystem::path top;
    std::string root;
    std::string product;
    std::vector<std::string> presets; // Plain/One, Plain/Two, Back\slash/One, Back\slash/Two
    std::unique_ptr<Norvak::JuceNorvakLib::PresetBrowserController> browser;
};

} // namespace kelm::fuzzing
