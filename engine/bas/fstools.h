// Paths, system folders, directory listings and an incremental folder watcher.
//
// FsPath is a parsed path: an optional root (a drive "C:" or a network server
// "//server"), an absolute flag, a directory flag, an invalid flag and its
// components. Both "/" and "\" separate components when parsing, so paths stored
// on another system read back; rendering uses "/". A path that could not be
// parsed, or that received a forbidden name, is invalid and renders as "".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelm {

// False for control characters and < > : " / \ | ? *.
bool isValidFileNameChar(char c);

class FsPath {
public:
    FsPath() = default;
    FsPath(const std::string& text, bool isFile);
    // The system folder of that kind (see specialFolder); a directory except kind 8.
    explicit FsPath(int folderKind);
    FsPath(const std::string& directory, const std::string& name, bool isFile);
    FsPath(int folderKind, const std::string& name1, const std::string& name2, bool isFile);

    // Parses text, keeping the directory flag.
    void parse(const std::string& text);
    // "" when invalid; a directory ends with "/" unless noTrailing.
    std::string toString(bool noTrailing = false) const;

    // Appends other's components; this path becomes invalid when other has a root,
    // this path is not a directory or other is invalid. An absolute other replaces it.
    FsPath& appendPath(const FsPath& other);
    // Appends a file name, replacing the file name of a file path. A name with a
    // forbidden character makes the path invalid.
    FsPath& append(const std::string& name);
    // Appends "." and the extension to the last component.
    FsPath& addExtension(const std::string& extension);

    // A copy without the last component, marked as a directory.
    FsPath parent() const;
    // Drops the last component of this path.
    void removeLastComponent();

    // Component n counted from the end (0 is the last); "" when there are fewer.
    std::string componentFromEnd(size_t n) const;
    // The same without its extension.
    std::string stemFromEnd(size_t n) const;

    void clear() { *this = FsPath(); }
    // No root, not absolute, no components.
    bool isEmpty() const { return root_.empty() && !absolute_ && components_.empty(); }
    // The path exists and is a directory exactly when this path is one.
    bool exists() const;

    const std::string& root() const { return root_; }
    bool isAbsolute() const { return absolute_; }
    bool isDirectory() const { return directory_; }
    void setDirectory(bool directory) { directory_ = directory; }
    bool isValid() const { return !invalid_; }
    const std::vector<std::string>& components() const { return components_; }

    // Fewer components first, then root, then components, then absolute and
    // directory flags (a set flag first).
    bool operator<(const FsPath& other) const;
    bool operator==(const FsPath& other) const { return !(*this < other) && !(other < *this); }
    // Same root, absolute flag and components; the directory flag is ignored.
    bool sameLocation(const FsPath& other) const;
    // Same root and absolute flag, and every component of this path equal to the
    // other's component at the same position.
    bool contains(const FsPath& other) const;

private:
    friend bool removeExtension(FsPath& path);

    std::string root_;
    bool absolute_ = false;
    bool directory_ = false;
    bool invalid_ = false;
    std::vector<std::string> components_;
};

// A copy of path with the components of text appended, as a directory or a file.
FsPath joinPath(const FsPath& path, const std::string& text);
FsPath joinFilePath(const FsPath& path, const std::string& text);

// Text after the last "." of the last component, unless that "." is its first
// character; "".
std::string extension(const FsPath& path);
std::string extension(const std::string& name);
// Extension equality ignoring letter case.
bool hasExtension(const FsPath& path, const std::string& extension);
// Cuts the text at its last "." unless that "." is the first character; true when
// something was cut. The path form works on the last component.
bool removeExtension(std::string& text);
bool removeExtension(FsPath& path);

// System folders, without a final separator unless said otherwise; "" when the
// system gives none.
//   0, 1      the user's documents
//   2         the desktop (also every kind not listed)
//   3, 4, 5   the user's data folder ($XDG_DATA_HOME)
//   6         the data folder common to all users (first of $XDG_DATA_DIRS)
//   7, 9, 10  the folder that holds the engine library, with a final "/"
//   8         the engine library file itself
//   11        the user's cache folder ($XDG_CACHE_HOME), with a final "/"
// An override set for a kind is answered instead.
std::string specialFolder(int kind);
std::string systemFolder(int kind);
// Sets (or, with an empty text, removes) the override for a kind.
void setSpecialFolderOverride(int kind, const std::string& folder);
// The folder of that kind with two names appended as directories.
FsPath specialFolderPath(int kind, const std::string& name1, const std::string& name2);

enum FolderKind {
    kDocumentsFolder = 0,
    kDesktopFolder = 2,
    kUserDataFolder = 3,
    kCommonDataFolder = 6,
    kEngineFolder = 7,
    kEngineLibrary = 8,
    kUserTempFolder = 11,
};

// Status of a file or folder; an empty path or a failed query: not existing.
struct FileStat {
    explicit FileStat(const FsPath& path);
    explicit FileStat(const std::string& path);

    bool exists = false;
    bool isDirectory = false;
    int64_t modificationTime = 0; // seconds since 1970, 0 for earlier times
    int64_t size = 0;
};

// Lists the entries of one directory ("." and ".." skipped).
class DirIterator {
public:
    explicit DirIterator(const FsPath& directory);
    ~DirIterator();
    DirIterator(const DirIterator&) = delete;
    DirIterator& operator=(const DirIterator&) = delete;

    // Moves to the next entry; false when there is none. Calling it again after
    // it returned false is an internal error.
    bool next();

    const FsPath& path() const { return path_; }
    int64_t modificationTime() const { return modificationTime_; }
    int64_t size() const { return size_; }
    bool isDirectory() const { return isDirectory_; }

private:
    FsPath directory_;
    std::string directoryText_;
    FsPath path_;
    int64_t modificationTime_ = 0;
    int64_t size_ = 0;
    bool isDirectory_ = false;
    void* handle_ = nullptr;
    bool first_ = true;
    bool ended_ = false;
};

// Watches the files and folders below a set of roots. A pass is resetReported()
// followed by nextChange() until it returns false: the first pass reports every
// file and folder down to each root's maximum depth as new, later passes only
// what is new, modified (files only) or gone since.
class FolderScanner {
public:
    enum State { Unchanged = 0,
        New = 1,
        Modified = 2,
        Gone = 3 };

    struct Change {
        FsPath path;
        int depth = 0;
        int64_t modificationTime = 0;
        int64_t size = 0;
        int userValue = 0;
        int state = Unchanged;
    };

    void addRoot(const FsPath& path, int maxDepth, int userValue = 0);
    void resetReported();
    bool nextChange(Change& out);
    void clear();

    FolderScanner() = default;
    FolderScanner(const FolderScanner&) = delete;
    FolderScanner& operator=(const FolderScanner&) = delete;

    size_t entryCount() const { return entries_.size(); }

private:
    enum : uint8_t { Visited = 1,
        Reported = 2 };
    struct Entry {
        int depth = 0;
        int maxDepth = 0;
        int userValue = 0;
        int64_t modificationTime = 0;
        int64_t size = 0;
        int state = New;
        uint8_t flags = 0;
        int seenCount = 0;
    };
    using Entries = std::map<FsPath, Entry>;

    void rescan(Entries::iterator it);
    static void updateState(Entry& entry, int64_t time, int64_t size);

    Entries entries_;
    Entries::iterator cursor_ = entries_.end();
};

} // namespace kelm
