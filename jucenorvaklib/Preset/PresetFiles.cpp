// Preset files: paths in the presets tree, whole and identity-only reads, checked
// writes, the repair of a file's stored name and pack, and factory side files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Log.h"
#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/InstrumentVariationTable.h"
#include "Preset/PresetArchive.h"
#include "Preset/PresetData.h"
#include "Preset/PresetFileWriter.h"
#include "Preset/PresetLog.h"
#include "Preset/PresetRecords.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = std::filesystem;

namespace {

// ReadPresetIdFromFile recognises this message by its address, not its text, so ReadRegularFile
// must hand out this very pointer. Callers append the path after the final colon and space.
constexpr const char* kTooLarge = "The file is larger than a preset can be (16 MiB): ";
constexpr const char* kGrewTooLarge = "The file grew past what a preset can be (16 MiB) while it was read: ";

// Reads the bytes of a regular file; answers null, or why nothing was read.
// Anything but a regular file is refused: opening a FIFO or a device could block
// the thread for ever, so the open does not wait and the kind is asked of what
// was opened. A file larger than a preset archive can be is refused by its size
// before any of it is read, and so is one that grows past it while it is read.
const char* ReadRegularFile(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "File not found: ";
    struct stat status {};
    const char* error = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? nullptr : "Not a regular file: ";
    // A file of exactly the limit is accepted here and in the loop below; one byte more is
    // refused.
    if (!error && static_cast<std::uintmax_t>(status.st_size) > kMaxPresetArchiveBytes)
        error = kTooLarge;
    bytes.clear();
    char buffer[1 << 14];
    while (!error) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no error; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = "The file cannot be read: ";
        // Zero is the end of the file and leaves error null; a negative count has just set it.
        // Both leave the loop.
        if (n <= 0)
            break;
        // Tested before appending, so the buffer does not exceed the limit even if the file keeps
        // growing after fstat.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxPresetArchiveBytes)
            error = kGrewTooLarge;
        else
            bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Bytes gathered before a failure are dropped, so a caller gets either the whole file or
    // nothing.
    if (error)
        bytes.clear();
    return error;
}

// The path between double quotes, with '"' and '&' escaped by a leading '&'.
std::string Quoted(const std::string& path)
{
    std::string text = "\"";
    for (char c : path) {
        // For example, a"b&c comes out as "a&"b&&c".
        if (c == '"' || c == '&')
            text += '&';
        text += c;
    }
    return text + "\"";
}

void AppendComponent(std::string& path, const std::string& component)
{
    if (component.empty())
        return;
    // A root "presets:" followed by "User" gives "presets:User", while "presets" gives
    // "presets/User".
    if (!path.empty() && path.back() != ':' && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += component;
}

// True when `path` names something strictly below `root` once "." and ".." are
// resolved in both (no file-system access).
bool LiesUnder(const std::string& path, const std::string& root)
{
    // With root "/p", the path "/p/User/../../x" normalises to "/x", whose relative form "../x"
    // starts with ".." and is refused. The relative form is empty when one path is absolute and
    // the other is not, which is refused too.
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The values of `read` and `wanted` agree within 1e-5; the first pair that does not
// is logged.
bool SameValues(const std::map<std::string, float>& read, const std::map<std::string, float>& wanted)
{
    if (read.size() != wanted.size())
        return false;
    // Both maps are sorted by name and have equal sizes, so walking them in step pairs equal
    // names, and testing one iterator for the end is enough.
    for (auto r = read.begin(), w = wanted.begin(); r != read.end(); ++r, ++w) {
        // The comparison is negated so that NaN counts as a difference. A preset holding a NaN or
        // infinite value therefore fails the read-back, and its file is not replaced.
        if (r->first != w->first || !(std::fabs(r->second - w->second) < 1e-5f)) {
            CLog::Log("preset", CLog::eInfo, "Preset are different ", r->first, " : ", r->second, " =/= ", w->first,
                " : ", w->second);
            return false;
        }
    }
    return true;
}

bool SamePreset(const PresetData& read, const PresetData& wanted)
{
    return read.id == wanted.id && SameValues(read.values, wanted.values) && read.dataValues == wanted.dataValues &&
        read.children == wanted.children && read.groups == wanted.groups;
}

// Replaces the file at `path` with `preset` once the fresh file reads back equal.
bool ReplacePresetFile(const std::string& path, const PresetData& preset)
{
    // The archive is built in memory first, so a serialisation error ends the save before any file
    // is created.
    std::string bytes;
    try {
        std::ostringstream out;
        SerializePresetData(out, preset);
        bytes = out.str();
    } catch (const std::exception& e) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::WritePresetFile", "Failed to write data to ", Quoted(path),
            " with error : ", e.what());
        return false;
    }
    CLog::Log("preset", CLog::eNotice, "save preset to file : ", path);

    bool checked = false;
    const auto check = [&](const std::string& fresh) {
        checked = true;
        // ReplaceFileContents does not catch what its check throws. An exception escaping from
        // here would skip its removal of the fresh file, so it becomes a plain false.
        try {
            std::ifstream in(fresh, std::ios::binary);
            if (!in)
                NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::WritePresetFile",
                    "could not reopen preset after save for error checking: ", path);
            PresetData readBack;
            DeserializePresetData(readBack, in);
            if (SamePreset(readBack, preset))
                return true;
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::WritePresetFile", "error while writing preset ",
                preset.id.ToString());
        } catch (const std::exception& e) {
            NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::WritePresetFile", "Failed to check for errors in file ",
                Quoted(path), " with error : ", e.what());
        }
        return false;
    };
    std::string why;
    if (ReplaceFileContents(path, bytes, check, &why))
        return true;
    if (!checked)
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::WritePresetFile", "Failed to write data to ", Quoted(path),
            " with error : ", why);
    return false;
}

// The last four components of a preset file's path and the folder four levels above
// it; false when the path is too short to have them.
bool SplitTreePath(const std::string& presetPath, fs::path& treeRoot, fs::path& tail)
{
    fs::path p(presetPath);
    std::vector<fs::path> parts;
    // Takes name, pack, kind and instrument off the end in that order. For
    // "/p/Inst/Factory/Pack/Name" the root becomes "/p" and the tail "Inst/Factory/Pack/Name". A
    // path ending in a separator has an empty file name and is refused.
    for (int i = 0; i < 4; ++i) {
        if (p.filename().empty())
            return false;
        parts.push_back(p.filename());
        p = p.parent_path();
    }
    // A relative path of just four components leaves nothing above them, so there is no folder to
    // serve as the root.
    if (p.empty())
        return false;
    treeRoot = p;
    tail.clear();
    // The components were collected last first, so they are joined in reverse.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        tail /= *it;
    return true;
}

} // namespace

std::string PresetDataId::GetFilePath(const std::string& root) const
{
    std::string path = root;
    AppendComponent(path, factory ? "Factory" : "User");
    AppendComponent(path, pack);
    AppendComponent(path, name);
    return path;
}

bool PresetData::SaveToFile(const PresetData& preset, const std::string& root)
{
    // AppendComponent skips empty components, so an empty pack would put the file one level too
    // high, at root/User/name, where the pack folders belong. This has to be ruled out before the
    // path is built.
    if (preset.id.name.empty() || preset.id.pack.empty()) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::SaveToFile",
            "can not save a preset that has no pack nor preset name : ", preset.id.ToString());
        return false;
    }
    const std::string path = preset.id.GetFilePath(root);
    if (!IsUsablePresetFileName(preset.id.name) || !IsUsablePresetFileName(preset.id.pack) ||
        !LiesUnder(path, root)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::SaveToFile",
            "can not save a preset whose name or pack is not a plain file name : ", preset.id.ToString());
        return false;
    }
    return WritePresetFile(path, preset);
}

bool PresetData::WritePresetFile(const std::string& path, const PresetData& preset)
{
    std::error_code ec;
    // The answer affects just the log line. With the error code overload, a lookup that fails
    // counts as "not there" instead of throwing.
    if (fs::exists(path, ec))
        CLog::Log("preset", CLog::eInfo, "Writing preset to a file that already exists.");
    return ReplacePresetFile(path, preset);
}

bool PresetData::ReadPresetFile(const std::string& path, PresetData& preset, bool checkAgainstFileSystem,
    bool keepFactoryInstrumentIds)
{
    std::string bytes;
    if (const char* error = ReadRegularFile(path, bytes)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ReadPresetFile", "Could not read preset. ", error, path);
        return false;
    }
    std::istringstream in(bytes);
    try {
        // Everything below works on this local copy; an exception from any step leaves the
        // caller's preset untouched.
        PresetData loaded;
        DeserializePresetData(loaded, in);
        // This may rewrite the file, and it comes before the other adjustments. It stores the
        // preset as read from disk with the new name and pack, so the favourite, variation and
        // legacy changes made below stay in memory.
        if (checkAgainstFileSystem)
            CheckPresetDataAgainstFileSystem(path, loaded.id);
        // The result is ignored on purpose of the flow: without a readable side file the favourite
        // flag from the preset itself stands.
        if (loaded.id.factory)
            ReadFactoryModifiedFile(path, loaded.id);
        // -1 is the default and means that no variation is known yet; a stored one is kept. This
        // runs before the legacy mapping, so the variation table is searched with the instrument
        // id as it was stored.
        if (loaded.id.instrumentVariation == -1)
            UpdateInstrumentVariation(loaded);
        // Without force, a factory preset keeps its legacy instrument id. The children are mapped
        // with force whatever the caller asked for.
        loaded.id.UpdateLegacyFields(!keepFactoryInstrumentIds);
        for (auto& child : loaded.children)
            child.UpdateLegacyFields(true);
        CLog::Log("preset", CLog::eInfo, "+ preset ", loaded.id.name, " in bank ", loaded.id.pack, " from file ",
            path);
        preset = std::move(loaded);
        return true;
    } catch (const std::exception& e) {
        const fs::path p(path);
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ReadPresetFile", "Invalid preset : could not read data ",
            p.parent_path().filename().string(), " ", p.filename().string(), " (", e.what(), ")");
        return false;
    }
}

bool PresetData::ReadPresetIdFromFile(const std::string& path, PresetDataId& id)
{
    try {
        std::string bytes;
        if (const char* error = ReadRegularFile(path, bytes)) {
            // A file that is not there or not a file is no preset, and says nothing;
            // one that is far too large to be one is said once, where it is met.
            if (error == kTooLarge)
                NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ReadPresetIdFromFile", "Could not read preset. ", error,
                    path);
            return false;
        }
        std::istringstream in(bytes);
        PresetDataId loaded;
        // The file has been read whole, but just the identity at its head is parsed, so damage
        // further on goes unnoticed unless the next step has to load the full preset.
        ReadPresetIdFromArchive(in, loaded);
        // Listing a preset can thus write to disk: when name or pack differ from the file's place,
        // the whole archive is loaded and stored again. If that load throws, the identity is
        // reported as unreadable.
        CheckPresetDataAgainstFileSystem(path, loaded);
        if (loaded.factory)
            ReadFactoryModifiedFile(path, loaded);
        // Not forced, so a factory preset keeps its legacy instrument id here, as it does in
        // ReadPresetFile with keepFactoryInstrumentIds set. The variation is not derived, since
        // the values it depends on are not loaded.
        loaded.UpdateLegacyFields(false);
        id = std::move(loaded);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void PresetData::CheckPresetDataAgainstFileSystem(const std::string& path, PresetDataId& id)
{
    const fs::path p(path);
    const std::string fileName = p.filename().string();
    const std::string folderName = p.parent_path().filename().string();
    // The usual case: the names agree and the file is not opened again.
    if (id.name == fileName && id.pack == folderName)
        return;

    if (!IsRegularFile(path))
        throw std::runtime_error("not a regular file: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // The caller may hold no more than an identity, while the rewrite needs the values and
    // children as well, so the complete preset is loaded from the file. Apart from name and pack,
    // the caller's id has no influence on what is stored.
    PresetData preset;
    DeserializePresetData(preset, in);
    in.close();
    preset.id.name = fileName;
    preset.id.pack = folderName;
    if (!ReplacePresetFile(path, preset))
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::CheckPresetDataAgainstFileSystem",
            "could not store the corrected name and pack, the file keeps its old ones: ", path);
    id.name = fileName;
    id.pack = folderName;
}

std::string PresetData::GetFactoryModifiedFilePath(const std::string& presetPath)
{
    fs::path root, tail;
    if (!SplitTreePath(presetPath, root, tail))
        return {};
    // "/p/Inst/Factory/Pack/Name" gives "/p/FactoryEdit/Inst/Factory/Pack/Name.info". The suffix
    // is appended as text, so a name with a dot such as "Lead.v2" keeps all of it and becomes
    // "Lead.v2.info".
    return ((root / "FactoryEdit" / tail).string()) + ".info";
}

bool PresetData::ReadFactoryModifiedFile(const std::string& presetPath, PresetDataId& id)
{
    const std::string sidePath = GetFactoryModifiedFilePath(presetPath);
    // A preset without a side file is an ordinary case, so this answers false without logging.
    if (sidePath.empty() || !IsRegularFile(sidePath))
        return false;
    std::ifstream in(sidePath, std::ios::binary);
    if (!in)
        return false;
    try {
        PresetDataFactoryModified record;
        DeserializeFactoryModified(record, in);
        // Assigned after the record has parsed, so a damaged side file leaves the flag as it was.
        // No other field of the identity is touched.
        id.favorite = record.favorite;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PresetData::WriteFactoryModifiedFile(const std::string& presetPath, const PresetDataId& id)
{
    const std::string sidePath = GetFactoryModifiedFilePath(presetPath);
    if (sidePath.empty())
        return false;
    try {
        std::ostringstream out;
        // The favourite flag is all that the side file holds; the factory preset's own file is not
        // written.
        SerializeFactoryModified(out, PresetDataFactoryModified{id.favorite});
        const auto check = [&](const std::string& fresh) {
            std::ifstream in(fresh, std::ios::binary);
            // Starts with the opposite flag, so a read that leaves the field unset cannot pass the
            // comparison.
            PresetDataFactoryModified readBack{!id.favorite};
            DeserializeFactoryModified(readBack, in);
            return readBack.favorite == id.favorite;
        };
        // Wraps the check so that a malformed read-back turns into false, and ReplaceFileContents
        // still gets to remove the fresh file.
        return ReplaceFileContents(sidePath, out.str(), [&](const std::string& fresh) {
            try {
                return check(fresh);
            } catch (const std::exception&) {
                return false;
            }
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool PresetData::UpdateInstrumentVariation(PresetData& preset)
{
    PresetDataId& id = preset.id;
    // Set before the lookups, so the early return leaves 0 rather than -1. An instrument without a
    // table entry also ends with 0, but the result is then true.
    id.instrumentVariation = 0;
    if (const InstrumentVariation* entry = FindInstrumentVariation(id.instrumentId)) {
        const auto value = preset.values.find(entry->parameterName);
        if (value == preset.values.end())
            return false;
        const auto n = static_cast<int32_t>(entry->names.size());
        if (n > 0) {
            // Splits the range 0 to 1 into n equal steps: with 4 names, 0.6 gives 2.4 and so
            // variation 2, while 1.0 gives 4.0, which is held at 3.
            const float scaled = static_cast<float>(n) * value->second;
            // NaN and values beyond the range end up at the nearest variation.
            int32_t k = 0;
            // The bounds are tested while the number is still a float, because converting an
            // out-of-range float to an integer is undefined. NaN fails both comparisons and leaves
            // k at 0.
            if (scaled >= static_cast<float>(n))
                k = n - 1;
            else if (scaled > 0.0f)
                k = static_cast<int32_t>(scaled);
            id.instrumentVariation = std::clamp(k, 0, n - 1);
        }
    }
    // Not reached when the parameter's value is missing, so the mode then keeps what it had.
    // Otherwise variation 0 gives mode 0 and any other gives mode 1.
    if (id.instrumentId == 7)
        id.mode = id.instrumentVariation != 0 ? 1 : 0;
    return true;
}

} // namespace JuceNorvakLib
} // namespace Norvak
