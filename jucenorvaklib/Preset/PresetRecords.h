// The small records the preset storage writes besides whole presets: the user's
// playlists as an export bundle carries them, the additional files (user samples)
// that travel after a preset in a bundle, and the favourite flag of a factory preset
// kept in a side file. Each is one text archive with the same tokens and header as a
// preset archive. Plain values; they own what they hold.
//
// Readers fill a fresh record and assign it only when the whole archive read, so a
// failure (PresetArchiveError, or std::range_error("bad conversion") for a path that
// is not UTF-8) leaves the target as it was. Writers throw the same errors.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Norvak {
namespace JuceNorvakLib {

struct SPresetInfo {
    int32_t idx = 0; // position within its playlist
    std::string path; // the preset's file path
    bool operator==(const SPresetInfo&) const = default;
};

struct SPlaylistInfo {
    int32_t idx = 0; // position among the playlists
    std::string name;
    std::vector<SPresetInfo> presets;
    bool operator==(const SPlaylistInfo&) const = default;
};

struct SPlaylists {
    std::vector<SPlaylistInfo> playlists;
    bool operator==(const SPlaylists&) const = default;
};

// One additional file: where it belongs (UTF-8, '/' between components) and its bytes.
struct FileToImport {
    std::string path;
    std::string content;
    bool operator==(const FileToImport&) const = default;
};

// What the user changed on a factory preset.
struct PresetDataFactoryModified {
    bool favorite = false;
};

void SerializePlaylists(std::ostream& stream, const SPlaylists& playlists);
void DeserializePlaylists(SPlaylists& playlists, std::istream& stream);

// The list archive of additional files. Every '\' of a path is written as '/'.
void SerializeFilesToImport(std::ostream& stream, const std::vector<FileToImport>& files);
void DeserializeFilesToImport(std::vector<FileToImport>& files, std::string_view bytes);

void SerializeFactoryModified(std::ostream& stream, const PresetDataFactoryModified& record);
void DeserializeFactoryModified(PresetDataFactoryModified& record, std::istream& stream);

} // namespace JuceNorvakLib
} // namespace Norvak
