// The playlist file ("plugin.playlist.xml") beside a small presets folder: the
// browser reads the input as its file when it indexes the folder. A file that does
// not read leaves the playlists as the database has them; one that reads gives
// entries that name files of the folder or nothing. What the browser then writes
// reads back as the same playlists, items in a pack folder whose name holds a
// backslash included.
#include <fstream>

#include "fuzz/preset_folder.h"

using namespace Norvak::JuceNorvakLib;
using kelm::fuzzing::require;

namespace {

std::vector<std::pair<int32_t, std::vector<std::string>>> Playlists(PresetBrowserController& browser)
{
    std::vector<std::pair<int32_t, std::vector<std::string>>> out;
    for (const auto& [name, index] : browser.GetPlaylists()) {
        std::vector<std::string> paths;
        for (const SPresetInfo& entry : browser.GetPlaylistEntries(index))
            paths.push_back(entry.path);
        out.emplace_back(index, paths);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::pair<int32_t, std::vector<std::string>>> written;
    {
        kelm::fuzzing::PresetFolder folder("playlists");
        require(kelm::fuzzing::writeFile(folder.PlaylistFile(), data, size), "the input cannot be written");
        PresetBrowserController& browser = folder.Browser();
        // Every preset of the folder on a playlist of its own, then written.
        browser.SetPlaylist("Fuzz", 5);
        for (size_t i = 0; i < folder.presets.size(); ++i)
            browser.SetPlaylistEntry(folder.presets[i], 5, static_cast<int32_t>(i));
        require(browser.SavePlaylistFile(), "the playlist file cannot be written");
        written = Playlists(browser);
        // A second browser over the same folder reads the file back.
        folder.browser.reset();
        const auto read = Playlists(folder.Browser());
        require(read == written, "the playlists written do not read back as they were");
    }
    return 0;
}
