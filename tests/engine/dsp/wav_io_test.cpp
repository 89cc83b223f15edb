// The sound-file reader against files written by sox at test time, hand-built
// files for the chunk-layout corner cases, and a bounded mutation run.
#include "dsp/wav_io.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "tests/support/TempFolder.h"

using kelm::WavIo;

namespace {

// The material every sox file is converted from: 16-bit stereo, so that every
// target format holds it exactly and the expected floats are value / 32768.
const int16_t kSource[] = {0, 1, -1, 32767, -32768, 1000, -1000, 12345, -23456, 77};

// The shell returns a nonzero status when it cannot find the program, so 0 means sox started and
// ended well. Its output is discarded to keep the test log readable.
bool haveSox()
{
    return std::system("sox --version > /dev/null 2>&1") == 0;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
// than an error, so callers have to check the size before they index.
std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Both codes start at -1 for a step that has not run. When the header is refused, samples keeps
// that value, which is how the mutation run tells such files from those whose samples were read.
struct ReadResult {
    int header = -1;
    int samples = -1;
    WavIo::SoundFormat format;
    kelm::SimdVector data;
    std::string error;
};

// Runs the two reading steps on one memory stream: the sample step continues from where the header
// step left the stream and uses the format it filled in. The error text is taken last, so it
// covers whichever step failed.
ReadResult readBytes(const std::vector<uint8_t>& bytes)
{
    ReadResult r;
    kelm::MemUStream stream(bytes.data(), bytes.size());
    r.header = WavIo::readAudioFile(r.format, stream);
    if (r.header == WavIo::kHeaderRead)
        r.samples = WavIo::readFromStream(stream, r.format, r.data);
    r.error = stream.errorText();
    return r;
}

// Builds RIFF files chunk by chunk.
struct Riff {
    std::vector<uint8_t> body; // everything after "RIFF" size "WAVE"
    // Low byte first, as RIFF stores numbers; bits above the lowest 16 are dropped.
    static void u16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
    static void u32(std::vector<uint8_t>& v, uint32_t x)
    {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    }
    // The size field counts the payload without its pad byte. A 3-byte payload is written with
    // size 3 and takes 8 + 3 + 1 = 12 bytes, or 11 with pad off, which puts the next chunk at an
    // odd offset. id needs at least four characters.
    Riff& chunk(const char* id, const std::vector<uint8_t>& payload, bool pad = true)
    {
        body.insert(body.end(), id, id + 4);
        u32(body, uint32_t(payload.size()));
        body.insert(body.end(), payload.begin(), payload.end());
        if (pad && (payload.size() & 1)) body.push_back(0);
        return *this;
    }
    // Writes the 16-byte format payload. The byte rate is derived from blockAlign, but the fields
    // are not checked against each other, so a test can ask for an inconsistent header such as a
    // block align of 0.
    Riff& fmt(uint16_t tag, uint16_t channels, uint16_t blockAlign, uint16_t bits)
    {
        std::vector<uint8_t> p;
        u16(p, tag), u16(p, channels), u32(p, 44100), u32(p, 44100u * blockAlign), u16(p, blockAlign), u16(p, bits);
        return chunk("fmt ", p);
    }
    // WAVE_FORMAT_EXTENSIBLE with the given sub-format tag.
    Riff& fmtExtensible(uint16_t subFormat, uint16_t channels, uint16_t blockAlign, uint16_t bits)
    {
        std::vector<uint8_t> p;
        u16(p, 0xFFFE), u16(p, channels), u32(p, 44100), u32(p, 44100u * blockAlign), u16(p, blockAlign);
        // The 22 is the number of bytes that follow it in the chunk: 2 for the valid bits, 4 for
        // the channel mask and 16 for the sub-format GUID. With the 18 bytes up to and including
        // this field that makes the 40 of the resize below.
        u16(p, bits), u16(p, 22), u16(p, bits), u32(p, 4), u16(p, subFormat);
        p.resize(40, 0x11); // rest of the sub-format GUID
        return chunk("fmt ", p);
    }
    Riff& data16(const std::vector<int16_t>& values)
    {
        std::vector<uint8_t> p;
        for (int16_t v : values) u16(p, uint16_t(v));
        return chunk("data", p);
    }
    // Adds the 12-byte file header. The correct size is the body plus 4 for "WAVE": a mono format
    // chunk of 24 bytes and a data chunk of 16 give 44. sizeError changes that number but not the
    // bytes, so -2 writes 42 over the same content.
    std::vector<uint8_t> file(int sizeError = 0) const
    {
        std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
        u32(f, uint32_t(body.size() + 4 + sizeError));
        f.insert(f.end(), {'W', 'A', 'V', 'E'});
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    // Gives the payload of a LIST chunk, the type followed by finished chunks; chunk("LIST", ...)
    // still has to add the id and the size.
    static std::vector<uint8_t> list(const char* type, const std::vector<uint8_t>& inner)
    {
        std::vector<uint8_t> p(type, type + 4);
        p.insert(p.end(), inner.begin(), inner.end());
        return p;
    }
};

const std::vector<int16_t> kMono = {100, -200, 32767, -32768};

// The ASSERT lines leave this helper but not the calling test. The floats are compared exactly,
// because a 16-bit integer divided by 32768 has an exact float value.
void expectMono(const ReadResult& r)
{
    ASSERT_EQ(r.header, WavIo::kHeaderRead) << r.error;
    ASSERT_EQ(r.samples, WavIo::kSamplesRead) << r.error;
    ASSERT_EQ(r.data.size, kMono.size());
    for (size_t i = 0; i < kMono.size(); ++i) EXPECT_EQ(r.data[i], kMono[i] / 32768.0f) << i;
}

} // namespace

TEST(WavIo, SoxFileMatrix)
{
    if (!haveSox()) GTEST_SKIP() << "sox is not installed; the file matrix needs it";
    TempFolder folder;
    {
        // The inner scope closes the file, so its bytes are written out before sox opens it.
        std::ofstream raw(folder / "in.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(kSource), sizeof kSource);
    }
    struct Case {
        const char* name;
        const char* options; // sox output options
        int channels; // sox remixes when this differs from the source's 2
        uint32_t bits;
        uint32_t sampleFormat;
        uint32_t rate;
        const char* error; // expected message when refused, else null
    };
    const Case cases[] = {
        {"pcm16.wav", "-t wavpcm -b 16", 2, 16, 0, 48000, nullptr},
        {"pcm24.wav", "-t wavpcm -b 24", 2, 24, 0, 48000, nullptr},
        {"pcm32.wav", "-t wavpcm -b 32", 2, 32, 0, 48000, nullptr},
        {"float.wav", "-t wav -e floating-point -b 32", 2, 32, 1, 48000, nullptr},
        {"ext24.wav", "-t wav -b 24", 2, 24, 0, 48000, nullptr}, // sox writes tag 0xFFFE here
        {"ext32.wav", "-t wav -b 32", 2, 32, 0, 48000, nullptr},
        {"pcm16.aiff", "-t aiff -b 16 -r 44100", 2, 16, 0, 44100, nullptr},
        {"pcm24.aiff", "-t aiff -b 24", 2, 24, 0, 48000, nullptr},
        {"pcm32.aiff", "-t aiff -b 32", 2, 32, 0, 48000, nullptr},
        {"pcm16.aifc", "-t aifc -b 16", 2, 16, 0, 48000, nullptr},
        {"float.aifc", "-t aifc -e floating-point -b 32", 2, 32, 1, 48000, nullptr},
        {"pcm8.wav", "-t wav -b 8", 2, 8, 0, 48000,
            "only 16/24/32 bits PCM or FLOAT32, mono/stereo/.. files handled (got 2 channels, fmt=0, bps=8)"},
        {"double.wav", "-t wav -e floating-point -b 64", 2, 64, 1, 48000,
            "only 16/24/32 bits PCM or FLOAT32, mono/stereo/.. files handled (got 2 channels, fmt=1, bps=64)"},
        {"ch17.wav", "-t wav -b 16 -c 17", 17, 16, 0, 48000,
            "only 16/24/32 bits PCM or FLOAT32, mono/stereo/.. files handled (got 17 channels, fmt=0, bps=16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        // The raw input has no header, so its sample type, rate and channel count must stand
        // before its name. -D turns dithering off; the noise it adds would break the exact
        // comparison of samples.
        const std::string command = std::string("sox -D -t s16 -r 48000 -c 2 '") + (folder / "in.raw") + "' " +
            c.options + " '" + path + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        if (std::strncmp(c.name, "ext", 3) == 0) {
            // The format tag is at offset 20, after the 12-byte file header and the 8-byte header
            // of the format chunk. Without this check the two cases could turn into plain PCM
            // files and no longer try the extensible branch.
            const auto bytes = slurp(path);
            ASSERT_GT(bytes.size(), 22u);
            ASSERT_EQ(bytes[20] | bytes[21] << 8, 0xFFFE) << "sox no longer writes WAVE_FORMAT_EXTENSIBLE here";
        }
        kelm::CFileUStream stream;
        ASSERT_TRUE(stream.open(path, "rb"));
        WavIo::SoundFormat format;
        // Formats that will be refused must pass here too: the header reader reports 8-bit, 64-bit
        // and 17-channel files as they are, and the refusal comes from readFromStream.
        ASSERT_EQ(WavIo::readAudioFile(format, stream), WavIo::kHeaderRead) << stream.errorText();
        EXPECT_EQ(format.channels, uint32_t(c.channels));
        EXPECT_EQ(format.bitsPerSample, c.bits);
        EXPECT_EQ(format.sampleFormat, c.sampleFormat);
        EXPECT_EQ(format.rate, c.rate);
        EXPECT_EQ(format.littleEndian, std::strstr(c.name, ".wav") ? 1u : 0u);
        kelm::SimdVector samples;
        const int result = WavIo::readFromStream(stream, format, samples);
        if (c.error) {
            EXPECT_EQ(result, WavIo::kUnsupported);
            EXPECT_EQ(stream.errorText(), c.error);
            continue;
        }
        ASSERT_EQ(result, WavIo::kSamplesRead) << stream.errorText();
        if (c.channels != 2 || c.rate != 48000) {
            // size counts single floats, not frames, hence the product with the channel count.
            EXPECT_EQ(samples.size, format.frames * format.channels);
            continue; // remixed or resampled by sox: layout checked, values not
        }
        ASSERT_EQ(samples.size, std::size(kSource));
        for (size_t i = 0; i < std::size(kSource); ++i) EXPECT_EQ(samples[i], kSource[i] / 32768.0f) << i;
    }
}

TEST(WavIo, ChunkLayouts)
{
    const std::vector<uint8_t> odd = {'x', 'y', 'z'};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool reads;
        const char* error;
    };
    // The auto return type makes this a copy, so no reference to the temporary Riff escapes. A
    // fresh object per call matters because chunk() appends in place.
    auto base = [] { return Riff().fmt(1, 1, 2, 16); };
    // A complete data chunk with samples that differ from kMono. If the reader took data from
    // inside a LIST, the sample comparison would show it.
    const std::vector<uint8_t> innerData = [] {
        Riff inner;
        inner.data16({1, 2});
        return inner.body;
    }();
    std::vector<uint8_t> deep = innerData;
    // Wraps the data chunk in kMaxListDepth + 2 lists. The case that uses the result adds one more
    // around them.
    for (int i = 0; i < WavIo::kMaxListDepth + 2; ++i) {
        Riff r;
        r.chunk("LIST", Riff::list("nest", deep));
        deep = r.body;
    }
    // Cases that read must deliver exactly kMono. A RIFF size that is off by one in either
    // direction is accepted and one off by two is refused. An empty message in a refused case
    // means that the header step fails without setting an error text.
    const Case cases[] = {
        {"odd chunk with pad byte", base().chunk("junk", odd, true).data16(kMono).file(), true, ""},
        {"odd chunk without pad byte", base().chunk("junk", odd, false).data16(kMono).file(), true, ""},
        {"odd last chunk without pad at the end", base().data16(kMono).chunk("junk", odd, false).file(), true, ""},
        {"LIST between fmt and data", base().chunk("LIST", Riff::list("INFO", innerData)).data16(kMono).file(), true,
            ""},
        {"extensible with PCM sub-format", Riff().fmtExtensible(1, 1, 2, 16).data16(kMono).file(), true, ""},
        {"RIFF size one over", base().data16(kMono).file(1), true, ""},
        {"RIFF size one under", base().data16(kMono).file(-1), true, ""},
        {"RIFF size two over", base().data16(kMono).file(2), false, "corrupted RIFF structure"},
        {"RIFF size two under", base().data16(kMono).file(-2), false, "corrupted RIFF structure"},
        {"data only inside a LIST", base().chunk("LIST", Riff::list("INFO", innerData)).file(), false, ""},
        {"no fmt chunk", Riff().data16(kMono).file(), false, "malformed WAV file"},
        {"block align 0", Riff().fmt(1, 1, 0, 16).data16(kMono).file(), false, "malformed WAV file"},
        {"LIST nested too deep", base().chunk("LIST", Riff::list("deep", deep)).data16(kMono).file(), false,
            "corrupted RIFF structure"},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0}, false, ""},
        {"RIFF but not WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, false, "not a WAVE file"},
        {"FORM but not AIFF", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'V', 'I', ' '}, false, "not an AIFF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = readBytes(c.file);
        if (c.reads) {
            expectMono(r);
        } else {
            EXPECT_EQ(r.header, WavIo::kHeaderFailed);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

TEST(WavIo, DataChunkLargerThanTheFileIsRefused)
{
    Riff r = Riff().fmt(1, 1, 2, 16).data16(kMono);
    std::vector<uint8_t> file = r.file();
    // Claim 150 MB of samples in both the data and the RIFF size: sizes that fit
    // the limits but not the file.
    const uint32_t claimed = 150000000;
    const size_t dataSize = file.size() - 8 * 2; // position of the data size field
    std::memcpy(&file[dataSize - 0], &claimed, 4);
    const uint32_t riff = claimed + 4 + 24 + 8;
    std::memcpy(&file[4], &riff, 4);
    const ReadResult result = readBytes(file);
    EXPECT_EQ(result.header, WavIo::kHeaderFailed);
    EXPECT_EQ(result.error, "corrupted RIFF structure");
}

TEST(WavIo, TruncatedSamplesGiveStreamFailure)
{
    std::vector<uint8_t> file = Riff().fmt(1, 1, 2, 16).data16(kMono).file();
    // Header claims 4 frames; a format pointing past the data reads short.
    WavIo::SoundFormat format;
    kelm::MemUStream stream(file.data(), file.size());
    ASSERT_EQ(WavIo::readAudioFile(format, stream), WavIo::kHeaderRead);
    // The header step has found 4 frames. Asking for 7 needs 14 bytes of 16-bit mono, while the
    // data chunk, the last in the file, holds 8.
    format.frames += 3;
    kelm::SimdVector samples;
    EXPECT_EQ(WavIo::readFromStream(stream, format, samples), WavIo::kStreamFailed);
    EXPECT_EQ(stream.errorText(), "unexpected end of stream");
}

// Random byte damage to valid files must give a result, never a crash, a hang or
// a leak (run under AddressSanitizer by the sanitizer build).
TEST(WavIo, MutatedFilesNeverCrash)
{
    std::vector<std::vector<uint8_t>> seeds = {
        Riff().fmt(1, 2, 4, 16).chunk("junk", {'a', 'b', 'c'}, false).data16(kMono).file(),
        Riff().fmt(1, 1, 2, 16).chunk("LIST", Riff::list("INFO", Riff().data16({1, 2}).body)).data16(kMono).file(),
    };
    // A 24-bit AIFF built by hand: FORM AIFF, COMM, SSND.
    {
        // AIFF numbers have the high byte first. The rate is an 80-bit float: exponent 0x400E less
        // the bias 0x3FFF is 15, so the leading mantissa bits 0xAC44 read as the integer 44100.
        // SSND holds 14 bytes, 8 of offset and block size and 6 for two 3-byte frames.
        std::vector<uint8_t> a = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
            0, 1, 0, 0, 0, 2, 0, 24, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0,
            'S', 'S', 'N', 'D', 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
        // The array has 60 bytes, so the FORM size is 52 and fits in the lowest of its four bytes.
        a[7] = uint8_t(a.size() - 8);
        seeds.push_back(a);
        // The undamaged file must read in full; otherwise its mutations would try little beyond
        // the header.
        const ReadResult check = readBytes(a);
        ASSERT_EQ(check.samples, WavIo::kSamplesRead) << check.error;
        EXPECT_EQ(check.format.rate, 44100u);
    }
    uint32_t state = 12345;
    // A linear congruential generator that wraps at 32 bits. The fixed start value repeats the
    // same damage in each run, so a failing round can be found again. The shift drops the lowest
    // bits, which repeat after very few steps.
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    int samplesReached = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = seeds[round % seeds.size()];
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position is drawn from the current length, since an earlier edit may have cut
            // the file. Cutting to at + 1 leaves at least one byte, so this modulo never divides
            // by zero.
            const uint32_t kind = next() % 4, at = next() % bytes.size();
            if (kind == 0)
                bytes[at] = uint8_t(next());
            else if (kind == 1)
                bytes[at] ^= uint8_t(1u << (next() % 8));
            else if (kind == 2)
                bytes.resize(at + 1);
            else
                bytes[at] = uint8_t(next() % 2 ? 0xFF : 0x00);
        }
        // Counts files whose sample step returned a code of 0 or more. The other results are not
        // examined: for them it is enough that the call returns.
        samplesReached += readBytes(bytes).samples >= 0;
    }
    // The damage must not stop every file at its header, or the sample reader goes untried.
    EXPECT_GT(samplesReached, 100);
}
