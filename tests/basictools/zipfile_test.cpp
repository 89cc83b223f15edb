/*
 * Exercises a ZIP archive class from three sides: the exact bytes it writes, its agreement with
 * the unzip, zip and Python tools, and its refusal of damaged or unsuitable input. Most tests
 * build an archive in memory, save it to a string, sometimes patch bytes at known offsets, and
 * load it again. Loading reports a refusal by throwing, which a helper turns into text so that
 * tests can compare messages. The tests share no state, and those that need files work in a
 * temporary directory of their own.
 */
#include "ziptool/src/ZipFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Exception.h"
#include "tests/support/TempDir.h"

using Norvak::zip::ZipFile;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

namespace stdfs = std::filesystem;

// The order of the vector is the order of insertion, which the layout and round-trip tests depend
// on. A refused name, such as a duplicate, fails the calling test but does not stop the build, so
// the returned archive may then lack that entry.
ZipFile Build(const std::vector<std::pair<std::string, std::string>>& files)
{
    ZipFile zip;
    for (const auto& [name, data] : files) {
        std::istringstream in(data);
        EXPECT_TRUE(zip.AddFile(name, in)) << name;
    }
    return zip;
}

std::string Save(const ZipFile& zip)
{
    std::stringstream out;
    zip.Save(out);
    return out.str();
}

ZipFile Load(const std::string& bytes)
{
    std::istringstream in(bytes);
    ZipFile zip;
    zip.Load(in);
    return zip;
}

// The text of the exception that loading `bytes` throws; empty when it loads.
std::string LoadError(const std::string& bytes)
{
    // The loaded archive is thrown away, since just the outcome matters. An exception of another
    // type is not caught here and fails the calling test, so a stray standard library exception
    // can't pass for a refusal.
    try {
        Load(bytes);
    } catch (const Norvak::CException& e) {
        return e.what();
    }
    return "";
}

// Reads a little-endian value, the byte order of ZIP headers, whatever the host's order. The
// caller must make sure that at + 3 lies inside the string.
uint32_t Get32(const std::string& b, std::size_t at)
{
    uint32_t v = 0;
    // Going from the last byte down puts the first byte lowest: 50 4B 03 04 gives 0x04034B50.
    // Without the unsigned cast a byte such as 0xC2 would be sign-extended where char is signed,
    // and would set all the higher bits.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Overwrites four bytes in place, low byte first, so the archive keeps its length and the other
// offsets stay valid.
void Put32(std::string& b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put16(std::string& b, std::size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// Offsets in the archive of one entry named "a" holding "abc".
constexpr std::size_t kCentral = 34;
// The local header takes 30 bytes, the name one and the data three, so the directory starts at 34.
// Its single record is 46 bytes plus the name, which puts the end record at 34 + 47 = 81. Tests
// that use these offsets must keep exactly this entry.
constexpr std::size_t kEnd = 81;

} // namespace

TEST(ZipFile, Crc32MatchesPublishedCheckValues)
{
    // The CRC-32/ISO-HDLC check value and the CRC of "abc" as zlib.crc32 gives it.
    EXPECT_EQ(ZipFile::Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(ZipFile::Crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(ZipFile::Crc32("", 0), 0u);
}

TEST(ZipFile, OneEntryLayout)
{
    const std::string bytes = Save(Build({{"a", "abc"}}));
    // The end record adds 22 bytes to the 81 before it. The test stops here on a mismatch, because
    // the reads below use fixed offsets and could run past a shorter string.
    ASSERT_EQ(bytes.size(), 103u);
    EXPECT_EQ(Get32(bytes, 0), 0x04034B50u);
    EXPECT_EQ(Get32(bytes, 14), 0x352441C2u);
    // The name is followed directly by the data, which shows that no extra field is written and
    // that the data are stored as they are.
    EXPECT_EQ(bytes.substr(30, 4), "aabc");
    EXPECT_EQ(Get32(bytes, kCentral), 0x02014B50u);
    EXPECT_EQ(Get32(bytes, kCentral + 42), 0u); // local header offset
    EXPECT_EQ(Get32(bytes, kEnd), 0x06054B50u);
    // Two adjacent 16-bit counters are read as one value, so a 1 in both gives 0x00010001.
    EXPECT_EQ(Get32(bytes, kEnd + 8), 0x00010001u); // one record on this disk, one in total
    // Size of the directory, 46 + 1 bytes, followed by its offset.
    EXPECT_EQ(Get32(bytes, kEnd + 12), 47u);
    EXPECT_EQ(Get32(bytes, kEnd + 16), 34u);
}

TEST(ZipFile, EntriesRoundTripInOrder)
{
    std::string binary(300, '\0');
    // The multiplier is odd and there are more than 256 bytes, so every byte value occurs,
    // including zero and the line endings that a text-mode copy or a C string would spoil.
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 7);
    const ZipFile zip = Build({{"zeta.preset", "first"}, {"Factory/alpha.bin", binary}, {"empty", ""}});
    ASSERT_EQ(zip.GetEntries().size(), 3u);
    // The second local header comes right after the first entry: 30 header bytes, the 11 letters
    // of its name and the 5 bytes of its data, 46 in all.
    EXPECT_EQ(zip.GetEntries()[1].localHeaderOffset, 30u + 11 + 5);

    const ZipFile back = Load(Save(zip));
    ASSERT_EQ(back.GetEntries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(back.GetEntries()[i].fileName, zip.GetEntries()[i].fileName);
    EXPECT_EQ(back.GetFiles(), zip.GetFiles());
}

TEST(ZipFile, DuplicateNameIsRefused)
{
    ZipFile zip = Build({{"a", "abc"}});
    std::istringstream other("other");
    // The refusal comes as a return value, not as an exception, and must leave both the entry list
    // and the stored data as they were.
    EXPECT_FALSE(zip.AddFile("a", other));
    EXPECT_EQ(zip.GetEntries().size(), 1u);
    EXPECT_EQ(zip.GetFiles().at("a"), "abc");
}

TEST(ZipFile, DosDateAndTime)
{
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    uint16_t time = 0, date = 0;
    ZipFile::ToDosDateTime(t, time, date);
    // The time packs hours, minutes and halved seconds: 5 << 11 is 0x2800, 6 << 5 is 0xC0 and 7 /
    // 2 is 3, together 0x28C3, so the odd second is lost. The date counts years from 1980 and
    // months from one: 41 << 9 is 0x5200, 3 << 5 is 0x60 and the day is 4, together 0x5264.
    EXPECT_EQ(time, 0x28C3);
    EXPECT_EQ(date, 0x5264);
}

TEST(ZipFile, EmptyArchivesAndNonZipData)
{
    const std::string empty = Save(ZipFile());
    ASSERT_EQ(empty.size(), 22u);
    EXPECT_EQ(Get32(empty, 0), 0x06054B50u);
    // With no entries just the end record remains: its signature, then zero for the disk numbers,
    // counts, size, offset and comment length.
    EXPECT_EQ(empty.substr(4), std::string(18, '\0'));

    // Data that don't start like an archive load as an empty one and don't throw, so a caller
    // can't tell them from a real empty archive by the result.
    for (const std::string& bytes : {std::string(), std::string("not a zip at all"), empty}) {
        const ZipFile zip = Load(bytes);
        EXPECT_TRUE(zip.GetFiles().empty());
        EXPECT_TRUE(zip.GetEntries().empty());
    }
}

// The archives we write must be readable by the standard tools.
TEST(ZipFile, StandardToolsAcceptOurArchives)
{
    const Norvak::test::TempDir temp;
    const std::string& dir = temp.Path();
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 131) & 0xFF);
    const std::string path = dir + "/bundle.zip";
    temp.Write("bundle.zip", Save(Build({{"playlist.xml", "<rootnode/>"}, {"Ostinel/Factory/A.preset", binary}})));

    // The quotes keep the path one shell word. A test run of unzip checks the stored CRCs and
    // returns nonzero on a warning or an error.
    EXPECT_EQ(std::system(("unzip -tqq '" + path + "'").c_str()), 0);
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(' '.join('%s:%d:%08x' % (i.filename, i.file_size, i.CRC) for i in z.infolist()))\n";
    temp.Write("check.py", script);
    const std::string listing = dir + "/listing.txt";
    // The script's assertion also ends in a nonzero status. Stopping here avoids comparing a
    // listing that was never completed.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir + "/check.py' '" + path + "' > '" + listing + "'").c_str()), 0);
    auto crcText = [](const std::string& data) {
        // Room for eight hex digits and the terminator; the zero padding matches the %08x of the
        // script.
        char text[9];
        std::snprintf(text, sizeof text, "%08x", ZipFile::Crc32(data.data(), data.size()));
        return std::string(text);
    };
    EXPECT_EQ(Norvak::test::ReadWholeFile(listing), "playlist.xml:11:" + crcText("<rootnode/>") + " Ostinel/Factory/A.preset:5000:" + crcText(binary) + "\n");
}

TEST(ZipFile, LoadsArchivesMadeByZip)
{
    const Norvak::test::TempDir temp;
    const std::string& dir = temp.Path();
    stdfs::create_directories(dir + "/in/sub");
    std::string binary;
    for (int i = 0; i < 1000; ++i)
        binary += static_cast<char>(i & 0xFF);
    temp.Write("in/a.txt", "hello\n");
    temp.Write("in/sub/b.bin", binary);
    // Level 0 makes zip store the data, as compressed entries would be refused. The recursion also
    // adds a record for the directory sub itself, which the loader has to accept. The archive is
    // written one level up, outside the tree being packed.
    ASSERT_EQ(std::system(("cd '" + dir + "/in' && zip -0 -q -r ../made.zip a.txt sub").c_str()), 0);

    std::ifstream in(dir + "/made.zip", std::ios::binary);
    ZipFile zip;
    zip.Load(in);
    EXPECT_EQ(zip.GetFiles().at("a.txt"), "hello\n");
    EXPECT_EQ(zip.GetFiles().at("sub/b.bin"), binary);
}

TEST(ZipFile, DamagedArchivesAreRefused)
{
    const std::string good = Save(Build({{"a", "abc"}}));
    // The error is the expected start of the message. The deflate case changes the method in both
    // headers, since a change in one alone would be a header mismatch. Offset 33 is the last data
    // byte: turning c into C leaves the two stored CRCs in agreement, so it takes a CRC of the
    // data themselves to notice it. Cutting at 81 leaves no signature to read, which is reported
    // as 0.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* error;
    } cases[] = {
        {"second disk", [](std::string& b) { Put16(b, kEnd + 4, 1); },
            "We dont support more than one disk, this disk id is 1the central dir records start on disk 0"},
        {"records split over disks", [](std::string& b) { Put16(b, kEnd + 8, 2); },
            "We dont support more than one disk, this disk id is ("},
        {"no end record", [](std::string& b) { b.resize(kEnd); },
            "incorrect file format, signature of end dir central in zip file is 0"},
        {"local header moved", [](std::string& b) { Put32(b, kCentral + 42, 4); },
            "incorrect file format, signature of local header in zip file is "},
        {"local CRC differs from the directory", [](std::string& b) { Put32(b, 14, 1); },
            "incorrect local header always 0[0]\n"},
        // Entries we refuse although headers agree.
        {"deflated entry", [](std::string& b) { Put16(b, 8, 8), Put16(b, kCentral + 10, 8); },
            "refused compressed zip entry"},
        {"data failing the CRC", [](std::string& b) { b[33] = 'C'; }, "refused zip entry whose data fail the CRC"},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps one damage from hiding the next.
        std::string bytes = good;
        c.damage(bytes);
        EXPECT_THAT(LoadError(bytes), StartsWith(c.error)) << c.what;
    }

    // A directory record that sends the reader to a local header hidden in its own
    // comment, both claiming 2 GiB of data: refused without reading or reserving it.
    std::string hidden = good.substr(0, kCentral);
    // Header and name without the data: 30 + 1 bytes. Its sizes are raised to match those in the
    // directory, so that comparing the two headers finds no difference and the size check has to
    // refuse the entry.
    std::string fake = good.substr(0, 31);
    Put32(fake, 14, ZipFile::Crc32("abc", 3));
    Put32(fake, 18, 0x7FFFFFFF);
    Put32(fake, 22, 0x7FFFFFFF);
    std::string central = good.substr(kCentral, kEnd - kCentral);
    Put32(central, 20, 0x7FFFFFFF);
    Put32(central, 24, 0x7FFFFFFF);
    // Offset 32 holds the comment length, which makes the 31 bytes of the fake header belong to
    // this record.
    Put16(central, 32, static_cast<uint16_t>(fake.size()));
    // The real entry's 34 bytes and the 47 of the record come first, so the comment, and with it
    // the fake header, starts at 81.
    Put32(central, 42, static_cast<uint32_t>(kEnd));
    std::string end = good.substr(kEnd);
    // The directory now spans 47 + 31 = 78 bytes. Its start is still 34, so that field of the end
    // record needs no change.
    Put32(end, 12, static_cast<uint32_t>(central.size() + fake.size()));
    hidden += central + fake + end;
    EXPECT_THAT(LoadError(hidden), StartsWith("refused zip entry larger than the archive: a"));

    std::string crcMismatch = good;
    Put32(crcMismatch, 14, 1);
    // The value from the local header comes first and the one from the directory stands in
    // brackets; 891568578 is 0x352441C2 in decimal.
    EXPECT_THAT(LoadError(crcMismatch), HasSubstr("crc32, compressedsize, uncompressed, compressmethod, filename \n"
                                                  "1[891568578]\n3[3]\n3[3]\n0[0]\na[a]\n"));
}

TEST(ZipFile, WrongDirectoryOffsetOnlyWarns)
{
    std::string bytes = Save(Build({{"a", "abc"}}));
    // The directory really starts at 34. Loading must still deliver the data with 99 recorded
    // here.
    Put32(bytes, kEnd + 16, 99);
    EXPECT_EQ(Load(bytes).GetFiles().at("a"), "abc");
}

TEST(ZipFile, EntryNamesMustStayInsideTheTarget)
{
    // Two dots are refused as a whole path component, even in a/.. which would not leave the
    // target, but are allowed as part of a longer name. A leading slash, a drive letter and a
    // backslash are refused as well, whatever the platform.
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../../b", false},
        {"a/..", false},
        {"C:x", false},
        {"c:/x", false},
        {"a\\b", false},
        {"", false},
        {"a..b", true},
        {"dir/file", true},
        {"dir/", true},
        {"..a/b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZipFile::IsSafeEntryName(c.name), c.safe) << c.name;
        if (c.name[0] == '\0')
            continue;
        // Adding accepts these names, so the refusal comes from loading. The harmless first entry
        // shows that one bad name makes the whole load fail.
        const std::string error = LoadError(Save(Build({{"ok", "1"}, {c.name, "payload"}})));
        if (c.safe)
            EXPECT_EQ(error, "") << c.name;
        else
            EXPECT_THAT(error, StartsWith(std::string("refused zip entry with an unsafe name: ") + c.name)) << c.name;
    }
}

TEST(ZipFile, RefusesCompressedArchivesOfOtherTools)
{
    const Norvak::test::TempDir temp;
    const std::string& dir = temp.Path();
    const std::string path = dir + "/deflated.zip";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import zipfile; "
                           "zipfile.ZipFile('" +
                  path + "', 'w', zipfile.ZIP_DEFLATED).writestr('a.txt', 'x' * 1000)\"")
                              .c_str()),
        0);
    EXPECT_THAT(LoadError(Norvak::test::ReadWholeFile(path)), StartsWith("refused compressed zip entry (method 8): a.txt"));
}

// Random damage to a valid archive must end in a refusal or a consistent load,
// never in a crash (run under the sanitizers).
TEST(ZipFile, SurvivesRandomDamage)
{
    const std::string good = Save(Build({{"a.preset", "abc"}, {"dir/b.preset", std::string(200, 'b')}, {"c", ""}}));
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        if (round % 4 == 0) {
            // The remainder is below the current size, so at least one byte is cut off, and the
            // result may be empty.
            bytes.resize(rng() % bytes.size());
        } else {
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i)
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
        }
        // Just the archive's own exception counts as a refusal; another type would escape and fail
        // the test.
        try {
            const ZipFile zip = Load(bytes);
            for (const auto& [name, data] : zip.GetFiles()) {
                EXPECT_TRUE(ZipFile::IsSafeEntryName(name));
                // Data are stored uncompressed, so an entry larger than the whole input would mean
                // that a damaged size had been believed.
                EXPECT_LE(data.size(), bytes.size());
            }
        } catch (const Norvak::CException&) {
        }
    }
}
