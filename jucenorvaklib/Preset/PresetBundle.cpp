/*
 * Packs presets, their additional files and playlists into one zip, and unpacks such a zip again.
 * On the way out the entries are built in memory, the zip is saved to a string, and that string
 * goes to the file writer in one piece. On the way in, entries are parsed into local records,
 * PlanFile turns their files into a list of checked targets, and only then are files written and
 * the caller's lists filled. The plan and the map of taken targets point into the parsed records,
 * so those must stay in place until the writing is done.
 */
#include "Preset/PresetBundle.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Log.h"
#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetArchive.h"
#include "Preset/PresetFileWriter.h"
#include "Preset/PresetLog.h"
#include "ziptool/src/ZipFile.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = std::filesystem;

namespace {

// Only the space character counts, not tabs. For "Lead  " the last other character is at index 3,
// so erasing starts at 4; a text of nothing but spaces gives npos and is emptied.
void TrimTrailingSpaces(std::string& text)
{
    const std::size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
}

// One preset of a bundle with its additional files, as parsed.
struct ImportedPreset {
    PresetData preset;
    std::vector<FileToImport> files;
};

// An additional file that passed every check, and where it goes.
struct PlannedFile {
    fs::path target;
    // Borrowed from the file list of an ImportedPreset; it dangles if that list changes after
    // planning.
    const FileToImport* file;
    bool present; // the same bytes are already there
};

// Compares the text of the paths without touching the disk. With the root /s, /s/a/b gives a/b and
// passes, /t gives ../t and fails, and /s itself gives "." and fails. An empty result means there
// is no relative path, as between two drives.
bool LexicallyUnder(const fs::path& path, const fs::path& root)
{
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The deepest part of `path` that exists, resolved through links.
fs::path ResolveExisting(const fs::path& path, std::error_code& ec)
{
    return fs::weakly_canonical(path, ec);
}

// Where `file` goes below `sampleFolder`, or why it may not go anywhere.
bool PlanFile(const FileToImport& file, const fs::path& sampleFolder, const fs::path& resolvedFolder,
    std::map<fs::path, const FileToImport*>& taken, std::vector<PlannedFile>& plan, std::string& why)
{
    const fs::path given(file.path);
    // Normalising has to come before the check: below the folder, a/../b.wav folds to b.wav and
    // passes, while ../b.wav climbs out and is caught.
    const fs::path target = (given.is_absolute() ? given : sampleFolder / given).lexically_normal();
    if (!LexicallyUnder(target, sampleFolder)) {
        why = "lies outside the sample folder";
        return false;
    }
    std::error_code ec;
    // The second check follows links on disk, because a linked folder can lead elsewhere although
    // the text of the path looks right. Both sides are resolved, since the sample folder may
    // itself be reached through a link.
    const fs::path resolved = ResolveExisting(target, ec);
    if (ec || !LexicallyUnder(resolved, resolvedFolder)) {
        why = "leads outside the sample folder";
        return false;
    }
    // The first file to claim a target keeps it. A repeat with equal bytes succeeds without a
    // second plan entry, so a target is written at most once.
    const auto [other, fresh] = taken.emplace(target, &file);
    if (!fresh) {
        if (other->second->content != file.content) {
            why = "is carried twice with different contents";
            return false;
        }
        return true;
    }
    // The status is taken without following links, so a link standing at the target itself, even
    // one that leads nowhere, counts as present and is refused as not a plain file.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            why = "is already there and is not a plain file";
            return false;
        }
        std::ifstream in(target, std::ios::binary);
        std::string existing;
        try {
            existing = ReadFileToString(in);
        } catch (const std::exception&) {
            why = "is already there and cannot be read";
            return false;
        }
        if (existing != file.content) {
            why = "is already there with other contents, which are kept";
            return false;
        }
        plan.push_back({target, &file, true});
        return true;
    }
    plan.push_back({target, &file, false});
    return true;
}

} // namespace

// Export names presets pack/name, so their entries contain a slash and cannot collide with this
// one.
const std::string& PlaylistEntryName()
{
    static const std::string name = "PLAYLIST";
    return name;
}

// Takes the size by seeking to the end. A failed tellg gives -1, which must be caught before the
// size is used to allocate; an empty stream skips the loop and gives an empty string.
std::string ReadFileToString(std::istream& stream)
{
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (size < 0 || !stream)
        throw std::runtime_error("Failed to read file.");
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // The last chunk is cut to what is left, so 20000 bytes are read as 8192, 8192 and 3616,
        // and any shortfall in gcount is a real failure.
        const std::size_t chunk = std::min<std::size_t>(8192, text.size() - done);
        stream.read(text.data() + done, static_cast<std::streamsize>(chunk));
        if (static_cast<std::size_t>(stream.gcount()) != chunk)
            throw std::runtime_error("Failed to read file.");
        done += chunk;
    }
    return text;
}

// A file that cannot be used is left out and the others still go. When none remains the stream
// gets nothing, which Import recognises by the lack of bytes after the preset archive.
void AddFilesToStream(std::ostream& stream, const std::vector<FileToExport>& files)
{
    if (files.empty())
        return;
    std::vector<FileToImport> read;
    for (const auto& file : files) {
        std::error_code ec;
        if (!fs::exists(file.source, ec))
            NORVAK_PRESET_LOG_AT(CLog::eError, "AddFilesToStream", "Couldn't find file to export: ", file.source);
        if (!IsRegularFile(file.source)) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "AddFilesToStream", "Not a regular file, not exported: ", file.source);
            continue;
        }
        std::ifstream in(file.source, std::ios::binary);
        if (!in)
            continue;
        try {
            read.push_back({file.path, ReadFileToString(in)});
        } catch (const std::exception&) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "AddFilesToStream", "Failed to read file for export: ", file.source);
        }
    }
    if (!read.empty())
        SerializeFilesToImport(stream, read);
}

bool Export(const std::string& bundlePath, std::vector<PresetData>& presets, const SPlaylists& playlists,
    const FilesForPreset& filesForPreset)
{
    std::error_code ec;
    if (fs::exists(bundlePath, ec))
        CLog::Log("preset", CLog::eInfo, "This file is already existing, the export replaces it: ", bundlePath);

    zip::ZipFile container;
    try {
        for (auto& preset : presets) {
            // Taken before the conversion below, which replaces the whole id by that of the first
            // child; the entry keeps the outer pack and name.
            const std::string entryName = preset.id.pack + "/" + preset.id.name;
            if (preset.id.instrumentId == static_cast<int32_t>(kVelmoraInstrument) && preset.id.mode == 0)
                preset.ConvertVelmoraSlotToPluginSingle(1);
            std::vector<FileToExport> files;
            // The callback may change the preset, so it has to run before the preset is
            // serialized.
            if (filesForPreset)
                filesForPreset(preset, files);
            if (container.GetFiles().count(entryName) != 0)
                continue;
            std::stringstream entry;
            SerializePresetData(entry, preset);
            AddFilesToStream(entry, files);
            if (!container.AddFile(entryName, entry))
                return false;
        }
        if (!playlists.playlists.empty()) {
            std::stringstream entry;
            SerializePlaylists(entry, playlists);
            if (!container.AddFile(PlaylistEntryName(), entry))
                return false;
        }
        // The target is first touched after every entry has been added, so the failures above
        // leave an old bundle as it was.
        std::ostringstream bytes;
        container.Save(bytes);
        std::string why;
        if (!ReplaceFileContents(bundlePath, bytes.str(), {}, &why)) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "Export", "Could not write the bundle ", bundlePath, ": ", why);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "Export", "Could not export to ", bundlePath, ": ", e.what());
        return false;
    }
}

bool Import(const std::string& bundlePath, std::vector<PresetData>& presets, SPlaylists& playlists,
    const InstallFiles& installFiles, const std::string& sampleFolder)
{
    std::error_code ec;
    if (!fs::is_regular_file(bundlePath, ec)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "Import", "can only import regular files : ", bundlePath);
        return false;
    }
    zip::ZipFile container;
    {
        std::ifstream in(bundlePath, std::ios::binary);
        container.Load(in);
    }

    // Everything is read before anything is written.
    std::vector<ImportedPreset> imported;
    SPlaylists readPlaylists;
    bool hasPlaylists = false;
    for (const auto& [name, bytes] : container.GetFiles()) {
        if (name == PlaylistEntryName()) {
            std::istringstream in(bytes);
            DeserializePlaylists(readPlaylists, in);
            hasPlaylists = true;
            continue;
        }
        ImportedPreset entry;
        const std::size_t consumed = DeserializePresetDataFromBytes(entry.preset, bytes);
        TrimTrailingSpaces(entry.preset.id.pack);
        TrimTrailingSpaces(entry.preset.id.name);
        // The consumed count stops before the closing line feed, so a preset without files leaves
        // exactly one byte. Two or more mean that a file list follows; it is parsed from that line
        // feed on.
        if (bytes.size() - consumed >= 2) {
            try {
                DeserializeFilesToImport(entry.files, std::string_view(bytes).substr(consumed));
            } catch (const std::exception& e) {
                NORVAK_PRESET_LOG_AT(CLog::eError, "Import",
                    "Failed to read additional files in imported archive. With error : ", e.what());
                throw std::runtime_error(
                    std::string("Failed to read additional files in imported archive. With error : ") + e.what());
            }
        }
        imported.push_back(std::move(entry));
    }

    // Runs before planning because the callback may alter the file lists, and the plan keeps
    // pointers into them.
    for (auto& entry : imported)
        if (installFiles)
            installFiles(entry.preset, entry.files);

    const fs::path folder = fs::path(sampleFolder).lexically_normal();
    const fs::path resolvedFolder = sampleFolder.empty() ? fs::path() : ResolveExisting(folder, ec);
    std::vector<PlannedFile> plan;
    std::map<fs::path, const FileToImport*> taken;
    for (const auto& entry : imported) {
        for (const auto& file : entry.files) {
            // A bare name such as kick.wav is skipped with a log entry, while user/kick.wav goes
            // on to the checks. Unlike a refusal, this does not stop the import.
            if (fs::path(file.path).parent_path().empty()) {
                NORVAK_PRESET_LOG_AT(CLog::eError, "Import", "Additional file: ", file.path,
                    " has an empty parent directory");
                continue;
            }
            // This text stands when the sample folder is empty, as PlanFile is then not called;
            // otherwise PlanFile replaces it when it refuses.
            std::string why = "has no sample folder to go to";
            if (sampleFolder.empty() || !PlanFile(file, folder, resolvedFolder, taken, plan, why)) {
                NORVAK_PRESET_LOG_AT(CLog::eError, "Import", "Refused bundle ", bundlePath, ": additional file ",
                    file.path, " ", why);
                return false;
            }
        }
    }

    // All refusals lie behind this point. A file that fails to be written is logged and the import
    // carries on.
    for (const auto& planned : plan) {
        if (planned.present)
            continue;
        std::string why;
        if (!ReplaceFileContents(planned.target.string(), planned.file->content, {}, &why))
            NORVAK_PRESET_LOG_AT(CLog::eError, "Import", "Couldn't import additional file: ", planned.target.string(),
                " (", why, ")");
    }
    // The caller's presets and playlists are changed last, so an earlier throw or refusal leaves
    // them alone. Playlists are replaced, not merged, even when the bundle's list is empty.
    for (auto& entry : imported)
        presets.push_back(std::move(entry.preset));
    if (hasPlaylists)
        playlists = std::move(readPlaylists);
    return true;
}

} // namespace JuceNorvakLib
} // namespace Norvak
