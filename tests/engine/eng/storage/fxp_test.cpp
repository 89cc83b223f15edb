/*
 * Checks how presets travel through FXP files: a 60-byte header of big-endian words, followed by a
 * chunk with a little-endian settings stream. The usual path is that settingsStream makes the
 * chunk, fxpFile wraps it, a test overwrites header words or body bytes, and readFxpBytes loads
 * the result and hands back the error text, where empty means success. The preset must be named
 * after its file before the read, because reading may restore characters of that name from the
 * header. A Python script and the dump tool serve as a second writer and a second reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bas/error.h"
#include "eng/presets/presets.h"
#include "tests/engine/eng/storage/archive_test_support.h"
#include "tests/support/TempFolder.h"

namespace kelm {
namespace {

using test::Bytes;

// Another version is written over a finished stream, into bytes 4 to 7, lowest byte first. The
// rest stays as the current writer made it, so the version word is the one thing a reader can
// object to.
Bytes settingsStream(const std::string& name = "Grand", uint32_t version = kSettingsVersion)
{
    Preset p;
    p.reset(2, kPartWhole);
    p.name = name;
    p.params.flags = 0;
    p.params.instrumentKey = {"grand", "d", "Grand D"};
    Bytes out;
    std::string error;
    EXPECT_TRUE(writeSettingsStream(p, true, out, error)) << error;
    if (version != kSettingsVersion)
        for (int i = 0; i < 4; ++i)
            out[4 + size_t(i)] = uint8_t(version >> (8 * i));
    return out;
}

// The default chunk is built anew on each call. A refusal by writeFxp shows up as a failure here,
// so callers need not check for it.
Bytes fxpFile(const std::string& programName, const char* id = "Sv6l", const Bytes& chunk = settingsStream())
{
    Bytes out;
    EXPECT_TRUE(writeFxp(programName, id, chunk, out));
    return out;
}

// For the header words of an FXP file; numbers inside the settings stream have the opposite byte
// order. The four bytes must already exist.
void putBigEndian(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Reads an FXP into a user preset named from its file.
std::string readFxpBytes(const Bytes& bytes, Preset& p, const std::string& fileName = "Grand.fxp")
{
    p.reset(2, kPartWhole);
    EXPECT_TRUE(p.setFile(FsPath("/presets/" + fileName, true)));
    // The preset gets the file's stem as its name before the read, "Night_Song" for
    // "Night_Song.fxp", since readFxp compares this name with the one in the header.
    FsPath stemmed = p.fileRef;
    removeExtension(stemmed);
    p.name = stemmed.componentFromEnd(0);
    MemUStream in(bytes.data(), bytes.size());
    std::string error;
    p.readFxp(in, error);
    return error;
}

TEST(Fxp, AcceptedIdentifiers)
{
    // The first character lands in the top byte, as when the identifier is read from the file as a
    // big-endian word. The casts to uint8_t keep a character with its top bit set from spreading
    // into the higher bytes.
    auto id = [](const char* s) {
        return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
            uint32_t(uint8_t(s[3]));
    };
    for (const char* good : {"4562", "w421", "0184", "Sv3l", "Sv6l", "Sv3m", "Sv6m", "Sv4m"})
        EXPECT_TRUE(Preset::isAcceptedFxpId(id(good))) << good;
    for (const char* bad : {"Sv7l", "Sv2m", "Sv6x", "sv6l", "4563"})
        EXPECT_FALSE(Preset::isAcceptedFxpId(id(bad))) << bad;
}

TEST(Fxp, FileWrittenByAnIndependentScriptLoads)
{
    TempFolder folder;
    const Bytes chunk = settingsStream("Stored name");
    const std::string chunkPath = folder / "chunk.bin";
    const std::string fxpPath = folder / "Night_Song.fxp";
    // The stream is a temporary and closes at the end of the statement, so the script finds a
    // complete chunk file.
    std::ofstream(chunkPath, std::ios::binary).write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
    const std::string command = "/usr/bin/python3 " NORVAK_SOURCE_DIR "/tests/engine/eng/storage/make_fxp.py '" +
        chunkPath + "' '" + fxpPath + "' 'Night/Song' Sv5m";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::ifstream file(fxpPath, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), chunk.size() + 60);
    // The engine's own writer produces the same bytes.
    EXPECT_EQ(fxpFile("Night/Song", "Sv5m", chunk), bytes);

    Preset p;
    EXPECT_EQ(readFxpBytes(bytes, p, "Night_Song.fxp"), "");
    EXPECT_EQ(p.name, "Night/Song"); // restored from the header; names from the stream are dropped
    EXPECT_EQ(p.params.instrumentKey.familyKey, "grand");
    EXPECT_EQ(p.kind, 2);

    // The dump tool reads it too.
    const std::string dump = NORVAK_BINARY_DIR "/tools/kelm-dump '" + fxpPath + "' > '" + folder / "dump.txt" + "'";
    ASSERT_EQ(std::system(dump.c_str()), 0);
    std::ifstream dumped(folder / "dump.txt");
    const std::string text((std::istreambuf_iterator<char>(dumped)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("program name: Night/Song"), std::string::npos) << text;
    // The dump shows the name stored in the stream, which readFxp dropped above in favour of the
    // header's.
    EXPECT_NE(text.find("name: Stored name"), std::string::npos) << text;
    EXPECT_NE(text.find("instrument: grand / d"), std::string::npos) << text;
}

// Each entry spoils one thing in a good file, so its error text shows which check caught it. The
// words changed are the chunk magic at 0, the format magic at 8, the identifier at 16 and the
// chunk size at 56. A parameter list is a known format and gets "not a FXP preset", while an
// unknown format magic gets "not a FXP file".
TEST(Fxp, RefusedFiles)
{
    const Bytes good = fxpFile("Grand");
    auto withWord = [&](size_t at, uint32_t v) {
        Bytes b = good;
        putBigEndian(b, at, v);
        return b;
    };
    // The size word is set to 3 to agree with the three bytes behind the header, so the file is
    // refused for its total length and not as incomplete.
    Bytes shortFile(good.begin(), good.begin() + 60);
    shortFile.resize(63, 0);
    putBigEndian(shortFile, 56, 3);
    const Bytes incomplete(good.begin(), good.end() - 1);
    Bytes damaged = good;
    // One flipped bit in the last byte leaves all lengths intact, so it takes a check of the
    // content to notice it.
    damaged.back() ^= 0x40;
    Bytes exactLimit = good; // a 400000-byte chunk passes the size test and fails later
    // Zeros fill the file up to the declared size, so it is complete. The table expects no error
    // here, whereas one byte more in the size word is "invalid FXP".
    putBigEndian(exactLimit, 56, kMaxFxpChunkBytes);
    exactLimit.resize(60 + kMaxFxpChunkBytes, 0);

    const struct {
        const char* what;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"empty", {}, "empty file"},
        {"63 bytes", shortFile, "not a FXP file"},
        {"chunk magic", withWord(0, 0x43636e4c), "not a FXP file"},
        {"format magic", withWord(8, 0x46504368 + 1), "not a FXP file"},
        {"identifier Sv7l", withWord(16, 0x5376376c), "not a FXP preset"},
        {"parameter list", withWord(8, 0x4678436b), "not a FXP preset"},
        {"chunk size 0", withWord(56, 0), "invalid FXP"},
        {"chunk size 400001", withWord(56, kMaxFxpChunkBytes + 1), "invalid FXP"},
        {"chunk size top bit", withWord(56, 0x80000010u), "invalid FXP"},
        {"incomplete", incomplete, "FXP file is incomplete"},
        {"damaged body", damaged, "corrupt FXP file: inconsistent settings"},
        {"chunk of the limit", exactLimit, ""},
        {"newer stream", fxpFile("Grand", "Sv6l", settingsStream("Grand", kSettingsVersion + 1)),
            "cannot read this FXP file (wrong version)"},
    };
    for (const auto& c : cases) {
        Preset p;
        EXPECT_EQ(readFxpBytes(c.bytes, p), c.error) << c.what;
    }
}

// A settings stream whose body holds a preset item record of a newer version:
// the whole stream is then too new for this reader.
Bytes streamWithNewerItemRecord()
{
    Preset p;
    p.reset(2, kPartWhole);
    p.params.flags = 0;
    p.params.instrumentKey = {"grand", "d", "Grand D"};
    p.items.push_back({kPartEffectSlot, 1, "Slow chorus", "Fx"});
    // The body is written bare so that it can be changed before it is wrapped. A byte changed in a
    // finished stream reads as damage, as the damaged body in RefusedFiles does.
    DynamicMemUStream bodyStream;
    Archive inner(&bodyStream, false);
    p.writeBody(inner, true, kSettingsVersion);
    EXPECT_EQ(inner.errorText(), "");
    Bytes body = bodyStream.data();
    // The item record: u32 version, u32 code, then its name (u32 length, bytes).
    const std::string name = "Slow chorus";
    const auto at = std::search(body.begin(), body.end(), name.begin(), name.end());
    EXPECT_NE(at, body.end());
    // Three words of four bytes stand before the characters of the name, so the record's version
    // starts 12 bytes earlier. The next check confirms that a 1 is stored there before it becomes
    // 2.
    const size_t version = size_t(at - body.begin()) - 12;
    EXPECT_EQ(Bytes(body.begin() + long(version), body.begin() + long(version) + 4), (Bytes{1, 0, 0, 0}));
    body[version] = 2;
    return test::wrapSettingsBody(body, kSettingsVersion);
}

TEST(Fxp, NewerRecordInsideTheBodyIsAVersionProblem)
{
    Preset p;
    EXPECT_EQ(readFxpBytes(fxpFile("Grand", "Sv6l", streamWithNewerItemRecord()), p),
        "cannot read this FXP file (wrong version)");
}

// The stream has ended or failed before the read: the error text says so and
// is never empty (an empty text reads as success to the callers).
TEST(Fxp, StreamThatEndedOrFailedBeforeTheRead)
{
    const Bytes good = fxpFile("Grand");
    MemUStream ended(good.data(), good.size());
    Bytes all(good.size());
    ASSERT_EQ(ended.read(all.data(), all.size()), good.size());
    // Reading exactly all the bytes does not have to set the end state; this extra read runs past
    // the end and does.
    ended.read(all.data(), 1);
    ASSERT_TRUE(ended.atEnd());
    Preset p;
    p.reset(2, kPartWhole);
    ASSERT_TRUE(p.setFile(FsPath("/presets/Grand.fxp", true)));
    std::string error;
    EXPECT_FALSE(p.readFxp(ended, error));
    EXPECT_EQ(error, "empty file");

    TempFolder folder;
    CFileUStream missing;
    EXPECT_FALSE(missing.open(folder / "missing.fxp", "rb"));
    ASSERT_TRUE(missing.hasError());
    // Cleared so that the text left by the first half cannot pass for a new error.
    error.clear();
    EXPECT_FALSE(p.readFxp(missing, error));
    EXPECT_EQ(error, missing.errorText());
    EXPECT_NE(error, "");
}

// An FXP found by fuzzing whose version-14 sound record ends inside its
// sustain-velocity curve: a damaged-preset error, no internal error.
TEST(Fxp, SoundRecordEndingInsideACurveIsADamagedPreset)
{
    std::ifstream in(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/truncated-old-sound.fxp",
        std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    // A missing file would read as zero bytes and also give an error, so the size is checked
    // before the result means anything.
    ASSERT_EQ(bytes.size(), 666u);
    ScopedReportCapture reports;
    Preset p;
    const std::string error = readFxpBytes(bytes, p, "Old sound.fxp");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("internal"), std::string::npos) << error;
    for (const CapturedReport& r : reports.reports())
        EXPECT_NE(r.level, kReportInternalError) << r.tag << ": " << r.text;
}

// The names are compared character by character. Where the file name has a replacement such as '_'
// and the header has '/' or '\', the header's character comes back; the name never gets longer or
// shorter.
TEST(Fxp, ProgramNameRestoresReplacedCharacters)
{
    // Longer than the 28 bytes between offsets 28 and 56 that the header has for the name, so the
    // end of the name can come from the file name alone.
    const std::string longName = "A very long preset name of forty chars!!";
    ASSERT_EQ(longName.size(), 40u);
    const struct {
        std::string fileStem;
        std::string header;
        std::string result;
    } cases[] = {
        {"a_b", "a/b", "a/b"},
        {"a_b", "a-b", "a_b"}, // any other difference: unchanged
        {"a_b", "a_b", "a_b"},
        {"a:b", "a\\b", "a\\b"},
        {"ab", "abc", "ab"}, // the file name runs out first
        {"abc_d", "abc", "abc_d"}, // the header name runs out first: tail kept
        {longName, longName, longName},
    };
    for (const auto& c : cases) {
        Preset p;
        p.reset(2, kPartWhole);
        ASSERT_TRUE(p.setFile(FsPath("/presets/x.mfxp", true)));
        p.name = c.fileStem;
        const Bytes bytes = fxpFile(c.header, "Sv6l");
        MemUStream in(bytes.data(), bytes.size());
        std::string error;
        p.readFxp(in, error);
        EXPECT_EQ(error, "") << c.header;
        EXPECT_EQ(p.name, c.result) << c.fileStem << " / " << c.header;
    }
    // A parameter-list program is refused, after its name was restored.
    Bytes list = fxpFile("a/b", "Sv6l");
    putBigEndian(list, 8, 0x4678436b); // "FxCk"
    Preset p;
    EXPECT_EQ(readFxpBytes(list, p, "a_b.fxp"), "not a FXP preset");
    EXPECT_EQ(p.name, "a/b");
}

TEST(Fxp, HeaderDetection)
{
    const Bytes file = fxpFile("x");
    EXPECT_TRUE(hasFxpChunkHeader(file.data(), file.size()));
    const Bytes stream = settingsStream();
    EXPECT_FALSE(hasFxpChunkHeader(stream.data(), stream.size()));
    // The header is complete within 60 bytes, yet the first 64 bytes of a good file are not
    // recognised.
    EXPECT_FALSE(hasFxpChunkHeader(file.data(), 64));
    Bytes out;
    EXPECT_FALSE(writeFxp("x", "Sv6l", Bytes(kMaxFxpChunkBytes + 1, 0), out));
}

} // namespace
} // namespace kelm
