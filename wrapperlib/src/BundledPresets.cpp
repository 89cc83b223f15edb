/*
 * Walks the tree of presets that came with the bundle and mirrors it into the presets folder,
 * keeping each file's relative place. Both copies of a file are read whole and compared byte for
 * byte, so a repeated run writes nothing when the contents agree. A file that fails is logged and
 * skipped, while an error in the walk itself ends the loop and leaves the files already written in
 * the count.
 */
#include "BundledPresets.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Log.h"
#include "Preset/PresetFileWriter.h"

namespace Norvak {
namespace WrapperLib {

namespace {

// The bytes of `path`; false when it cannot be read.
bool ReadAll(const std::filesystem::path& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int InstallBundledPresets(const std::string& bundled, const std::string& presetsFolder)
{
    namespace fs = std::filesystem;
    // Drops a trailing separator, so "x/Presets/" and "x/Presets" both give "x/Presets" as the
    // base of the relative paths.
    const fs::path root = fs::path(bundled).lexically_normal();
    const fs::path from = root.has_filename() ? root : root.parent_path();
    int written = 0;
    std::error_code ec;
    // A missing source folder sets ec here instead of throwing; the loop then never starts and the
    // result is 0.
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& source = it->path();
        std::error_code typeError;
        if (source.filename().string().rfind('.', 0) == 0) {
            // Without this the next increment would descend into the hidden folder and install its
            // visible files.
            if (it->is_directory(typeError))
                it.disable_recursion_pending();
            continue;
        }
        // The link test is needed because is_regular_file follows links and would accept a link to
        // a file.
        if (it->is_symlink(typeError) || !it->is_regular_file(typeError))
            continue;
        const fs::path target = fs::path(presetsFolder) / source.lexically_relative(from);
        std::string bytes, installed;
        if (!ReadAll(source, bytes)) {
            CLog::Log("preset", CLog::eError, "A bundled preset could not be read: ", source.string());
            continue;
        }
        // An unreadable or missing target makes ReadAll false and so goes on to the write.
        if (ReadAll(target, installed) && installed == bytes)
            continue;
        std::string why;
        if (JuceNorvakLib::ReplaceFileContents(target.string(), bytes, {}, &why)) {
            ++written;
        } else {
            CLog::Log("preset", CLog::eError, "A bundled preset could not be installed: ", target.string(), " (", why,
                ")");
        }
    }
    if (written > 0)
        CLog::Log("preset", CLog::eInfo, "Installed ", written, " bundled preset files in ", presetsFolder);
    return written;
}

} // namespace WrapperLib
} // namespace Norvak
