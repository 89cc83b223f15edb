/*
 * Reads WAV and AIFF files in two stages. readAudioFile looks at the first four bytes and picks a
 * header reader, which builds a tree of the file's chunks, takes the format from it and frees it
 * again. readSamples then uses the filled SoundFormat to find the data and convert it to
 * interleaved floats. Errors are recorded in the stream as well as returned, and the steps in
 * between rely on the stream's state to stop.
 */
#include "dsp/wav_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bas/error.h"

namespace kelm {

namespace {

// Offsets up to this limit also fit the int32_t that seek is given.
constexpr uint64_t kMaxDataOffset = 100000000;
constexpr uint64_t kMaxDataBytes = 200000000;

// On a short read the id is cleared as well as the stream failed, so callers that compare the id
// cannot match leftover bytes.
bool readId(UStream& stream, char id[5])
{
    id[4] = 0;
    if (stream.read(id, 4) != 4) {
        std::memset(id, 0, 4);
        stream.failEndOfStream();
        return false;
    }
    return true;
}

bool isLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Stream length, leaving the position where it was.
int64_t streamLength(UStream& stream)
{
    const int32_t here = stream.tell();
    stream.seek(0, UStream::FromEnd);
    const int64_t length = stream.tell();
    stream.seek(here, UStream::FromStart);
    return length;
}

// Looks at direct children and returns the first match, so a "data" chunk inside a LIST is not
// found.
const WavIo::Chunk* findTopLevel(const WavIo::Chunk* root, const char* id)
{
    for (const WavIo::Chunk* c = root->firstChild; c; c = c->next)
        if (std::memcmp(c->id, id, 4) == 0)
            return c;
    return nullptr;
}

// Owns a chunk tree for the length of one header read.
struct ChunkTree {
    WavIo::Chunk* root;
    ~ChunkTree() { WavIo::freeChunks(root); }
};

// Returns a tree the caller must free, or null after freeing whatever was built. The form id
// overwrites the magic in root->id, which is how readAiffHeader later tells "AIFC" from "AIFF".
WavIo::Chunk* openContainer(UStream& stream, const char* magic, int byteOrder, const char* formA,
    const char* formB, const char* message)
{
    auto* root = new WavIo::Chunk;
    if (!readId(stream, root->id) || std::memcmp(root->id, magic, 4) != 0) {
        stream.fail("%s", message);
        WavIo::freeChunks(root);
        return nullptr;
    }
    // Has to come before the first number is read: RIFF sizes are little-endian, FORM sizes
    // big-endian.
    stream.setByteOrder(byteOrder);
    stream.readU32(&root->size);
    if (!readId(stream, root->id) ||
        (std::memcmp(root->id, formA, 4) != 0 && (!formB || std::memcmp(root->id, formB, 4) != 0))) {
        stream.fail("%s", message);
        WavIo::freeChunks(root);
        return nullptr;
    }
    root->payloadPosition = uint64_t(stream.tell());
    if (!stream.isGood() || !WavIo::readChunkList(stream, root)) {
        WavIo::freeChunks(root);
        return nullptr;
    }
    return root;
}

} // namespace

WavIo::Chunk* WavIo::openRiff(UStream& stream)
{
    return openContainer(stream, "RIFF", UStream::LittleEndian, "WAVE", nullptr, "not a WAVE file");
}

WavIo::Chunk* WavIo::openForm(UStream& stream)
{
    return openContainer(stream, "FORM", UStream::BigEndian, "AIFF", "AIFC", "not an AIFF file");
}

void WavIo::freeChunks(Chunk* root)
{
    if (!root)
        return;
    // Iterative walk: a hostile file must not be able to exhaust the call stack.
    std::vector<Chunk*> pending{root};
    while (!pending.empty()) {
        Chunk* node = pending.back();
        pending.pop_back();
        // The children are queued before the node is deleted, because their links are reached
        // through it.
        for (Chunk* child = node->firstChild; child; child = child->next)
            pending.push_back(child);
        delete node;
    }
}

// Walks the chunks of one container from the current position, adding a node for each. Success
// requires the chunk sizes to add up to the size of the parent, give or take one byte.
bool WavIo::readChunkList(UStream& stream, Chunk* parent, int depth)
{
    if (depth > kMaxListDepth) {
        stream.fail("corrupted RIFF structure");
        return false;
    }
    const int64_t length = streamLength(stream);
    // Counts bytes covered by the parent's size field. It starts at 4 because the form or list
    // type, already read, is included there. A RIFF of size 136 fits a 16-byte "fmt " and a
    // 100-byte "data": 4 + 24 + 108.
    uint64_t pos = 4;
    Chunk* previous = nullptr;
    while (pos + 1 < parent->size) {
        auto* node = new Chunk;
        node->parent = parent;
        node->previous = previous;
        (previous ? previous->next : parent->firstChild) = node;
        previous = node;

        readId(stream, node->id);
        stream.readU32(&node->size);
        const uint64_t size = node->size;
        uint64_t advance = size + (size & 1);
        // Tested now because the list type read next replaces "LIST" in node->id.
        const bool isList = std::memcmp(node->id, "LIST", 4) == 0;
        if (isList)
            readId(stream, node->id);
        // Leaving here ends in failure: pos is still more than one byte short of the parent's
        // size, so the final check refuses it.
        if (!stream.isGood() || node->id[0] == 0)
            break;
        node->offsetInParent = pos;
        node->payloadPosition = uint64_t(stream.tell());
        // A chunk reaching past the end of the data cannot be real.
        const uint64_t payloadEnd = node->payloadPosition + size - (isList ? 4 : 0);
        // Must precede the seeks below: the length came from an int32_t position, so a payload end
        // within it survives the cast.
        if (isList ? size < 4 || payloadEnd > uint64_t(length) : payloadEnd > uint64_t(length)) {
            stream.fail("corrupted RIFF structure");
            return false;
        }
        if (isList) {
            // The result can be ignored because a failure inside is recorded in the stream, which
            // this walk tests again.
            readChunkList(stream, node, depth + 1);
        } else if ((size & 1) == 0) {
            stream.seek(int32_t(payloadEnd), UStream::FromStart);
        } else {
            stream.seek(int32_t(payloadEnd), UStream::FromStart);
            // The pad byte of an odd chunk is sometimes left out: a letter here is
            // the start of the next chunk id. At the very end there is nothing to read.
            if (payloadEnd < uint64_t(length)) {
                uint8_t byte = 0;
                stream.read(&byte, 1);
                if (isLetter(byte)) {
                    // Steps back so the letter is read again as part of the id, and counts no pad:
                    // a chunk of 5 bytes advances pos by 13 instead of 14.
                    stream.seek(int32_t(payloadEnd), UStream::FromStart);
                    advance = size;
                }
            }
        }
        pos += 8 + advance;
    }
    const uint64_t total = parent->size;
    // The one-byte tolerance covers a last odd chunk whose pad byte the parent's size leaves out,
    // and a single byte left over.
    if (stream.isGood() && (pos == total || pos + 1 == total || pos == total + 1))
        return true;
    stream.fail("corrupted RIFF structure");
    return false;
}

// Peeks at the magic and steps back, because the header readers read it again themselves. An
// unknown magic returns kHeaderFailed without recording an error in the stream.
int WavIo::readAudioFile(SoundFormat& format, UStream& stream)
{
    char magic[5];
    readId(stream, magic);
    if (stream.hasError() || stream.atEnd())
        return kHeaderFailed;
    stream.seek(-4, UStream::FromCurrent);
    if (std::memcmp(magic, "RIFF", 4) == 0)
        return readWavHeader(format, stream);
    if (std::memcmp(magic, "FORM", 4) == 0)
        return readAiffHeader(format, stream);
    return kHeaderFailed;
}

// Needs a "fmt " and a "data" chunk at top level, in either order. Fields of format may already be
// set when it returns kHeaderFailed, so they count only after kHeaderRead.
int WavIo::readWavHeader(SoundFormat& format, UStream& stream)
{
    ChunkTree tree{openRiff(stream)};
    if (!tree.root || !stream.isGood())
        return kHeaderFailed;
    const Chunk* fmt = findTopLevel(tree.root, "fmt ");
    if (!fmt || fmt->size < 16) {
        stream.fail("malformed WAV file");
        return kHeaderFailed;
    }
    stream.seek(int32_t(fmt->payloadPosition), UStream::FromStart);
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, byteRate = 0;
    stream.readU16(&tag);
    stream.readU16(&channels);
    stream.readU32(&rate);
    stream.readU32(&byteRate);
    stream.readU16(&blockAlign);
    stream.readU16(&bits);
    // The extensible form keeps the real coding tag at the start of a longer identifier. The
    // fields up to and including that tag take 16 + 2 + 2 + 4 + 2 = 26 bytes, hence the size test.
    if (tag == 0xFFFE) {
        if (fmt->size < 26) {
            stream.fail("malformed WAV file");
            return kHeaderFailed;
        }
        uint16_t extension = 0, validBits = 0;
        uint32_t channelMask = 0;
        stream.readU16(&extension);
        stream.readU16(&validBits);
        stream.readU32(&channelMask);
        stream.readU16(&tag);
    }
    // blockAlign divides the data size below.
    if (blockAlign == 0) {
        stream.fail("malformed WAV file");
        return kHeaderFailed;
    }
    // Other codings still count as a header that was read; readSamples refuses them later.
    format.sampleFormat = tag == 1 ? 0 : tag == 3 ? 1
                                                  : kOtherCoding;
    format.channels = channels;
    format.rate = rate;
    format.bitsPerSample = bits;
    format.bytesPerFrame = blockAlign;
    const Chunk* data = findTopLevel(tree.root, "data");
    if (!data)
        return kHeaderFailed;
    if (stream.isGood()) {
        format.dataOffset = data->payloadPosition;
        // A trailing partial frame is dropped: 10 bytes at 4 per frame give 2 frames.
        format.frames = data->size / blockAlign;
        format.littleEndian = 1;
    }
    return stream.isGood() && format.dataOffset <= kMaxDataOffset && data->size <= kMaxDataBytes
        ? kHeaderRead
        : kHeaderFailed;
}

// Needs "COMM" and "SSND" at top level. Unlike the WAV reader it takes the frame count from the
// header, so it checks at the end that the sound chunk is large enough to hold it.
int WavIo::readAiffHeader(SoundFormat& format, UStream& stream)
{
    ChunkTree tree{openForm(stream)};
    if (!tree.root || !stream.isGood())
        return kHeaderFailed;
    const Chunk* comm = findTopLevel(tree.root, "COMM");
    const Chunk* ssnd = findTopLevel(tree.root, "SSND");
    if (!comm || !ssnd || comm->size < 18 || ssnd->size < 8) {
        stream.fail("malformed AIFF file");
        return kHeaderFailed;
    }
    stream.seek(int32_t(comm->payloadPosition), UStream::FromStart);
    uint16_t channels = 0, bits = 0;
    uint32_t frames = 0, mantissa = 0, unused = 0;
    uint8_t signExponent = 0, exponent = 0;
    stream.readU16(&channels);
    stream.readU32(&frames);
    stream.readU16(&bits);
    stream.read(&signExponent, 1);
    if (stream.read(&exponent, 1) != 1)
        stream.failEndOfStream();
    stream.readU32(&mantissa);
    // Does not affect the rate, but moves the stream on to the compression id that an AIFC file
    // has next.
    stream.readU32(&unused);
    // 80-bit extended rate: mantissa top word shifted to the integer part.
    uint32_t rate = 0;
    if (exponent <= 30) {
        // For 44100 the low exponent byte is 14 and the mantissa 0xAC440000, so the shift is 16
        // and the result 0xAC44 = 44100. The highest bit shifted out rounds the rate; exponent
        // bytes above 30 leave it at 0.
        const unsigned shift = 30u - exponent;
        if (shift == 0)
            rate = mantissa;
        else if (shift < 32)
            rate = (mantissa >> shift) + ((mantissa >> (shift - 1)) & 1u);
    }
    uint32_t sampleFormat = 0;
    if (std::memcmp(tree.root->id, "AIFC", 4) == 0) {
        char compression[5];
        // The four bytes of the compression id follow the 18 bytes of the plain form.
        if (comm->size < 22) {
            stream.fail("malformed AIFF file");
            return kHeaderFailed;
        }
        readId(stream, compression);
        if (!std::memcmp(compression, "NONE", 4) || !std::memcmp(compression, "twos", 4) ||
            !std::memcmp(compression, "in24", 4) || !std::memcmp(compression, "in32", 4))
            sampleFormat = 0;
        else if (!std::memcmp(compression, "fl32", 4) || !std::memcmp(compression, "FL32", 4))
            sampleFormat = 1;
        else
            sampleFormat = kOtherCoding;
    }
    stream.seek(int32_t(ssnd->payloadPosition), UStream::FromStart);
    uint32_t offset = 0, blockSize = 0;
    stream.readU32(&offset);
    stream.readU32(&blockSize);
    format.sampleFormat = sampleFormat;
    format.channels = channels;
    format.frames = frames;
    format.bitsPerSample = bits;
    format.rate = rate;
    // The sound chunk begins with two 32-bit words, and the samples start `offset` bytes after
    // them.
    format.dataOffset = ssnd->payloadPosition + 8 + offset;
    format.bytesPerFrame = bits / 8u * channels;
    format.littleEndian = 0;
    // Worked out in 64 bits so that large header values cannot wrap and pass the test. 100 frames
    // of 16-bit stereo with offset 0 need 8 + 400 bytes.
    const uint64_t needed = 8ull + offset + uint64_t(format.bytesPerFrame) * frames;
    return stream.isGood() && needed <= ssnd->size && format.dataOffset <= kMaxDataOffset &&
            ssnd->size <= kMaxDataBytes
        ? kHeaderRead
        : kHeaderFailed;
}

int WavIo::readFromStream(UStream& stream, const SoundFormat& format, SimdVector& samples)
{
    return readSamples(stream, format, samples);
}

// Reads all the samples of a format from a header reader or filled by hand, so it repeats the
// limits. The result is interleaved, channels times frames values.
int WavIo::readSamples(UStream& stream, const SoundFormat& format, SimdVector& samples)
{
    stream.setByteOrder(format.littleEndian ? UStream::LittleEndian : UStream::BigEndian);
    const uint32_t ch = format.channels, bits = format.bitsPerSample;
    // The frame size must match exactly, which turns away samples stored in wider containers:
    // 24-bit stereo has to use 6 bytes per frame, not 8.
    const bool pcm = format.sampleFormat == 0 && (bits == 16 || bits == 24 || bits == 32) &&
        format.bytesPerFrame == bits / 8 * ch;
    const bool floats = format.sampleFormat == 1 && bits == 32 && format.bytesPerFrame == 4 * ch;
    if (ch < 1 || ch > 16 || !(pcm || floats)) {
        stream.fail("only 16/24/32 bits PCM or FLOAT32, mono/stereo/.. files handled (got %d channels, fmt=%d, "
                    "bps=%d)",
            int(ch), int(format.sampleFormat), int(bits));
        return kUnsupported;
    }
    // The header readers bound the data to 200,000,000 bytes; a format filled by
    // hand is held to the same limit.
    const uint64_t count = uint64_t(ch) * format.frames;
    if (format.dataOffset > kMaxDataOffset || count * (bits / 8) > kMaxDataBytes) {
        stream.fail("unexpected end of stream");
        return kStreamFailed;
    }
    stream.seek(int32_t(format.dataOffset), UStream::FromStart);
    samples.resize(size_t(count));
    // A size other than the one requested is taken as a failed allocation, before anything is
    // written to the buffer.
    if (samples.size != count) {
        stream.fail("out of memory for %llu samples", static_cast<unsigned long long>(count));
        return kStreamFailed;
    }
    if (floats)
        stream.readFloats(samples.data, size_t(count));
    else
        readPcm(stream, format, samples.data, count);
    return stream.isGood() ? kSamplesRead : kStreamFailed;
}

// Converts in passes of up to 16384 samples, so the byte buffer stays small however long the file
// is. After a short read the whole samples received are still converted, then the failed stream
// ends the loop.
void WavIo::readPcm(UStream& stream, const SoundFormat& format, float* out, uint64_t count)
{
    constexpr size_t kPass = 16384;
    const unsigned bytes = format.bitsPerSample / 8;
    if (!KELM_CHECK(bytes >= 2 && bytes <= 4))
        return;
    std::vector<uint8_t> buffer(kPass * bytes);
    const bool little = format.littleEndian != 0;
    uint64_t done = 0;
    while (done < count && stream.isGood()) {
        const size_t want = size_t(std::min<uint64_t>(kPass, count - done));
        const size_t got = stream.read(buffer.data(), want * bytes) / bytes;
        if (got < want)
            stream.failEndOfStream();
        for (size_t i = 0; i < got; ++i) {
            const uint8_t* b = buffer.data() + i * bytes;
            uint32_t u = 0;
            // Puts the least significant byte first for either byte order, so the conversions
            // below need just one form.
            for (unsigned k = 0; k < bytes; ++k)
                u |= uint32_t(little ? b[k] : b[bytes - 1 - k]) << (8 * k);
            // Full scale maps to -1 up to about 1. In 16 bits, flipping the top bit turns signed
            // into offset values: 0x8000 becomes 0 and gives -1, 0 becomes 0x8000 and gives 0. The
            // largest 32-bit value rounds to exactly 1.
            float value;
            if (bytes == 2)
                value = (float(u ^ 0x8000u) * 0x1p-16f - 0.5f) * 2.0f;
            else if (bytes == 3)
                value = float((double(u ^ 0x800000u) * 0x1p-24 - 0.5) * 2.0);
            else
                value = float(int32_t(u)) * 0x1p-31f;
            out[done + i] = value;
        }
        done += got;
    }
}

} // namespace kelm
