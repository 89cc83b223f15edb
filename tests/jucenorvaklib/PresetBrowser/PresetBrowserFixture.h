// A presets tree of generated presets with its database, playlist file and a
// controller factory, for the browser controller's tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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
        std::vector<std::string> candidates = {"libsqlite3.so.0"}, JuceNorvakLib::PresetBrowserOptions options = {})
    {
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

// Runs `sql` on the database file in a process of its own (the sqlite3 program), as
// another instance of the plug-in would: its exit status, or -1.
inline int RunSqlInAnotherProcess(const std::string& databaseFile, const std::string& sql)
{
    std::vector<std::string> args{"sqlite3", "-bail", "-cmd", ".timeout 5000", databaseFile, sql};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline std::string Single(JuceNorvakLib::Database& db, const std::string& sql,
    const JuceNorvakLib::SqlParams& params = {})
{
    std::string value;
    db.execute(sql, params, JuceNorvakLib::SingleValueCallback, &value);
    return value;
}

} // namespace Norvak::test
