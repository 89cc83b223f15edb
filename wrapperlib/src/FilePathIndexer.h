// A small, stable table of file paths. A preset or the plug-in state refers to a
// user file as (indexer id, slot) instead of by its full path; the table itself is
// stored as a portable binary archive in a data parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/serialization/split_member.hpp>

namespace Norvak {
namespace WrapperLib {

class FilePathIndexer {
public:
    static constexpr int32_t kDefaultCapacity = 16;
    // AddPath refuses once this many paths are counted, whatever the capacity.
    static constexpr int32_t kMaxCountedPaths = 16;
    // Largest number of slots a stored index may declare.
    static constexpr int32_t kMaxCapacity = 4096;
    static constexpr std::size_t kPathBytes = 260;
    static constexpr std::size_t kMaxAddedPathLength = 258;
    static constexpr std::size_t kMaxStoredPathLength = kPathBytes - 1;

    struct PathNode {
        int32_t id = -1;
        char path[kPathBytes] = {};

        bool IsEmpty() const { return path[0] == '\0'; }
        std::string Path() const;

        template <class Archive>
        void serialize(Archive& ar, const unsigned int /*version*/)
        {
            ar& id& path;
        }
    };

    explicit FilePathIndexer(int32_t id = -1, int32_t capacity = kDefaultCapacity);
    FilePathIndexer(const FilePathIndexer& other);
    FilePathIndexer& operator=(const FilePathIndexer& other);
    // Reads a stored index. Damaged or inconsistent bytes are logged and leave an
    // empty default index (id -1, 16 slots).
    FilePathIndexer(const char* bytes, int32_t length);
    virtual ~FilePathIndexer();

    std::string Serialize() const;

    // Finds `path` stored with `id`, or stores it in the first free slot.
    bool AddPath(const std::string& path, int& index, int32_t id);
    // Overwrites (or, with an empty path, clears) a slot below the current count.
    bool SetPath(int index, const std::string& path, int32_t id);

    // Lexical normalisation: removes "." and resolves ".." without touching the
    // disk. Backslashes of stored Windows paths count as separators.
    static std::string NormalizePath(const std::string& path);
    // Absolute form: the existing leading part is made canonical, the rest is
    // normalised lexically.
    static std::string ResolvePath(const std::string& path);

    int32_t GetCount() const { return count; }
    int32_t GetId() const { return id; }
    void SetId(int32_t value) { id = value; }
    int32_t GetNextId() const { return nextId; }
    void SetNextId(int32_t value) { nextId = value; }
    int32_t GetCapacity() const { return capacity; }
    const std::vector<PathNode>& GetNodes() const { return nodes; }

    template <class Archive>
    void save(Archive& ar, const unsigned int /*version*/) const;
    template <class Archive>
    void load(Archive& ar, const unsigned int /*version*/);
    BOOST_SERIALIZATION_SPLIT_MEMBER()

private:
    void ResetToDefault();
    bool IsConsistent() const;

    int32_t count = 0;
    int32_t id = -1;
    int32_t nextId = -1;
    int32_t capacity = kDefaultCapacity;
    std::vector<PathNode> nodes;
};

} // namespace WrapperLib
} // namespace Norvak
