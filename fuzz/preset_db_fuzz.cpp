// The preset database ("db.db3") of a small presets folder: the input's first byte
// is a choice byte, the rest the database file. Rows may name any file: one
// outside the presets folder (a preset archive stored under another name, a FIFO)
// is never read or written, whichever row is selected or loaded, and no load
// blocks, inside the folder or outside. Rows written for the folders
// "/srv/fuzz-db1/top" (the presets folder) and "/srv/fuzz-db1/outside" (a folder
// beside it) are moved to this run's folders, where the files they name outside
// are made (a preset, or a FIFO for "pipe"), and a FIFO for a missing "pipe" inside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "Preset/IPresetManager.h"
#include "Preset/PresetLoader.h"
#include "PresetBrowser/Database.h"
#include "fuzz/preset_folder.h"

using namespace Norvak::JuceNorvakLib;
using kelm::fuzzing::require;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    kelm::fuzzing::PresetFolder folder("preset-db");
    const std::string outside = (folder.top / "outside").string();
    fs::create_directories(outside);
    const std::string database = folder.root + "/db.db3";
    require(kelm::fuzzing::writeFile(database, data + 1, size - 1), "the input cannot be written");
    std::map<std::string, kelm::fuzzing::Bytes> outsideFiles; // path -> bytes
    {
        Database db(database, {"libsqlite3.so.0"});
        db.execute("UPDATE Preset_Id SET file_path = replace(replace(file_path, '/srv/fuzz-db1/top', ?), "
                   "'/srv/fuzz-db1/outside', ?)",
            {folder.root, outside});
        std::vector<std::string> paths;
        db.forEachRow("SELECT file_path FROM Preset_Id", {}, [&](int count, char** v, char**) {
            if (count > 0 && v[0] != nullptr)
                paths.emplace_back(v[0]);
        });
        for (const std::string& path : paths) {
            const bool inside = path.rfind(folder.root + "/", 0) == 0 && fs::path(path).filename() == "pipe";
            if ((!inside && path.rfind(outside + "/", 0) != 0) || path.find("/..") != std::string::npos ||
                fs::exists(path))
                continue;
            std::error_code ignored;
            fs::create_directories(fs::path(path).parent_path(), ignored);
            if (fs::path(path).filename() == "pipe")
                ::mkfifo(path.c_str(), 0600);
            else
                fs::copy_file(folder.presets[0], path, ignored);
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(outside))
        if (entry.is_regular_file())
            outsideFiles[entry.path().string()] = kelm::fuzzing::readFile(entry.path().string());

    static IPresetManager manager;
    PresetBrowserController& browser = folder.Browser();
    browser.filterPresetList("", false, 2, 1, false, 0, false);
    const size_t rows = browser.GetResultRows().size();
    for (size_t i = 0; i < rows && i < 64; ++i) {
        browser.SelectResultRow(static_cast<int>(i));
        const std::string selected = browser.GetSelectedPath();
        if (selected.empty())
            continue;
        // What a click on the row does with the selected file, within a bound: a load
        // that blocks is let go by a writer opening the FIFO.
        auto load = std::async(std::launch::async, [&] { return manager.GetPresetLoader().LoadPreset(0, selected, 0); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ::close(::open(selected.c_str(), O_WRONLY | O_NONBLOCK));
            load.wait();
            require(false, "the load of a row blocks");
        }
        manager.GetPresetLoader().Reset();
    }
    for (const auto& [path, bytes] : outsideFiles)
        require(kelm::fuzzing::readFile(path) == bytes, "a file outside the presets folder was changed");
    return 0;
}
