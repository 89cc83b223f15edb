/*
 * Checks the text form of three records: playlists, the factory favourite flag and files to
 * import. Fixed strings pin the exact bytes, round trips show that reading undoes writing, and
 * damaged input shows that a failed read throws and leaves the caller's object as it was. Strings
 * are stored as a length, a space and the raw bytes, which is why spaces, line feeds and zero
 * bytes can appear inside them.
 */
#include "Preset/PresetRecords.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Preset/PresetArchive.h"

using namespace Norvak::JuceNorvakLib;

namespace {

// Takes any callable that writes to a stream and returns the text, so each serializer can be used
// inside an expression.
template <class Write>
std::string Written(Write&& write)
{
    std::ostringstream out;
    write(out);
    return out.str();
}

SPlaylists LiveSet()
{
    SPlaylists lists;
    // The second path contains a space, which a reader splitting on blanks would cut in two.
    lists.playlists.push_back({0, "Live", {{0, "a/b"}, {1, "c d"}}});
    return lists;
}

} // namespace

TEST(PresetRecords, WorkedExamplesByteForByte)
{
    // Each string follows its length: "4 Live", "3 a/b", and "3 c d", where the 3 makes the inner
    // space part of the text.
    EXPECT_EQ(Written([](std::ostream& o) { SerializePlaylists(o, LiveSet()); }),
        "22 serialization::archive 10 0 1 0 0 1 1 0 1 4 Live 0 0 0 2 1 0 1 3 a/b 0 3 c d 1\n");
    EXPECT_EQ(Written([](std::ostream& o) { SerializeFactoryModified(o, {true}); }),
        "22 serialization::archive 10 0 7 1\n");
    const std::vector<FileToImport> files = {{"Samples/k.wav", "RIFF"}, {"x.txt", ""}};
    // "Samples/k.wav" is 13 bytes long. The empty content of x.txt is written as length 0 and
    // still gets its separating space, hence the blank before the line feed.
    EXPECT_EQ(Written([&](std::ostream& o) { SerializeFilesToImport(o, files); }),
        "22 serialization::archive 10 0 0 2 1 0 1 13 Samples/k.wav 4 RIFF 5 x.txt 0 \n");
    EXPECT_EQ(Written([](std::ostream& o) { SerializePlaylists(o, SPlaylists{}); }),
        "22 serialization::archive 10 0 1 0 0 0 1\n");
}

TEST(PresetRecords, RoundTripsKeepEveryByte)
{
    SPlaylists lists = LiveSet();
    // A name with a two-byte UTF-8 character and a line feed, in a playlist without entries.
    lists.playlists.push_back({7, "My Set \xC3\xA9\n", {}});
    std::istringstream playlistText(Written([&](std::ostream& o) { SerializePlaylists(o, lists); }));
    SPlaylists readLists;
    readLists.playlists.push_back({}); // emptied by the read
    DeserializePlaylists(readLists, playlistText);
    EXPECT_EQ(readLists, lists);

    // The explicit length of 7 is needed: without it the string would end at the zero byte after
    // "a".
    const std::string binary("a\0b\n\xFF c", 7);
    const std::vector<FileToImport> files = {{"C:\\Users\\a\\k.wav", binary}, {"e/empty", ""}};
    std::vector<FileToImport> readFiles;
    DeserializeFilesToImport(readFiles, Written([&](std::ostream& o) { SerializeFilesToImport(o, files); }));
    ASSERT_EQ(readFiles.size(), 2u);
    // Backslashes in a path come back as forward slashes; the content, below, comes back byte for
    // byte.
    EXPECT_EQ(readFiles[0].path, "C:/Users/a/k.wav");
    EXPECT_EQ(readFiles[0].content, binary);
    EXPECT_EQ(readFiles[1], files[1]);

    for (bool favorite : {false, true}) {
        std::istringstream in(Written([&](std::ostream& o) { SerializeFactoryModified(o, {favorite}); }));
        // The record starts with the opposite value, so a read that changed nothing would fail for
        // both flags.
        PresetDataFactoryModified record{!favorite};
        DeserializeFactoryModified(record, in);
        EXPECT_EQ(record.favorite, favorite);
    }
}

TEST(PresetRecords, PathsThatAreNotUtf8AreRefusedBothWays)
{
    // 0xC3 announces a two-byte character, but "(" is no continuation byte. Writing refuses it
    // too, so such a path cannot get into an archive.
    const std::vector<FileToImport> bad = {{"Samples/\xC3(.wav", "x"}};
    std::ostringstream out;
    EXPECT_THROW(SerializeFilesToImport(out, bad), std::range_error);

    // Hand-written: a lone continuation byte, an overlong slash and a surrogate.
    for (const std::string path : {"\x80", "\xC0\xAF", "\xED\xA0\x80"}) {
        // The length is computed from the path, so the record is well formed and the encoding is
        // its one defect.
        const std::string text = "22 serialization::archive 10 0 0 1 1 0 1 " + std::to_string(path.size()) + " " +
            path + " 1 x\n";
        std::vector<FileToImport> files = {{"kept", "kept"}};
        EXPECT_THROW(DeserializeFilesToImport(files, text), std::range_error) << text;
        // The old entry must survive, so a reader may not clear or fill the target before the
        // whole input has been accepted.
        EXPECT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path, "kept");
    }
}

TEST(PresetRecords, EveryTruncationIsRefusedAndLeavesTheTargetAlone)
{
    const std::string text = Written([](std::ostream& o) { SerializePlaylists(o, LiveSet()); });
    // The last token is the final index: cutting only the line feed still reads.
    for (std::size_t cut = 0; cut + 2 < text.size(); ++cut) {
        SPlaylists lists;
        lists.playlists.push_back({9, "kept", {}});
        // The longest prefix tried ends at "c d", without the closing " 1" and line feed; the
        // shortest is empty.
        std::istringstream in(text.substr(0, cut));
        EXPECT_ANY_THROW(DeserializePlaylists(lists, in)) << cut;
        ASSERT_EQ(lists.playlists.size(), 1u);
        EXPECT_EQ(lists.playlists[0].name, "kept");
    }
    // A count far beyond the input is refused before anything is made for it.
    std::vector<FileToImport> files;
    // The count is 2 to the power of 60, with almost no text behind it.
    EXPECT_ANY_THROW(DeserializeFilesToImport(files, "22 serialization::archive 10 0 0 1152921504606846976 1\n"));
    EXPECT_TRUE(files.empty());
}
