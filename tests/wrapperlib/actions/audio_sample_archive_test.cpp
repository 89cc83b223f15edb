// User-sample references: the path kept in its 256-byte array, and the archive form
// that presets and states carry, read back whole or not at all.
#include "actions/AudioSampleArchive.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Norvak::WrapperLib::AudioSample;
using Norvak::WrapperLib::DeserializeAudioSample;
using Norvak::WrapperLib::SerializeAudioSample;

namespace {

AudioSample Make(const std::string& path, int32_t indexer, int32_t entry)
{
    AudioSample s;
    s.SetPath(path);
    s.indexerId = indexer;
    s.fileIndex = entry;
    return s;
}

void ExpectSame(const AudioSample& a, const AudioSample& b)
{
    EXPECT_EQ(std::memcmp(a.path, b.path, sizeof(a.path)), 0);
    EXPECT_EQ(a.pathLength, b.pathLength);
    EXPECT_EQ(a.indexerId, b.indexerId);
    EXPECT_EQ(a.fileIndex, b.fileIndex);
}

} // namespace

// Long paths are cut to 255 bytes, before a UTF-8 character that would not fit whole.
TEST(AudioSample, PathsAreCutToTheirArrayAtACharacterBoundary)
{
    struct Case {
        std::string text;
        uint64_t kept;
    };
    const Case cases[] = {
        {std::string(300, 'a'), 255},
        {std::string(254, 'a') + "\xC3\xA9", 254}, // the two-byte character would end at 256
        {std::string(253, 'a') + "\xC3\xA9", 255},
        {std::string(253, 'a') + "\xE2\x82\xAC", 253},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        AudioSample s;
        s.SetPath(c.text);
        EXPECT_EQ(s.pathLength, c.kept);
        EXPECT_EQ(std::string(s.path), c.text.substr(0, c.kept));
        EXPECT_EQ(s.path[255], '\0');
    }
}

TEST(AudioSample, ArchiveFormRoundTrips)
{
    const AudioSample records[] = {AudioSample(), Make("Pianos/C4 soft.wav", 3, 7), Make("/home/u/x.flac", 0, -1),
        Make(std::string(255, 'p'), -7, 2147483647), Make("D\xC3\xA9j\xC3\xA0 vu.wav", 1, 0)};
    for (const AudioSample& r : records) {
        SCOPED_TRACE(r.path);
        ExpectSame(DeserializeAudioSample(SerializeAudioSample(r)), r);
    }
}

// Bytes that end early, are not an archive or hold a path longer than its length
// give the empty record, never a half-filled one.
TEST(AudioSample, UnreadableBytesGiveTheEmptyRecord)
{
    Norvak::test::LogCapture log({"parameters"});
    const std::string whole = SerializeAudioSample(Make("Pianos/C4.wav", 3, 7));
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectSame(DeserializeAudioSample(whole.substr(0, n)), AudioSample());
    }
    EXPECT_TRUE(log.Contains("[AudioSample]: Unable to deserialize audio sample data"));
    std::string lying = whole;
    const size_t at = lying.find("Pianos");
    ASSERT_NE(at, std::string::npos);
    lying[at + 13] = 'X'; // the path now runs past its length
    ExpectSame(DeserializeAudioSample(lying.data(), static_cast<uint32_t>(lying.size())), AudioSample());
    ExpectSame(DeserializeAudioSample(nullptr, 0), AudioSample());
}
