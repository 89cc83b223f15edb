/*
 * Parses text into path components, resolves system folders, reads file status and listings, and
 * reports what changed below watched folders. Text becomes an FsPath once; later edits work on its
 * components until toString renders them for the system calls, and a bad name marks the path
 * invalid. FolderScanner keeps its entries in a map keyed by path and refreshes each through
 * FileStat and DirIterator when the cursor reaches it, relying on operator< to meet a folder
 * before its contents. The folder overrides are process-wide and guarded by a mutex; a
 * FolderScanner has no lock of its own.
 */
#include "bas/fstools.h"

#include "bas/error.h"
#include "platform/Platform.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

namespace kelm {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Folds ASCII letters only, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool validName(const std::string& name)
{
    for (char c : name)
        if (!isValidFileNameChar(c))
            return false;
    return true;
}

struct Overrides {
    std::mutex mutex;
    std::map<int, std::string> folders;
};

Overrides& overrides()
{
    // Built on first use, so an override can be set even while other static objects are still
    // being constructed.
    static Overrides instance;
    return instance;
}

// Path of the engine library, asked once.
const std::string& engineLibraryPath()
{
    // The address of this very function lies inside the engine library, so it identifies that
    // module and not the program that loaded it.
    static const std::string path = plat::ModulePathOf(reinterpret_cast<const void*>(&engineLibraryPath));
    return path;
}

// Shared by FileStat and DirIterator: the scanner compares values from one with values from the
// other, so both must convert times and sizes in the same way.
void fillStat(const struct stat& st, bool& isDirectory, int64_t& time, int64_t& size)
{
    isDirectory = S_ISDIR(st.st_mode);
    time = st.st_mtime > 0 ? int64_t(st.st_mtime) : 0;
    size = int64_t(st.st_size);
}

} // namespace

bool isValidFileNameChar(char c)
{
    // The cast keeps bytes from 128 up, negative in a signed char, from counting as control
    // characters. It also refuses the zero character, which strchr below would otherwise find as
    // the end of its list.
    if (static_cast<unsigned char>(c) < 32)
        return false;
    return std::strchr("<>:\"/\\|?*", c) == nullptr;
}

// Paths -----------------------------------------------------------------------------

FsPath::FsPath(const std::string& text, bool isFile) : directory_(!isFile)
{
    parse(text);
}

FsPath::FsPath(int folderKind) : directory_(folderKind != kEngineLibrary)
{
    parse(specialFolder(folderKind));
}

// Starts as a directory because appendPath refuses to extend a file; appending a non-empty file
// name then turns the flag off.
FsPath::FsPath(const std::string& directory, const std::string& name, bool isFile) : directory_(true)
{
    parse(directory);
    appendPath(FsPath(name, isFile));
}

// With kEngineLibrary the base is a file, so the first appendPath already makes the result
// invalid.
FsPath::FsPath(int folderKind, const std::string& name1, const std::string& name2, bool isFile)
    : FsPath(folderKind)
{
    appendPath(FsPath(name1, false));
    appendPath(FsPath(name2, isFile));
}

// "C:\a//b" gives the root "C:", the absolute flag and the components a and b, while "C:a" has the
// same root but stays relative. A final separator does not change the directory flag. The names
// "." and ".." are kept as plain components and not resolved, so later comparisons work on the
// text alone.
void FsPath::parse(const std::string& text)
{
    root_.clear();
    absolute_ = false;
    invalid_ = false;
    components_.clear();

    size_t i = 0;
    if (text.size() >= 2) {
        if (text[1] == ':') {
            if (!isDriveLetter(text[0])) {
                invalid_ = true;
                return;
            }
            root_ = text.substr(0, 2);
            i = 2;
        } else if (isSeparator(text[0]) && isSeparator(text[1])) {
            // For "//srv/x" the scan stops at index 5, which leaves "//srv" as the root and the
            // separator after it to set the absolute flag. A server name that is empty or holds a
            // space or control character is refused.
            size_t end = 2;
            while (end < text.size() && !isSeparator(text[end])) {
                if (static_cast<unsigned char>(text[end]) <= 32) {
                    invalid_ = true;
                    return;
                }
                ++end;
            }
            if (end == 2) {
                invalid_ = true;
                return;
            }
            root_ = text.substr(0, end);
            i = end;
        }
    }
    if (i < text.size() && isSeparator(text[i])) {
        absolute_ = true;
        ++i;
    }
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        std::string component;
        while (i < text.size() && !isSeparator(text[i])) {
            if (!isValidFileNameChar(text[i])) {
                invalid_ = true;
                components_.clear();
                return;
            }
            component += text[i++];
        }
        // Runs of separators and a final one yield no component, so "a//b/" has two.
        if (!component.empty())
            components_.push_back(std::move(component));
    }
}

std::string FsPath::toString(bool noTrailing) const
{
    if (invalid_)
        return {};
    std::string text = root_;
    if (absolute_)
        text += '/';
    for (size_t i = 0; i < components_.size(); ++i) {
        if (i)
            text += '/';
        text += components_[i];
    }
    // An empty relative path stays empty: a lone "/" would name the file-system root.
    if (directory_ && !noTrailing && !text.empty() && text.back() != '/')
        text += '/';
    return text;
}

FsPath& FsPath::appendPath(const FsPath& other)
{
    if (invalid_)
        return *this;
    // Checked before the absolute case, so an absolute path with a drive or server root
    // invalidates this one instead of replacing it.
    if (!other.root_.empty() || !directory_ || other.invalid_) {
        invalid_ = true;
        return *this;
    }
    if (other.absolute_) {
        *this = other;
        return *this;
    }
    components_.insert(components_.end(), other.components_.begin(), other.components_.end());
    // An empty file path adds nothing, so this path must stay a directory.
    if (!other.directory_ && !other.components_.empty())
        directory_ = false;
    return *this;
}

// The result is a file path, so a second append replaces the first name: a directory "d" becomes
// "d/a", then "d/b". To descend further, call setDirectory(true) in between.
FsPath& FsPath::append(const std::string& name)
{
    if (!validName(name)) {
        invalid_ = true;
        return *this;
    }
    if (!directory_ && !components_.empty())
        components_.back() = name;
    else
        components_.push_back(name);
    directory_ = false;
    return *this;
}

FsPath& FsPath::addExtension(const std::string& ext)
{
    // The dot is added here, so the caller passes "txt" and not ".txt"; the latter is reported and
    // leaves the path unchanged.
    if (!KELM_CHECK(ext.empty() || ext[0] != '.'))
        return *this;
    if (!components_.empty())
        components_.back() += "." + ext;
    return *this;
}

FsPath FsPath::parent() const
{
    FsPath copy = *this;
    if (!copy.components_.empty()) {
        copy.components_.pop_back();
        copy.directory_ = true;
    }
    return copy;
}

void FsPath::removeLastComponent()
{
    if (!components_.empty()) {
        components_.pop_back();
        directory_ = true;
    }
}

std::string FsPath::componentFromEnd(size_t n) const
{
    return n < components_.size() ? components_[components_.size() - 1 - n] : std::string();
}

// Cuts only the last extension: "a.tar.gz" gives "a.tar", and ".profile" stays whole.
std::string FsPath::stemFromEnd(size_t n) const
{
    std::string name = componentFromEnd(n);
    removeExtension(name);
    return name;
}

bool FsPath::exists() const
{
    const FileStat st(*this);
    return st.exists && st.isDirectory == directory_;
}

// The component count decides first, so "z" sorts before "a/b" and every folder before anything
// inside it. FolderScanner needs this: entries found while listing a folder land behind its cursor
// position and are reached in the same pass. The directory flag takes part too, so a file and a
// folder of the same name are separate keys.
bool FsPath::operator<(const FsPath& other) const
{
    if (components_.size() != other.components_.size())
        return components_.size() < other.components_.size();
    if (int c = root_.compare(other.root_))
        return c < 0;
    for (size_t i = 0; i < components_.size(); ++i)
        if (int c = components_[i].compare(other.components_[i]))
            return c < 0;
    if (absolute_ != other.absolute_)
        return absolute_;
    if (directory_ != other.directory_)
        return directory_;
    return false;
}

bool FsPath::sameLocation(const FsPath& other) const
{
    return root_ == other.root_ && absolute_ == other.absolute_ && components_ == other.components_;
}

// Whole components are compared, so "a" contains "a/b" and itself, but not "ab".
bool FsPath::contains(const FsPath& other) const
{
    if (root_ != other.root_ || absolute_ != other.absolute_ || components_.size() > other.components_.size())
        return false;
    for (size_t i = 0; i < components_.size(); ++i)
        if (components_[i] != other.components_[i])
            return false;
    return true;
}

FsPath joinPath(const FsPath& path, const std::string& text)
{
    FsPath copy = path;
    return copy.appendPath(FsPath(text, false));
}

FsPath joinFilePath(const FsPath& path, const std::string& text)
{
    FsPath copy = path;
    return copy.appendPath(FsPath(text, true));
}

std::string extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string extension(const FsPath& path)
{
    return extension(path.componentFromEnd(0));
}

// An empty ext matches names without an extension, and also one ending in a dot.
bool hasExtension(const FsPath& path, const std::string& ext)
{
    const std::string own = extension(path);
    if (own.size() != ext.size())
        return false;
    for (size_t i = 0; i < own.size(); ++i)
        if (lower(own[i]) != lower(ext[i]))
            return false;
    return true;
}

bool removeExtension(std::string& text)
{
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    text.resize(dot);
    return true;
}

bool removeExtension(FsPath& path)
{
    return !path.components_.empty() && removeExtension(path.components_.back());
}

// Folders ---------------------------------------------------------------------------

void setSpecialFolderOverride(int kind, const std::string& folder)
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (folder.empty())
        o.folders.erase(kind);
    else
        o.folders[kind] = folder;
}

std::string specialFolder(int kind)
{
    {
        // The lock covers only the lookup and the copy of the text; the system is asked after it
        // is released.
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (auto it = o.folders.find(kind); it != o.folders.end())
            return it->second;
    }
    switch (kind) {
    case 0:
    case 1:
        return plat::GetKnownFolder(plat::KnownFolder::Documents);
    case 3:
    case 4:
    case 5:
        return plat::GetKnownFolder(plat::KnownFolder::UserData);
    case 6:
        return plat::GetKnownFolder(plat::KnownFolder::SystemData);
    case 7:
    case 9:
    case 10: {
        const std::string& library = engineLibraryPath();
        // Keeps the slash at the end: "/opt/x/lib.so" gives "/opt/x/".
        const size_t slash = library.rfind('/');
        return slash == std::string::npos ? std::string() : library.substr(0, slash + 1);
    }
    case 8:
        return engineLibraryPath();
    case 11: {
        std::string folder = plat::GetKnownFolder(plat::KnownFolder::UserCache);
        if (folder.empty())
            return folder;
        folder += '/';
        // The limit includes the added slash. A longer folder is reported and answered like a
        // missing one.
        if (!KELM_CHECK(folder.size() <= 515))
            return {};
        return folder;
    }
    default:
        return plat::GetKnownFolder(plat::KnownFolder::Desktop);
    }
}

std::string systemFolder(int kind)
{
    return specialFolder(kind);
}

FsPath specialFolderPath(int kind, const std::string& name1, const std::string& name2)
{
    FsPath path(specialFolder(kind), false);
    path.appendPath(FsPath(name1, false));
    path.appendPath(FsPath(name2, false));
    return path;
}

// Status and listing -----------------------------------------------------------------

FileStat::FileStat(const FsPath& path)
{
    // Returning here leaves the default values, that is, not existing. The path is rendered
    // without its final slash because stat fails on a regular file named with one; the real type
    // is then read from the status.
    if (path.isEmpty() || !path.isValid())
        return;
    *this = FileStat(path.toString(true));
}

FileStat::FileStat(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return;
    exists = true;
    fillStat(st, isDirectory, modificationTime, size);
}

DirIterator::DirIterator(const FsPath& directory)
    : directory_(directory), directoryText_(directory.toString(true))
{
    // Without the flag, append in next() would replace the last component of the folder instead of
    // adding the entry name.
    directory_.setDirectory(true);
}

DirIterator::~DirIterator()
{
    if (handle_)
        ::closedir(static_cast<DIR*>(handle_));
}

// The folder is opened on the first call, not in the constructor. If it cannot be opened, handle_
// stays null and the listing looks empty.
bool DirIterator::next()
{
    if (!KELM_CHECK(!ended_))
        return false;
    if (first_) {
        first_ = false;
        if (!directoryText_.empty())
            handle_ = ::opendir(directoryText_.c_str());
    }
    while (handle_) {
        const dirent* entry = ::readdir(static_cast<DIR*>(handle_));
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // stat follows links, so a link to a folder is listed as a folder.
        struct stat st;
        const std::string full = directoryText_ + "/" + name;
        if (::stat(full.c_str(), &st) != 0)
            continue; // vanished meanwhile, or a dangling link
        fillStat(st, isDirectory_, modificationTime_, size_);
        // Starts again from the folder for each entry. setDirectory has to come after append,
        // which marks the path as a file.
        path_ = directory_;
        path_.append(name);
        path_.setDirectory(isDirectory_);
        return true;
    }
    if (handle_) {
        ::closedir(static_cast<DIR*>(handle_));
        // Cleared so that the destructor does not close the handle a second time.
        handle_ = nullptr;
    }
    ended_ = true;
    return false;
}

// Scanner ---------------------------------------------------------------------------

void FolderScanner::addRoot(const FsPath& path, int maxDepth, int userValue)
{
    // An entry that already exists keeps its flags and history; only depth and user value are
    // replaced. The cursor goes back to the start because the new root may sort before it, and the
    // flags keep finished entries from being scanned or reported twice.
    auto [it, inserted] = entries_.try_emplace(path);
    it->second.depth = 0;
    it->second.maxDepth = maxDepth;
    it->second.userValue = userValue;
    cursor_ = entries_.begin();
}

void FolderScanner::resetReported()
{
    for (auto& [path, entry] : entries_)
        entry.flags = 0;
    cursor_ = entries_.begin();
}

void FolderScanner::clear()
{
    entries_.clear();
    cursor_ = entries_.end();
}

// Must run before seenCount is raised, since a count of 0 is what marks an entry as New.
void FolderScanner::updateState(Entry& entry, int64_t time, int64_t size)
{
    if (entry.seenCount == 0)
        entry.state = New;
    else if (entry.modificationTime == time && entry.size == size)
        entry.state = Unchanged;
    else
        entry.state = Modified;
    entry.modificationTime = time;
    entry.size = size;
}

// Refreshes one entry and, for a folder above its maximum depth, adds its children to the map.
// Vanished children are not searched for here: they keep their entries, and their own rescan finds
// them Gone. A file replaced by a folder of the same name likewise gives a Gone file and a New
// folder, because the type must match the key.
void FolderScanner::rescan(Entries::iterator it)
{
    const FsPath& path = it->first;
    Entry& entry = it->second;
    const FileStat st(path);
    if (st.exists && st.isDirectory == path.isDirectory()) {
        if (st.isDirectory && entry.depth < entry.maxDepth) {
            DirIterator listing(path);
            while (listing.next()) {
                // Names this engine cannot represent (forbidden characters) are left out.
                if (!listing.path().isValid())
                    continue;
                auto [child, inserted] = entries_.try_emplace(listing.path());
                Entry& c = child->second;
                // Only fresh entries inherit from the parent, so a root nested below another keeps
                // its own depth, limit and user value.
                if (inserted) {
                    c.depth = entry.depth + 1;
                    c.maxDepth = entry.maxDepth;
                    c.userValue = entry.userValue;
                }
                updateState(c, listing.modificationTime(), listing.size());
                // These children need no listing of their own, so the status just read finishes
                // them for this pass. With maxDepth 1, everything directly below the root ends
                // here. Deeper folders stay unvisited with seenCount unchanged; raising it now
                // would make their own rescan turn New into Unchanged, and they would never be
                // reported.
                if (!listing.isDirectory() || c.depth >= c.maxDepth) {
                    c.flags |= Visited;
                    ++c.seenCount;
                }
            }
        }
        updateState(entry, st.modificationTime, st.size);
        ++entry.seenCount;
    } else {
        entry.state = Gone;
    }
    entry.flags |= Visited;
}

bool FolderScanner::nextChange(Change& out)
{
    while (cursor_ != entries_.end()) {
        const auto it = cursor_;
        if (!(it->second.flags & Visited))
            rescan(it);
        // Advanced after rescan, so that children just inserted are not missed, and before the
        // erase below, which would invalidate a cursor still on this entry.
        ++cursor_;
        Entry& entry = it->second;
        // A folder's time changes whenever an entry is added or removed; those entries are
        // reported themselves, so the folder is left out.
        if (entry.state == Unchanged || (entry.flags & Reported) || (entry.state == Modified && it->first.isDirectory()))
            continue;
        out.path = it->first;
        out.depth = entry.depth;
        out.modificationTime = entry.modificationTime;
        out.size = entry.size;
        out.userValue = entry.userValue;
        out.state = entry.state;
        entry.flags |= Reported;
        // Forgetting the entry means that a path which comes back later is found by its parent's
        // listing as New.
        if (entry.state == Gone)
            entries_.erase(it);
        return true;
    }
    return false;
}

} // namespace kelm
