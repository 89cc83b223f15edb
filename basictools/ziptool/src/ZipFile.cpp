/*
 * Builds, writes and reads archives of uncompressed entries. The bytes of an entry sit in a map
 * keyed by name, its directory record in a vector whose order Save follows. AddFile fills both and
 * works out the local header offset in advance, so Save can stream headers and data without going
 * back. Load reads the whole source into memory, walks it once to find the central directory, then
 * checks each record against its local header and the CRC of its data. It fills local containers
 * and swaps them in last, so an exception leaves the object as it was.
 */
#include "ZipFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <limits>

#include "Exception.h"
#include "Log.h"

namespace Norvak {
namespace zip {

namespace {

// Signatures are compared and written as little-endian words, so 0x04034B50 stands in the file as
// the bytes 50 4B 03 04.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
// Fixed part of a local header: signature 4, shared fields 22, name length 2 and extra length 2.
// AddFile needs it to predict offsets, so it must match what Save writes before the name.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

// Logs the text before throwing it. The caller passes its own __LINE__, so the exception points at
// the check that failed and not at this helper.
[[noreturn]] void Fail(const std::string& text, uint32_t line)
{
    CLog::Log("common", CLog::eError, text);
    throw CException(text, NORVAK_SOURCE_FILE, line);
}

// Little-endian reads from the loaded bytes. Reading past the end delivers zero
// bytes, so the signature checks that follow catch a cut archive.
class ByteReader {
public:
    explicit ByteReader(const std::string& bytes) : data(bytes) {}

    std::size_t Position() const { return pos; }
    void Seek(std::size_t position) { pos = position; }
    // An overlong skip parks the position one past the end instead of adding, so a huge length
    // from the file cannot wrap around to an earlier position.
    void Skip(std::size_t count) { pos = (count > Remaining()) ? data.size() + 1 : pos + count; }
    std::size_t Remaining() const { return pos < data.size() ? data.size() - pos : 0; }

    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }

    // Returns fewer bytes than asked when the data run out, yet still moves by the full count. A
    // caller that needs the exact length must compare with Remaining() first.
    std::string Bytes(std::size_t count)
    {
        const std::size_t available = std::min(count, Remaining());
        // substr throws when the position lies beyond the end, which Skip and Seek allow, so that
        // case gets an empty string instead.
        std::string out = available ? data.substr(pos, available) : std::string();
        Skip(count);
        return out;
    }

private:
    uint64_t Unsigned(std::size_t width)
    {
        uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
            // higher bits of the result.
            const uint64_t byte = pos < data.size() ? static_cast<unsigned char>(data[pos]) : 0;
            v |= byte << (8 * i);
            if (pos <= data.size())
                ++pos;
        }
        return v;
    }

    // Held by reference, so the loaded bytes must outlive the reader.
    const std::string& data;
    std::size_t pos = 0;
};

// Writes little-endian words and counts the bytes handed over. The count grows even when the
// stream has failed, so Save tests the stream once at the end.
class ByteWriter {
public:
    explicit ByteWriter(std::ostream& out) : stream(out) {}
    void U16(uint16_t v) { Unsigned(v, 2); }
    void U32(uint32_t v) { Unsigned(v, 4); }
    void Bytes(const std::string& s)
    {
        stream.write(s.data(), static_cast<std::streamsize>(s.size()));
        written += s.size();
    }
    uint64_t Written() const { return written; }

private:
    void Unsigned(uint32_t v, int width)
    {
        char bytes[4];
        for (int i = 0; i < width; ++i)
            bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        stream.write(bytes, width);
        written += static_cast<uint64_t>(width);
    }
    std::ostream& stream;
    uint64_t written = 0;
};

// The fields that local headers and directory records share, in their stored order
// (from "version needed" to the uncompressed size).
void ReadSharedFields(ByteReader& r, ZipFile::DirectoryEntry& e)
{
    e.versionNeeded = r.U16();
    e.flags = r.U16();
    e.method = r.U16();
    e.modTime = r.U16();
    e.modDate = r.U16();
    e.crc32 = r.U32();
    e.compressedSize = r.U32();
    e.uncompressedSize = r.U32();
}

// Must keep the same order and widths as ReadSharedFields, since Load reads back what Save writes
// through this.
void WriteSharedFields(ByteWriter& w, const ZipFile::DirectoryEntry& e)
{
    w.U16(e.versionNeeded);
    w.U16(e.flags);
    w.U16(e.method);
    w.U16(e.modTime);
    w.U16(e.modDate);
    w.U32(e.crc32);
    w.U32(e.compressedSize);
    w.U32(e.uncompressedSize);
}

// Prints each pair as local[directory], so CRCs 5 and 7 appear as "5[7]".
std::string MismatchReport(const ZipFile::DirectoryEntry& local, const ZipFile::DirectoryEntry& dir)
{
    auto pair = [](const std::string& l, const std::string& d) { return l + "[" + d + "]\n"; };
    auto num = [&](uint64_t l, uint64_t d) { return pair(std::to_string(l), std::to_string(d)); };
    return "incorrect local header always " + num(local.versionNeeded, dir.versionNeeded) + std::string(284, ' ') +
        "crc32, compressedsize, uncompressed, compressmethod, filename \n" + num(local.crc32, dir.crc32) +
        num(local.compressedSize, dir.compressedSize) + num(local.uncompressedSize, dir.uncompressedSize) +
        num(local.method, dir.method) + pair(local.fileName, dir.fileName);
}

} // namespace

uint32_t ZipFile::Crc32(const void* bytes, std::size_t length)
{
    // The table is built on the first call and shared afterwards. Entry i holds the effect of
    // shifting the byte i through eight steps of the reflected polynomial.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // With length 0 the loop does not run and the two complements cancel, so an empty entry has
    // CRC 0 and the pointer is not read.
    uint32_t crc = 0xFFFFFFFFu;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void ZipFile::ToDosDateTime(const std::tm& t, uint16_t& time, uint16_t& date)
{
    // Hours, minutes and half seconds are packed as 5, 6 and 5 bits, so odd seconds are rounded
    // down: 13:45:31 gives 26624 + 1440 + 15 = 28079.
    time = static_cast<uint16_t>(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
    // Years count from 1980, while tm_year counts from 1900 and tm_mon from 0. 15 March 2024 gives
    // 44 * 512 + 3 * 32 + 15 = 22639.
    date = static_cast<uint16_t>((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

bool ZipFile::IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return false;
    // Matches a drive prefix such as "C:", also without a slash after it. The cast is needed
    // because isalpha is undefined for negative char values.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::size_t start = 0;
    // Compares whole elements between slashes, so "a/../b" is refused while "a..b" passes. The
    // bound includes name.size() so that the element after a final slash, which is empty, is
    // looked at too.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool ZipFile::AddFile(const std::string& name, std::istream& source)
{
    if (files.count(name) != 0) {
        CLog::Log("common", CLog::eWarning, "This file ", name, " is already in the ZipFile");
        return false;
    }
    // The new local header will follow all existing entries, so its offset is the sum of their
    // headers, names and data. One entry "a.txt" of 10 bytes puts the next at 30 + 5 + 10 = 45. No
    // extra field is counted because Save writes none in local headers.
    uint64_t offset = 0;
    for (const auto& e : entries) {
        const auto it = files.find(e.fileName);
        if (it == files.end()) {
            CLog::Log("common", CLog::eWarning, "This file ", e.fileName,
                " is in the directories entry but not in the data map");
            return false;
        }
        offset += kLocalHeaderSize + e.fileName.size() + it->second.size();
    }

    // Rewinds first, so the whole source is stored wherever the caller left its read position.
    source.seekg(0, std::ios::beg);
    std::string data((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // These limits come before the casts below: the archive holds the entry count and name length
    // in 16 bits, sizes and offsets in 32.
    if (entries.size() >= kMaxEntries || name.size() > 0xFFFF || data.size() > kMaxSize || offset > kMaxSize) {
        CLog::Log("common", CLog::eWarning, "This file ", name, " does not fit in the ZipFile");
        return false;
    }

    DirectoryEntry entry;
    // CRC and size have to be taken before the data are moved into the map. Method stays at its
    // default 0, stored, which is why both sizes are equal.
    entry.crc32 = Crc32(data.data(), data.size());
    entry.compressedSize = entry.uncompressedSize = static_cast<uint32_t>(data.size());
    entry.localHeaderOffset = static_cast<uint32_t>(offset);
    entry.fileName = name;
    files.emplace(name, std::move(data));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        CLog::Log("internal", CLog::eError, "error retrieving localtime ", NORVAK_SOURCE_FILE, ":", __LINE__,
            " [ Norvak::zip::ZipFile::AddFile ] ");
        return false;
    }
    ToDosDateTime(local, entry.modTime, entry.modDate);
    entries.push_back(std::move(entry));
    return true;
}

void ZipFile::Save(std::ostream& destination) const
{
    // Offsets in the archive count from its first byte, so output starts at position 0, where the
    // writer's own count starts too.
    destination.seekp(0, std::ios::beg);
    ByteWriter w(destination);
    for (const auto& e : entries) {
        const auto it = files.find(e.fileName);
        if (it == files.end())
            Fail("ZipFile is corrupted, a directory entry does not exist in datas", __LINE__);
        w.U32(kLocalHeaderSignature);
        WriteSharedFields(w, e);
        w.U16(static_cast<uint16_t>(e.fileName.size()));
        // Length of the local extra field, always zero here; the entry's extraField goes only into
        // the directory record.
        w.U16(0);
        w.Bytes(e.fileName);
        w.Bytes(it->second);
    }
    // The directory begins right after the last entry's data; this offset and the directory's
    // length go into the end record.
    const uint64_t start = w.Written();
    for (const auto& e : entries) {
        w.U32(kCentralHeaderSignature);
        w.U16(e.versionMadeBy);
        WriteSharedFields(w, e);
        w.U16(static_cast<uint16_t>(e.fileName.size()));
        w.U16(static_cast<uint16_t>(e.extraField.size()));
        w.U16(static_cast<uint16_t>(e.fileComment.size()));
        w.U16(e.diskNumberStart);
        w.U16(e.internalAttributes);
        w.U32(e.externalAttributes);
        w.U32(e.localHeaderOffset);
        w.Bytes(e.fileName);
        w.Bytes(e.extraField);
        w.Bytes(e.fileComment);
    }
    const uint64_t end = w.Written();
    w.U32(kEndRecordSignature);
    // Number of this disk and of the disk where the directory starts, both zero for a single-part
    // archive.
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<uint16_t>(entries.size()));
    w.U16(static_cast<uint16_t>(entries.size()));
    w.U32(static_cast<uint32_t>(end - start));
    w.U32(static_cast<uint32_t>(start));
    w.U16(0);
    destination.flush();
    // One test after the flush covers the seek and every write before it, because a failed stream
    // keeps its error state.
    if (!destination)
        Fail("unable to write the zip data", __LINE__);
}

void ZipFile::Load(std::istream& source)
{
    source.seekg(0, std::ios::beg);
    const std::string bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    ByteReader r(bytes);

    uint32_t signature = r.U32();
    // An empty source lands here as well, since missing bytes read as zero, and so does an archive
    // without entries, which starts with the end record.
    if (signature != kLocalHeaderSignature) {
        CLog::Log("common", CLog::eWarning, "there is no data in this zip, or it is corrupted");
        return;
    }
    // Walk the local headers to find where the central directory starts.
    while (signature == kLocalHeaderSignature) {
        // Jumps over version, flags, method, time, date and CRC (14 bytes) to the compressed size,
        // which is needed to step over the data.
        r.Skip(14);
        const uint32_t compressedSize = r.U32();
        r.Skip(4);
        const uint16_t nameLength = r.U16();
        const uint16_t extraLength = r.U16();
        r.Skip(std::size_t{nameLength} + extraLength + compressedSize);
        signature = r.U32();
    }
    // The signature has already been consumed, so this is the directory's start plus 4. The
    // comparison and the seek below both allow for that.
    const std::size_t directoryStart = r.Position();
    // Steps over the records only to reach the end record, whose count is needed before they can
    // be read in full.
    while (signature == kCentralHeaderSignature) {
        r.Skip(24);
        const uint16_t nameLength = r.U16();
        const uint16_t extraLength = r.U16();
        const uint16_t commentLength = r.U16();
        r.Skip(12 + std::size_t{nameLength} + extraLength + commentLength);
        signature = r.U32();
    }
    // A cut archive also stops here, reporting signature 0.
    if (signature != kEndRecordSignature)
        Fail("incorrect file format, signature of end dir central in zip file is " + std::to_string(signature),
            __LINE__);
    const uint16_t disk = r.U16();
    const uint16_t directoryDisk = r.U16();
    if (disk != 0 || directoryDisk != 0)
        Fail("We dont support more than one disk, this disk id is " + std::to_string(disk) +
                "the central dir records start on disk " + std::to_string(directoryDisk),
            __LINE__);
    const uint16_t recordsOnDisk = r.U16();
    const uint16_t totalRecords = r.U16();
    if (recordsOnDisk != totalRecords)
        Fail("We dont support more than one disk, this disk id is ", __LINE__);
    r.U32(); // directory size
    const uint32_t directoryOffset = r.U32();
    // A difference is only logged. The position found by walking is the one used from here on.
    if (uint64_t{directoryOffset} + 4 != directoryStart)
        CLog::Log("common", CLog::eError,
            "the position of the central directory computed by parsing the file and the one using the end "
            "central dir are different");

    std::vector<DirectoryEntry> readEntries;
    r.Seek(directoryStart - 4);
    for (uint16_t i = 0; i < totalRecords; ++i) {
        signature = r.U32();
        if (signature != kCentralHeaderSignature)
            Fail("incorrect file format, signature of dir central in zip file is " + std::to_string(signature),
                __LINE__);
        DirectoryEntry e;
        e.versionMadeBy = r.U16();
        ReadSharedFields(r, e);
        const uint16_t nameLength = r.U16();
        const uint16_t extraLength = r.U16();
        const uint16_t commentLength = r.U16();
        e.diskNumberStart = r.U16();
        e.internalAttributes = r.U16();
        e.externalAttributes = r.U32();
        e.localHeaderOffset = r.U32();
        e.fileName = r.Bytes(nameLength);
        e.extraField = r.Bytes(extraLength);
        e.fileComment = r.Bytes(commentLength);
        readEntries.push_back(std::move(e));
    }

    std::map<std::string, std::string> readFiles;
    for (const auto& dir : readEntries) {
        r.Seek(dir.localHeaderOffset);
        signature = r.U32();
        if (signature != kLocalHeaderSignature)
            Fail("incorrect file format, signature of local header in zip file is " + std::to_string(signature),
                __LINE__);
        DirectoryEntry local;
        ReadSharedFields(r, local);
        const uint16_t nameLength = r.U16();
        const uint16_t extraLength = r.U16();
        local.fileName = r.Bytes(nameLength);
        local.extraField = r.Bytes(extraLength);
        // The data position follows from the local header, the size and CRC from the directory, so
        // the two must agree before the data are taken.
        if (local.crc32 != dir.crc32 || local.compressedSize != dir.compressedSize ||
            local.uncompressedSize != dir.uncompressedSize || local.method != dir.method ||
            local.fileName != dir.fileName)
            Fail(MismatchReport(local, dir), __LINE__);

        if (!IsSafeEntryName(dir.fileName))
            Fail("refused zip entry with an unsafe name: " + dir.fileName, __LINE__);
        if (dir.method != 0 || dir.compressedSize != dir.uncompressedSize)
            Fail("refused compressed zip entry (method " + std::to_string(dir.method) + "): " + dir.fileName,
                __LINE__);
        // Bytes would quietly return a shorter string, so the length is checked beforehand.
        if (dir.compressedSize > r.Remaining())
            Fail("refused zip entry larger than the archive: " + dir.fileName, __LINE__);
        std::string data = r.Bytes(dir.compressedSize);
        if (Crc32(data.data(), data.size()) != dir.crc32)
            Fail("refused zip entry whose data fail the CRC check: " + dir.fileName, __LINE__);
        readFiles.emplace(dir.fileName, std::move(data));
    }
    // Nothing can fail after this point, so map and records change together.
    files.swap(readFiles);
    entries.swap(readEntries);
}

} // namespace zip
} // namespace Norvak
