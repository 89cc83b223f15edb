// Export bundles: a zip file carrying presets, the additional files each preset needs
// (user samples) and optionally the user's playlists, from one installation to
// another. Entry "pack/name" holds a preset archive, followed by an archive listing
// its additional files when it has any; entry "PLAYLIST" holds the playlists.
//
// Export writes the bundle beside its target and renames it over it, so an old
// bundle survives a failed export. Import reads and checks the whole bundle before it
// writes anything: additional files must land inside the user sample folder (no
// "..", no absolute path elsewhere, no link leading out), and an existing file there
// with other content is kept and the bundle refused. A refused import changes
// nothing: not the preset list, not the playlists, no file.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "Preset/PresetData.h"
#include "Preset/PresetRecords.h"

namespace Norvak {
namespace JuceNorvakLib {

// One file to carry: read from `source`, travelling (and written back) as `path`.
struct FileToExport {
    std::string source;
    std::string path;
};

using FilesForPreset = std::function<void(PresetData&, std::vector<FileToExport>&)>;
using InstallFiles = std::function<void(PresetData&, std::vector<FileToImport>&)>;

// "PLAYLIST"
const std::string& PlaylistEntryName();

// Writes the presets (converting a single of the multi-instrument product in place
// into this plug-in's single) and the playlists into a bundle at `bundlePath`. The
// first preset of a pack and name wins. False, logged, when nothing was written.
bool Export(const std::string& bundlePath, std::vector<PresetData>& presets, const SPlaylists& playlists,
    const FilesForPreset& filesForPreset);

// Appends the bundle's presets (in entry-name order, trailing spaces of pack and name
// removed) to `presets`, fills `playlists` when the bundle has some, and writes the
// additional files below `sampleFolder` (relative paths are taken from there).
// False, logged, for a path that is not a regular file and for a bundle whose files
// are refused; a malformed zip or entry throws. Either way nothing has changed.
bool Import(const std::string& bundlePath, std::vector<PresetData>& presets, SPlaylists& playlists,
    const InstallFiles& installFiles, const std::string& sampleFolder);

// The archive listing the files that could be read; nothing when none could.
void AddFilesToStream(std::ostream& stream, const std::vector<FileToExport>& files);

// The whole content of a seekable stream. Throws std::runtime_error("Failed to read
// file.") when it delivers less than its size.
std::string ReadFileToString(std::istream& stream);

} // namespace JuceNorvakLib
} // namespace Norvak
