/*
 * Chooses and loads a starting preset through a chain of fallbacks. LoadInitialPreset asks
 * FindInitialPresetPath for the current product folder, then for the earlier one, and hands the
 * path to LoadPresetFile; failing that, it takes the first entry of ListFactoryPresets in the
 * bundled folder. FindInitialPresetPath first refreshes the shared list, so a mere lookup may
 * write to disk. Paths read from a list must pass StaysInsidePresetsFolder and are rebuilt with
 * '/' before being returned. No state is kept between calls: lists and folders are read again each
 * time.
 */
#include "InitialPreset.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Log.h"
#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetFolders.h"
#include "XMLReader.h"
#include "platform/Platform.h"
#include "xml_tools.h"

namespace Norvak {
namespace WrapperLib {

namespace {

namespace stdfs = std::filesystem;

// Replaces `target` by a copy of `source` without ever leaving a partial file under
// the target's name: the copy is written beside the target and renamed over it.
bool ReplaceWithCopy(const std::string& source, const std::string& target)
{
    // Opened before the atomic write begins, so an unreadable source returns false with the target
    // untouched.
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    // The list is read by every instrument of the maker.
    return WriteFileAtomically(
        target, [&in](std::ostream& out) {
            out << in.rdbuf();
            return !in.bad();
        },
        0644);
}

int ListVersion(const XMLReader& list)
{
    // stoi keeps only the leading integer, so "2.9" counts as 2. Text without a number throws,
    // which ends UpdateSharedList; its caller catches that.
    return std::stoi(xml_tools::GetRequiredAttributeString(list.root, "version"));
}

void UpdateSharedList(const std::string& presetsFolder, const std::string& listFileName)
{
    const std::string productCopy = presetsFolder + "/" + kEarlierProductPresetFolder + "/" + listFileName;
    const std::string shared = presetsFolder + "/" + listFileName;
    const XMLReader product(productCopy);
    const XMLReader current(shared);
    std::error_code ec;
    // A missing shared list is copied without comparing versions. An existing one is replaced only
    // when both lists are valid and the product's version is strictly greater: 3 replaces 2, but 2
    // does not replace 2.
    if (!stdfs::exists(shared, ec)) {
        ReplaceWithCopy(productCopy, shared);
    } else if (product.valid && current.valid && ListVersion(product) > ListVersion(current)) {
        ReplaceWithCopy(productCopy, shared);
    }
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    // The added '/' flushes the last part. Empty parts are dropped, so "A//B\C" gives A, B, C. A
    // leading separator is lost too, which is why absolute paths must be refused on the original
    // text.
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// A featured path names a file below the presets folder: relative, without a drive
// and without ".." parts.
bool StaysInsidePresetsFolder(const std::string& path)
{
    // A ':' in second place is refused whatever follows, which covers both "C:\x" and "C:x".
    if (path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':'))
        return false;
    const auto parts = SplitPath(path);
    // Whole parts are compared: "a/../b" is refused although it would end up inside, while "a/..b"
    // is accepted.
    return !parts.empty() && std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p == ".."; });
}

std::string JoinParts(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const auto& p : parts)
        joined += (joined.empty() ? "" : "/") + p;
    return joined;
}

std::string FirstFactoryFile(const std::string& productName, const std::string& presetsFolder)
{
    const std::string relative = productName + "/Factory/Factory/";
    std::error_code ec;
    std::vector<std::string> names;
    // A missing or unreadable folder sets ec, so the loop does not run and the result is empty.
    for (stdfs::directory_iterator it(presetsFolder + "/" + relative, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (name.size() < 2 || name[0] != '.')
            names.push_back(name);
    }
    if (names.empty())
        return "";
    // Directory order is unspecified, so the smallest name is taken to give the same answer at
    // each start.
    return relative + *std::min_element(names.begin(), names.end());
}

// The files of the product's factory folder, relative to the presets folder, by name.
std::vector<std::string> FactoryFiles(const std::string& productName, const std::string& presetsFolder)
{
    const std::string factory = productName + "/Factory";
    std::vector<std::string> files;
    std::error_code ec;
    for (stdfs::directory_iterator packs(presetsFolder + "/" + factory, ec), end; !ec && packs != end; packs.increment(ec)) {
        std::error_code typeError;
        if (!packs->is_directory(typeError) || packs->path().filename().string().rfind('.', 0) == 0)
            continue;
        const std::string pack = factory + "/" + packs->path().filename().string();
        std::error_code fileError;
        // Each pack has its own error code, so an unreadable one does not stop the walk over the
        // others. The outer end iterator serves here as well, since a default-constructed iterator
        // marks the end of any directory.
        for (stdfs::directory_iterator it(packs->path(), fileError); !fileError && it != end; it.increment(fileError)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file(typeError) && name.rfind('.', 0) != 0)
                files.push_back(pack + "/" + name);
        }
    }
    // ListFactoryPresets searches this list with binary_search, which requires it sorted.
    // Comparing whole paths puts pack A's "z" before pack B's "a".
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The list affects only the order: the result holds each file found by FactoryFiles exactly once.
// With files a, b, c and a list naming c, x, c, the result is c, a, b. If reading the list throws,
// the entries already placed stay in front and the remaining files follow.
std::vector<std::string> ListFactoryPresets(const std::string& productName, const std::string& presetsFolder,
    const std::string& listFileName)
{
    std::vector<std::string> listed;
    const std::vector<std::string> files = FactoryFiles(productName, presetsFolder);
    const std::string list = presetsFolder + "/" + kEarlierProductPresetFolder + "/" + listFileName;
    try {
        const XMLReader featured(list);
        const std::string itemName = xml_tools::GetAttributeName(0);
        const std::string pathName = xml_tools::GetAttributeName(1);
        for (xml_tools::ChildIterator it(featured.valid ? featured.root : nullptr, itemName.c_str()), end; it != end;
             ++it) {
            const xml_tools::Attribute* attribute = it->first_attribute(pathName.c_str());
            const std::string path = attribute && StaysInsidePresetsFolder(attribute->value())
                ? JoinParts(SplitPath(attribute->value()))
                : std::string();
            // A refused or missing path has become an empty string, which matches no file and is
            // dropped here.
            if (std::binary_search(files.begin(), files.end(), path) &&
                std::find(listed.begin(), listed.end(), path) == listed.end())
                listed.push_back(path);
        }
    } catch (const std::exception& e) {
        CLog::Log("init", CLog::eError, "Featured presets list unreadable : ", e.what(), LogVar("list", list));
    }
    for (const std::string& file : files)
        if (std::find(listed.begin(), listed.end(), file) == listed.end())
            listed.push_back(file);
    return listed;
}

std::string FindInitialPresetPath(const std::string& productName, const std::string& presetsFolder,
    const std::string& listFileName)
{
    if (productName.empty())
        return "";
    try {
        UpdateSharedList(presetsFolder, listFileName);
    } catch (...) {
        // Missing, unreadable or unversioned lists leave the shared list as it was.
    }

    const std::string shared = presetsFolder + "/" + listFileName;
    try {
        const XMLReader list(shared);
        if (!list.valid)
            return FirstFactoryFile(productName, presetsFolder);
        // For this one instrument the first usable item of any product is taken. Otherwise the
        // first part must equal the product name and another part must follow: "Ostinel/Factory/x"
        // suits "Ostinel" but not "Ostinel V2".
        const bool everyItem = productName == JuceNorvakLib::GetInstrumentDisplayName(JuceNorvakLib::kVelmoraInstrument);
        const std::string itemName = xml_tools::GetAttributeName(0);
        const std::string pathName = xml_tools::GetAttributeName(1);
        for (xml_tools::ChildIterator it(list.root, itemName.c_str()), end; it != end; ++it) {
            const xml_tools::Attribute* attribute = it->first_attribute(pathName.c_str());
            const std::string path = attribute ? attribute->value() : "";
            if (!StaysInsidePresetsFolder(path)) {
                CLog::Log("init", CLog::eWarning, "Featured preset item skipped: no usable path",
                    LogVar("list", shared), LogVar("path", path));
                continue;
            }
            const auto parts = SplitPath(path);
            // The file's existence is not checked here, so a returned path may still fail to load;
            // LoadInitialPreset then turns to the bundle.
            if (everyItem || (parts.size() >= 2 && parts[0] == productName))
                return JoinParts(parts);
        }
    } catch (const std::exception& e) {
        CLog::Log("init", CLog::eError, "Featured presets list unreadable : ", e.what(), LogVar("list", shared));
    }
    return FirstFactoryFile(productName, presetsFolder);
}

bool LoadPresetFile(const std::string& fileName, const std::string& folder, JuceNorvakLib::PresetData& preset)
{
    const std::string path = folder.empty() ? fileName : folder + "/" + fileName;
    std::ifstream in;
    // Only a regular file is opened: a FIFO would block the open.
    if (!fileName.empty() && IsRegularFile(path))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        CLog::Log("init", CLog::eError, "Load preset failed [File not found] ", LogVar("initPresetPath", fileName),
            LogVar("path", path));
        return false;
    }
    // Decoding goes into a local record, so an exception halfway cannot leave the caller's preset
    // partly filled.
    JuceNorvakLib::PresetData loaded;
    try {
        JuceNorvakLib::DeserializePresetData(loaded, in);
    } catch (const std::exception& e) {
        CLog::Log("init", CLog::eError, "Read preset failed : ", e.what(), LogVar("initPresetPath", fileName),
            LogVar("path", path));
        return false;
    }
    // Only a preset of another instrument is converted, and only when running as this one. The
    // legacy fields are updated afterwards, so that they follow the converted record.
    if (JuceNorvakLib::GetCurrentInstrumentIndex() == JuceNorvakLib::kVelmoraInstrument &&
        loaded.id.instrumentId != static_cast<int32_t>(JuceNorvakLib::kVelmoraInstrument))
        loaded.ConvertPresetToVelmoraSlot(1, 0);
    loaded.id.UpdateLegacyFields(true);
    for (auto& child : loaded.children)
        child.UpdateLegacyFields(true);
    preset = std::move(loaded);
    return true;
}

bool LoadInitialPreset(JuceNorvakLib::PresetData& preset, const std::string& bundledFolder)
{
    std::string presetsFolder;
    try {
        presetsFolder = JuceNorvakLib::GetPresetsFolder();
    } catch (const std::exception& e) {
        CLog::Log("init", CLog::eError, "Load preset failed : ", e.what());
    }
    const std::string list = JuceNorvakLib::GetFeaturedPresetsFileName();
    std::string relative;
    // With an empty folder the joined paths would start at the file system root, so the search is
    // skipped and only the bundle remains.
    if (!presetsFolder.empty()) {
        relative = FindInitialPresetPath(kProductPresetFolder, presetsFolder, list);
        // The earlier folder is tried only when the current one yields no path, not when the path
        // it yields fails to load.
        if (relative.empty())
            relative = FindInitialPresetPath(kEarlierProductPresetFolder, presetsFolder, list);
    }
    if (!relative.empty() && LoadPresetFile(relative, presetsFolder, preset))
        return true;
    if (bundledFolder.empty()) {
        if (relative.empty())
            LoadPresetFile(relative, presetsFolder, preset); // says once that none was found
        return false;
    }
    // The presets folder offers none yet (the editor installs the bundle's presets
    // there), or an older list names a file it does not hold: the bundle's own first
    // one, read where it lies.
    const std::vector<std::string> bundled = ListFactoryPresets(kProductPresetFolder, bundledFolder, list);
    // An empty name makes LoadPresetFile log the failure and return false, so an empty bundle
    // needs no case of its own.
    return LoadPresetFile(bundled.empty() ? std::string() : bundled.front(), bundledFolder, preset);
}

} // namespace WrapperLib
} // namespace Norvak
