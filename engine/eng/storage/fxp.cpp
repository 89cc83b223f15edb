// FXP program files: a 60-byte big-endian header of the published plug-in
// program format, then an opaque chunk that holds one settings stream.
//
//   0 "CcnK"   4 byte size   8 "FPCh" (opaque chunk; "FxCk" is a parameter list)
//  12 format version   16 plug-in id   20 plug-in version   24 program count
//  28 program name (28 bytes, zero-terminated)   56 chunk size   60 chunk
#include <algorithm>
#include <cstring>

#include "bas/error.h"
#include "bas/ustream.h"
#include "eng/presets/presets.h"

namespace kelm {

namespace {

// Packs the first character into the highest byte, the order bigEndianAt gives, so "CcnK" becomes
// 0x43636E4B and the two compare directly. The detour through uint8_t keeps a negative char from
// spreading sign bits into the other bytes.
constexpr uint32_t fourChars(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
        uint32_t(uint8_t(c[3]));
}

// Four bytes must be readable at p; the callers check the size or read a full header first.
uint32_t bigEndianAt(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

constexpr uint32_t kChunkMagic = fourChars("CcnK");
constexpr uint32_t kOpaqueChunk = fourChars("FPCh");
constexpr uint32_t kParameterList = fourChars("FxCk");
constexpr size_t kProgramNameBytes = 28;
// One less than the field, so that a name cut by writeFxp still ends in a zero.
constexpr size_t kProgramNameChars = 27;

bool isReplacedChar(char c) { return c == '/' || c == ':' || c == '\\' || c == '_'; }

} // namespace

bool Preset::isAcceptedFxpId(uint32_t id)
{
    if (id == fourChars("4562") || id == fourChars("w421") || id == fourChars("0184"))
        return true;
    // Beside the three fixed ids, eight pass by pattern: "Sv", a digit from 3 to 6, then l or m.
    // "Sv5m" is accepted, "Sv7m" is not.
    const char c0 = char(id >> 24), c1 = char(id >> 16), d = char(id >> 8), last = char(id);
    return c0 == 'S' && c1 == 'v' && d >= '3' && d <= '6' && (last == 'l' || last == 'm');
}

bool hasFxpChunkHeader(const uint8_t* data, size_t size)
{
    // Null and short data are ruled out before the magic words are read. Unlike readFxp, this does
    // not recognise a parameter list.
    return data && size > 64 && bigEndianAt(data) == kChunkMagic && bigEndianAt(data + 8) == kOpaqueChunk;
}

// Walks both names side by side. With "A_B" from the file and "A:B" in the header the result is
// "A:B", provided isValidFileNameChar refuses the colon. Any other difference means the names do
// not belong together, and the current one stays.
void Preset::restoreNameFromFxp(const std::string& programName)
{
    // The current name came from the file name, where the file system replaced
    // the characters it cannot hold; the header keeps them.
    const std::string& current = name;
    std::string result;
    size_t i = 0;
    for (; i < programName.size() && i < current.size(); ++i) {
        const char fromFile = current[i];
        const char fromHeader = programName[i];
        if (fromFile == fromHeader)
            result += fromFile;
        else if (isReplacedChar(fromFile) && !isValidFileNameChar(fromHeader))
            result += fromHeader;
        else
            return;
    }
    if (i < programName.size())
        return; // the current name ran out first
    // readFxp passes at most 27 characters, so the tail of a longer name comes from the current
    // one.
    result.append(current, i, std::string::npos);
    setName(result, 0);
}

bool Preset::readFxp(UStream& stream, std::string& error)
{
    if (!KELM_CHECK(!fileRef.isEmpty())) {
        error = "not a FXP file";
        return false;
    }
    if (!stream.isGood()) {
        error = stream.hasError() ? stream.errorText() : "empty file";
        return false;
    }
    // Holds the 60 header bytes and the first four of the chunk; the seek further down steps back
    // over those four.
    uint8_t head[64];
    const size_t got = stream.read(head, sizeof head);
    if (got < sizeof head) {
        error = got == 0 && stream.atEnd() ? "empty file" : "not a FXP file";
        return false;
    }
    const uint32_t chunkMagic = bigEndianAt(head);
    const uint32_t formatMagic = bigEndianAt(head + 8);
    const uint32_t pluginId = bigEndianAt(head + 16);
    const int32_t chunkSize = int32_t(bigEndianAt(head + 56));
    if (chunkMagic != kChunkMagic || (formatMagic != kOpaqueChunk && formatMagic != kParameterList)) {
        error = "not a FXP file";
        return false;
    }
    const char* nameField = reinterpret_cast<const char*>(head + 28);
    // The field may be full without a closing zero, hence the bounded length. The name may already
    // have changed when a later check refuses the file.
    restoreNameFromFxp(std::string(nameField, strnlen(nameField, kProgramNameChars)));
    static_assert(kProgramNameBytes == 28);

    if (!isAcceptedFxpId(pluginId) || formatMagic != kOpaqueChunk) {
        error = "not a FXP preset";
        return false;
    }
    stream.seek(-4, UStream::FromCurrent);
    // A stored size of 0x80000000 or more is negative in chunkSize and is refused here, before
    // memory is taken for it.
    if (chunkSize <= 0 || uint32_t(chunkSize) > kMaxFxpChunkBytes) {
        error = "invalid FXP";
        return false;
    }
    std::vector<uint8_t> chunk(static_cast<size_t>(chunkSize));
    if (stream.read(chunk.data(), chunk.size()) != chunk.size()) {
        error = "FXP file is incomplete";
        return false;
    }
    MemUStream chunkStream(chunk.data(), chunk.size());
    Archive ar(&chunkStream, true);
    deserialize(ar, false);
    if (ar.failed()) {
        error = ar.hasEntry("VERSION_ERROR") ? "cannot read this FXP file (wrong version)"
                                             : "corrupt FXP file: " + ar.errorText();
        return false;
    }
    return true;
}

bool writeFxp(const std::string& programName, const char pluginId[4], const std::vector<uint8_t>& chunk,
    std::vector<uint8_t>& out)
{
    // Clearing first leaves out empty on refusal; it also means that chunk must not be the same
    // vector as out.
    out.clear();
    if (chunk.empty() || chunk.size() > kMaxFxpChunkBytes)
        return false;
    out.reserve(kFxpHeaderBytes + chunk.size());
    putBigEndian(out, kChunkMagic);
    // With the 60-byte header, a chunk of 100 bytes gives 60 - 8 + 100 = 152.
    putBigEndian(out, uint32_t(kFxpHeaderBytes - 8 + chunk.size())); // bytes after this field
    putBigEndian(out, kOpaqueChunk);
    putBigEndian(out, 1); // format version
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(pluginId[i]));
    putBigEndian(out, 1); // plug-in version
    putBigEndian(out, 1); // one program
    char nameField[kProgramNameBytes] = {};
    std::memcpy(nameField, programName.data(), std::min(programName.size(), kProgramNameChars));
    out.insert(out.end(), nameField, nameField + kProgramNameBytes);
    putBigEndian(out, uint32_t(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return true;
}

} // namespace kelm
