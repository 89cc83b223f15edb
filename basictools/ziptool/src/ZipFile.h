// Zip archives whose entries are stored without compression, held whole in memory.
// Export bundles of presets are written with it and read back by the importer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Norvak {
namespace zip {

class ZipFile {
public:
    // One record of the central directory, fields in their stored order.
    struct DirectoryEntry {
        uint16_t versionMadeBy = 0;
        uint16_t versionNeeded = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t modTime = 0;
        uint16_t modDate = 0;
        uint32_t crc32 = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint16_t diskNumberStart = 0;
        uint16_t internalAttributes = 0;
        uint32_t externalAttributes = 0;
        uint32_t localHeaderOffset = 0;
        std::string fileName;
        std::string extraField;
        std::string fileComment;
    };

    static constexpr std::size_t kMaxEntries = 65535;

    ZipFile() = default;

    // Reads the whole source and adds it as a stored entry. False (and a log line)
    // for a name already present.
    bool AddFile(const std::string& name, std::istream& source);

    // Writes the archive from position 0 of the destination. Throws CException
    // when an entry has no data.
    void Save(std::ostream& destination) const;

    // Reads an archive from position 0 of the source. A source that does not start
    // with a local header gives an empty container and a warning. Throws CException
    // for a damaged archive and for entries it refuses: compressed, failing their
    // CRC, reaching beyond the data, or named with an absolute path, a drive, a
    // backslash or a ".." element. Nothing is kept from a refused archive.
    void Load(std::istream& source);

    const std::map<std::string, std::string>& GetFiles() const { return files; }
    const std::vector<DirectoryEntry>& GetEntries() const { return entries; }

    // The zip format's CRC-32 (reflected 0x04C11DB7, initial and final complement).
    static uint32_t Crc32(const void* bytes, std::size_t length);

    // MS-DOS time and date words of a broken-down local time.
    static void ToDosDateTime(const std::tm& t, uint16_t& time, uint16_t& date);

    // True for an entry name that stays inside the folder it is extracted to.
    static bool IsSafeEntryName(const std::string& name);

private:
    std::map<std::string, std::string> files;
    std::vector<DirectoryEntry> entries;
};

} // namespace zip
} // namespace Norvak
