/*
 * Keeps a fixed table of path slots, in which a path is known by its slot index, and turns that
 * table into bytes and back. Paths are normalized by text alone before they are compared or
 * stored, so different spellings of one path meet in one slot. Serialize writes the counters and
 * then the slots through a boost portable archive; the constructor from bytes reads them in the
 * same order and checks them before the index is used. ResolvePath stands apart from the table: it
 * consults the file system to make a path absolute.
 */
#include "FilePathIndexer.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/tracking.hpp>

#include "Log.h"
#include "platform/Platform.h"
#include "portable_binary_archive.h"

namespace Norvak {
namespace WrapperLib {

namespace {

namespace fs = boost::filesystem;

// The slot table as the archive stores it: element count, element version, then
// the nodes. It is read here rather than through the generic vector support so that
// the stored count is checked before any slot is allocated.
struct NodeTable {
    // A reference, so load fills the indexer's own vector and the table must not outlive it.
    std::vector<FilePathIndexer::PathNode>& nodes;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const
    {
        const boost::serialization::collection_size_type size(nodes.size());
        const boost::serialization::item_version_type itemVersion(0);
        ar << size << itemVersion;
        for (const auto& node : nodes)
            ar << node;
    }

    template <class Archive>
    void load(Archive& ar, const unsigned int)
    {
        boost::serialization::collection_size_type size;
        boost::serialization::item_version_type itemVersion;
        ar >> size >> itemVersion;
        // The count comes from the stored bytes, so it is bounded before reserve. The exception
        // reaches the indexer's constructor from bytes, which falls back to an empty index.
        // Whether the count matches the capacity is left to IsConsistent.
        if (size > static_cast<std::size_t>(FilePathIndexer::kMaxCapacity))
            throw boost::archive::portable_binary_iarchive_exception(
                boost::archive::portable_binary_iarchive_exception::size_out_of_range);
        nodes.clear();
        nodes.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            FilePathIndexer::PathNode node;
            ar >> node;
            nodes.push_back(node);
        }
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

void LogParametersError(const std::string& text)
{
    CLog::Log("parameters", CLog::eError, text);
}

void WritePath(FilePathIndexer::PathNode& node, const std::string& path)
{
    // Clearing the whole slot removes the tail of a longer path stored earlier. A path longer than
    // kMaxStoredPathLength is cut without notice.
    std::memset(node.path, 0, sizeof(node.path));
    std::memcpy(node.path, path.data(), std::min(path.size(), FilePathIndexer::kMaxStoredPathLength));
}

} // namespace
} // namespace WrapperLib
} // namespace Norvak

// Each table is a short-lived wrapper on the stack, so tracking objects by address would serve
// nothing. The macro specializes a boost template and has to stand at global scope, which is why
// the namespaces close and reopen around it.
BOOST_CLASS_TRACKING(Norvak::WrapperLib::NodeTable, boost::serialization::track_never)

namespace Norvak {
namespace WrapperLib {

std::string FilePathIndexer::PathNode::Path() const
{
    // The bounded length keeps the read inside the slot even when damaged data left no terminator.
    return std::string(path, strnlen(path, sizeof(path)));
}

FilePathIndexer::FilePathIndexer(int32_t id_, int32_t capacity_)
    : id(id_), capacity(capacity_ > 0 ? capacity_ : kDefaultCapacity)
{
    nodes.resize(static_cast<std::size_t>(capacity));
}

FilePathIndexer::FilePathIndexer(const FilePathIndexer& other)
    : count(other.count), id(other.id), nextId(other.nextId), capacity(other.capacity)
{
    // The new table gets exactly capacity slots, and the copy takes the smaller of the two sizes,
    // so neither vector is overrun if they differ.
    nodes.resize(static_cast<std::size_t>(capacity));
    std::copy_n(other.nodes.begin(), std::min(nodes.size(), other.nodes.size()), nodes.begin());
}

FilePathIndexer& FilePathIndexer::operator=(const FilePathIndexer& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this index unchanged; the swap
        // then hands over the slots without allocating.
        FilePathIndexer copy(other);
        count = copy.count;
        id = copy.id;
        nextId = copy.nextId;
        capacity = copy.capacity;
        nodes.swap(copy.nodes);
    }
    return *this;
}

// A stored index is used only when it was read whole and its fields agree; damaged
// bytes never leave a partly read index behind.
FilePathIndexer::FilePathIndexer(const char* bytes, int32_t length)
{
    ResetToDefault();
    bool complete = false;
    try {
        std::istringstream in(bytes != nullptr && length > 0 ? std::string(bytes, static_cast<std::size_t>(length))
                                                             : std::string());
        boost::archive::portable_binary_iarchive ia(*in.rdbuf(), 0);
        // Reads straight into the members, so a failure halfway leaves old and new fields mixed
        // until the reset at the end.
        ia >> *this;
        complete = true;
    } catch (const boost::archive::archive_exception& e) {
        LogParametersError(std::string("[FILE PATH INDEXER]: Unable to deserialize indexer data, boost exception: ") +
            e.what());
    } catch (const std::exception& e) {
        LogParametersError(std::string("[FILE PATH INDEXER]: Unable to deserialize indexer data with error : ") +
            e.what());
    } catch (...) {
        LogParametersError("[FILE PATH INDEXER]: Unable to deserialize indexer data");
    }
    if (complete && !IsConsistent())
        LogParametersError("[FILE PATH INDEXER]: Inconsistent indexer data, an empty index is used instead");
    if (!complete || !IsConsistent())
        ResetToDefault();
}

FilePathIndexer::~FilePathIndexer() = default;

void FilePathIndexer::ResetToDefault()
{
    count = 0;
    id = -1;
    nextId = -1;
    capacity = kDefaultCapacity;
    nodes.assign(static_cast<std::size_t>(kDefaultCapacity), PathNode{});
}

// A stored index is used only when its slot count, its capacity and its counted
// paths agree and every path ends inside its slot.
bool FilePathIndexer::IsConsistent() const
{
    // The slot count has to equal the capacity: a capacity of 10 stored with 9 slots is refused.
    if (capacity <= 0 || capacity > kMaxCapacity || nodes.size() != static_cast<std::size_t>(capacity))
        return false;
    if (count < 0 || count > capacity)
        return false;
    return std::all_of(nodes.begin(), nodes.end(),
        [](const PathNode& n) { return std::memchr(n.path, '\0', sizeof(n.path)) != nullptr; });
}

template <class Archive>
void FilePathIndexer::save(Archive& ar, const unsigned int) const
{
    // The cast only satisfies the table's non-const reference; saving reads the slots and changes
    // none.
    const NodeTable table{const_cast<std::vector<PathNode>&>(nodes)};
    // This order is the stored format, and load must read the fields in the same order.
    ar << count << id << nextId << capacity << table;
}

template <class Archive>
void FilePathIndexer::load(Archive& ar, const unsigned int)
{
    ar >> count >> id >> nextId >> capacity;
    NodeTable table{nodes};
    ar >> table;
}

// The templates are defined in this source file, so these two archive types are instantiated here
// for code elsewhere to link against.
template void FilePathIndexer::save(boost::archive::portable_binary_oarchive&, const unsigned int) const;
template void FilePathIndexer::load(boost::archive::portable_binary_iarchive&, const unsigned int);

std::string FilePathIndexer::Serialize() const
{
    std::ostringstream out;
    {
        // The inner block destroys the archive before the string is taken from the stream.
        boost::archive::portable_binary_oarchive oa(*out.rdbuf(), 0);
        oa << *this;
    }
    return out.str();
}

bool FilePathIndexer::AddPath(const std::string& path, int& index, int32_t id_)
{
    if (path.size() > kMaxAddedPathLength || count >= kMaxCountedPaths) {
        index = -1;
        return false;
    }
    const std::string normalized = NormalizePath(path);
    // A match needs both the path and the id, so one path under two ids takes two slots. A
    // repeated pair returns its existing slot and leaves count alone.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].Path() == normalized && nodes[i].id == id_) {
            index = static_cast<int>(i);
            return true;
        }
    }
    // Takes the first free slot, wherever it lies in the table; the other slots keep their
    // indices.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].IsEmpty()) {
            WritePath(nodes[i], normalized);
            nodes[i].id = id_;
            index = static_cast<int>(i);
            ++count;
            return true;
        }
    }
    return false;
}

bool FilePathIndexer::SetPath(int index, const std::string& path, int32_t id_)
{
    // The index has to lie below count as well as inside the table; slots further on are filled
    // through AddPath.
    if (path.size() > kMaxStoredPathLength || index < 0 || index >= count ||
        static_cast<std::size_t>(index) >= nodes.size())
        return false;
    if (path.empty())
        count = std::max(0, count - 1);
    WritePath(nodes[static_cast<std::size_t>(index)], NormalizePath(path));
    nodes[static_cast<std::size_t>(index)].id = id_;
    return true;
}

namespace {

// Joins elements taken from a path, resolving "." and ".." lexically: working from
// the last element back, each ".." cancels the nearest element before it.
fs::path NormalizeLexically(const fs::path& p)
{
    // The loop would drop a lone "." and leave an empty path.
    if (p == ".")
        return p;
    std::vector<fs::path> kept;
    int pending = 0;
    // For "a/../../b", b is kept, the two ".." raise pending to 2 and a lowers it to 1, which
    // gives "../b".
    for (auto it = p.end(); it != p.begin();) {
        --it;
        if (*it == ".")
            continue;
        if (*it == "..")
            ++pending;
        else if (pending > 0)
            --pending;
        else
            kept.push_back(*it);
    }
    fs::path result;
    // The ".." left over found no element to cancel, so they belong at the front.
    for (int i = 0; i < pending; ++i)
        result /= "..";
    // The elements were collected last first, so they are joined in reverse.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        result /= *it;
    return result;
}

} // namespace

std::string FilePathIndexer::NormalizePath(const std::string& path)
{
    return NormalizeLexically(fs::path(plat::ToNativeSeparators(path))).string();
}

std::string FilePathIndexer::ResolvePath(const std::string& path)
{
    // Splits the path into the longest beginning that exists and a tail that does not. With only
    // "/data" present, "/data/new/../x.wav" leaves "/data" as head; the tail "new/../x.wav"
    // becomes "x.wav", and the result is "/data/x.wav".
    fs::path head(plat::ToNativeSeparators(path));
    std::vector<fs::path> tailElements;
    while (!head.empty()) {
        boost::system::error_code ec;
        const fs::file_status st = fs::status(head, ec);
        if (!ec && st.type() != fs::file_not_found && st.type() != fs::status_error)
            break;
        tailElements.push_back(head.filename());
        fs::path parent = head.parent_path();
        // Ends the walk when taking the parent no longer shortens the path.
        if (parent == head)
            break;
        head = parent;
    }
    fs::path tail;
    for (auto it = tailElements.rbegin(); it != tailElements.rend(); ++it)
        tail /= *it;
    tail = NormalizeLexically(tail);

    boost::system::error_code ec;
    if (!head.empty()) {
        // Links are resolved in the existing part only, since canonical fails on a path that does
        // not exist. If it fails here too, absolute merely completes the path from the working
        // folder.
        fs::path canonicalHead = fs::canonical(head, ec);
        if (ec)
            canonicalHead = fs::absolute(head);
        return tail.empty() ? canonicalHead.string() : (canonicalHead / tail).string();
    }
    // The head is empty when no beginning of a relative path exists, or when the path was empty.
    // An empty path stays empty and does not turn into the working folder.
    if (tail.empty() || tail.is_absolute())
        return tail.string();
    const fs::path cwd = fs::canonical(fs::current_path(), ec);
    return (cwd / tail).string();
}

} // namespace WrapperLib
} // namespace Norvak
