/*
 * Moves typed values between memory and one stream, in the direction set by reading_. Single
 * values are built on readPrimitive and writePrimitive, which turn stream trouble into the shared
 * error text. Blocks, strings and vectors add a count that readCount or writeCount must accept
 * before the elements follow. Chunks keep their open frames on the chunks_ stack, so they must be
 * closed in the reverse of the order they were opened. Closing a written chunk seeks back to fill
 * in its length, so writing chunks needs a stream that can seek.
 */
#include "eng/storage/archive.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "bas/cpu.h"
#include "bas/error.h"
#include "eng/storage/formatter.h"

namespace kelm {

namespace {

// Swaps in place between host order and the little-endian stream order, so the same call serves
// reading and writing. On a big-endian host the bytes 01 02 03 04 become 04 03 02 01. The buffer
// must hold four bytes.
void reverse4IfBigEndian(void* bytes)
{
    if (isLittleEndian())
        return;
    auto* b = static_cast<uint8_t*>(bytes);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

} // namespace

// ---- Error state ------------------------------------------------------------------

void Archive::fail(const std::string& message)
{
    // A non-empty error_ is itself the failure flag, so an empty message is replaced by "error";
    // otherwise the failure would go unnoticed.
    if (error_.empty())
        error_ = message.empty() ? std::string("error") : message;
}

void Archive::failCorrupt(const char* source, int check)
{
    if (error_.empty())
        fail(Formatter("Corrupt Archive err#%s:%d").arg(source).arg(check).str());
}

void Archive::setVersionError()
{
    if (!error_.empty())
        return;
    // The value is null, so entryValue returns the same for this entry as for an absent one; only
    // hasEntry tells them apart.
    entries_["VERSION_ERROR"] = nullptr;
    fail(Formatter("Upgrade your version of %s !").arg(appName()).str());
}

void* Archive::entryValue(const std::string& key) const
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

// ---- Primitives -------------------------------------------------------------------

bool Archive::readPrimitive(void* out, size_t n)
{
    if (!error_.empty() || !stream_) {
        if (!stream_)
            fail("invalid stream");
        // The target is zeroed on each failing path, so callers get defined values even when they
        // ignore the result.
        std::memset(out, 0, n);
        return false;
    }
    const size_t got = n ? stream_->read(out, n) : 0;
    // A short read counts as a failure as a whole: if 3 of 4 bytes arrive, those 3 are overwritten
    // with zeros too.
    if (got != n || stream_->hasError() || stream_->atEnd()) {
        fail("invalid stream");
        std::memset(out, 0, n);
        return false;
    }
    return true;
}

uint8_t Archive::readU8()
{
    uint8_t value = 0;
    readPrimitive(&value, 1);
    return value;
}

template <class T>
T Archive::readWord()
{
    static_assert(sizeof(T) == 4);
    uint8_t bytes[4];
    // Returning here keeps the zero result independent of byte order and type.
    if (!readPrimitive(bytes, 4))
        return T(0);
    reverse4IfBigEndian(bytes);
    T value;
    // Copying the bytes carries the bit pattern over unchanged, which a numeric conversion to
    // float would not.
    std::memcpy(&value, bytes, 4);
    return value;
}

uint32_t Archive::readU32() { return readWord<uint32_t>(); }

float Archive::readFloat() { return readWord<float>(); }

void Archive::readRaw(void* buffer, size_t n) { readPrimitive(buffer, n); }

bool Archive::readBool()
{
    const uint8_t byte = readU8();
    // Three bytes mean false: 0, '0' and 'F'. Anything else, such as 'T' or 1, is true. After a
    // failure readU8 gives 0, so the result is false.
    return !(byte == 0 || byte == '0' || byte == 'F');
}

Digest Archive::readDigest()
{
    Digest digest{};
    // Read byte by byte, so no byte order applies. If the stream fails part-way, the remaining
    // bytes are zero.
    for (auto& b : digest)
        b = readU8();
    return digest;
}

void Archive::writePrimitive(const void* in, size_t n)
{
    if (!stream_) {
        fail("houston?(2)");
        return;
    }
    stream_->write(in, n);
    if (stream_->hasError() || stream_->atEnd())
        fail("houston?(2)");
}

void Archive::writeU8(uint8_t value) { writePrimitive(&value, 1); }

template <class T>
void Archive::writeWord(T value)
{
    static_assert(sizeof(T) == 4);
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    reverse4IfBigEndian(bytes);
    writePrimitive(bytes, 4);
}

void Archive::writeU32(uint32_t value) { writeWord(value); }

void Archive::writeFloat(float value) { writeWord(value); }

template <class T>
void Archive::ioWord(T& value)
{
    // When reading, the value is overwritten even after a failure, and then becomes 0.
    if (reading_)
        value = readWord<T>();
    else
        writeWord(value);
}

void Archive::ioInt(int32_t& value) { ioWord(value); }

void Archive::ioInt(uint32_t& value) { ioWord(value); }

void Archive::ioFloat(float& value) { ioWord(value); }

void Archive::ioBool(bool& value)
{
    if (reading_)
        value = readBool();
    else if (error_.empty())
        writeU8(value ? 'T' : 'F');
}

void Archive::ioDigest(Digest& digest)
{
    if (reading_) {
        digest = readDigest();
        return;
    }
    for (uint8_t b : digest)
        writeU8(b);
}

// ---- Counted blocks -----------------------------------------------------------------

int64_t Archive::bytesLeft()
{
    if (!stream_)
        return 0;
    // A memory stream knows its size, so the position need not be moved.
    if (auto* mem = dynamic_cast<MemUStream*>(stream_))
        return int64_t(mem->size()) - int64_t(mem->tell());
    const int32_t here = stream_->tell();
    if (here < 0)
        return -1;
    // Other streams are measured by seeking to the end and back to where they stood; without the
    // second seek the next read would start at the end.
    stream_->seek(0, UStream::FromEnd);
    const int32_t end = stream_->tell();
    stream_->seek(here, UStream::FromStart);
    return end < here ? -1 : int64_t(end) - here;
}

bool Archive::readCount(uint32_t& count, size_t minBytes, bool& tooFew, uint32_t maxCount)
{
    tooFew = false;
    count = readU32();
    if (failed()) {
        tooFew = true;
        return false;
    }
    // The caller's maxCount can only tighten the limit, not raise it above kMaxCount. tooFew stays
    // false here, which lets callers leave their target untouched.
    if (count > std::min(maxCount, kMaxCount)) {
        failCorrupt(kSourceName, kCountCheck);
        return false;
    }
    // What the stream cannot hold would end in "invalid stream" while reading
    // the elements; say so before allocating for them.
    const int64_t left = bytesLeft();
    // The product is taken in 64 bits so that it cannot wrap. For example, 300000 floats need
    // 1200000 bytes and are refused when 1000000 are left. An unknown remainder (negative) skips
    // the test, and a minBytes of 0 is treated as 1.
    if (left >= 0 && uint64_t(count) * std::max<size_t>(minBytes, 1) > uint64_t(left) && count != 0) {
        fail("invalid stream");
        tooFew = true;
        return false;
    }
    return true;
}

bool Archive::writeCount(size_t count, uint32_t maxCount)
{
    // Whatever is written must read back: the reader refuses larger counts.
    if (count > std::min(maxCount, kMaxCount)) {
        failCorrupt(kSourceName, kCountCheck);
        return false;
    }
    // The cast cannot lose bits, since the size was compared with the limit before narrowing.
    writeU32(uint32_t(count));
    return !failed();
}

// What happens to the target depends on the failure: it is kept if the archive had already failed
// or the count is over the limit, and emptied if the stream is too short or fails during the read.
void Archive::readBytes(std::vector<uint8_t>& bytes)
{
    if (failed())
        return;
    uint32_t count = 0;
    bool tooFew = false;
    if (!readCount(count, 1, tooFew)) {
        if (tooFew)
            bytes.clear();
        return;
    }
    bytes.resize(count);
    if (count)
        readRaw(bytes.data(), count);
    if (failed())
        bytes.clear();
}

void Archive::ioBytes(std::vector<uint8_t>& bytes)
{
    if (reading_) {
        readBytes(bytes);
        return;
    }
    if (failed() || !writeCount(bytes.size()))
        return;
    if (!bytes.empty())
        writePrimitive(bytes.data(), bytes.size());
}

void Archive::readString(std::string& text)
{
    if (failed())
        return;
    // The text is built from a fresh block, so any failure during this call, even an excessive
    // count, leaves it empty. Only an earlier failure keeps the old text.
    std::vector<uint8_t> block;
    readBytes(block);
    text.assign(block.begin(), block.end());
}

std::string Archive::readString()
{
    std::string text;
    readString(text);
    return text;
}

void Archive::ioString(std::string& text)
{
    if (reading_) {
        readString(text);
        return;
    }
    if (failed() || !writeCount(text.size()))
        return;
    if (!text.empty())
        writePrimitive(text.data(), text.size());
}

template <class T>
void Archive::readNumbers(std::vector<T>& values)
{
    if (failed())
        return;
    uint32_t count = 0;
    bool tooFew = false;
    if (!readCount(count, sizeof(T), tooFew)) {
        if (tooFew)
            values.clear();
        return;
    }
    values.resize(count);
    // Elements go one at a time so that each four-byte number gets its byte order fixed. The loop
    // stops at the first failure, and the partly filled vector is then emptied.
    for (uint32_t i = 0; i < count && !failed(); ++i) {
        if constexpr (std::is_same_v<T, float>)
            values[i] = readFloat();
        else if constexpr (sizeof(T) == 4)
            values[i] = T(readU32());
        else
            values[i] = T(readU8());
    }
    if (failed())
        values.clear();
}

template <class T>
void Archive::writeNumbers(const std::vector<T>& values)
{
    if (failed() || !writeCount(values.size()))
        return;
    // Must choose the same element width for each type as readNumbers: four bytes for int32_t and
    // float, one for int8_t.
    for (size_t i = 0; i < values.size() && !failed(); ++i) {
        if constexpr (std::is_same_v<T, float>)
            writeFloat(values[i]);
        else if constexpr (sizeof(T) == 4)
            writeU32(uint32_t(values[i]));
        else
            writeU8(uint8_t(values[i]));
    }
}

void Archive::readVector(std::vector<int32_t>& values) { readNumbers(values); }
void Archive::readVector(std::vector<float>& values) { readNumbers(values); }
void Archive::readVector(std::vector<int8_t>& values) { readNumbers(values); }

void Archive::ioVector(std::vector<int32_t>& values) { reading_ ? readNumbers(values) : writeNumbers(values); }
void Archive::ioVector(std::vector<float>& values) { reading_ ? readNumbers(values) : writeNumbers(values); }
void Archive::ioVector(std::vector<int8_t>& values) { reading_ ? readNumbers(values) : writeNumbers(values); }

// ---- Chunks -------------------------------------------------------------------------

void Archive::openChunk(uint32_t tag)
{
    if (reading_) {
        enterChunk(tag);
        return;
    }
    if (failed())
        return;
    writeU32(tag);
    // This placeholder is negative as an int32_t, so enterChunk rejects a chunk whose length was
    // never filled in.
    writeU32(0xFFFFFFFFu);
    // The position is taken after both header words, so payloadPos - 4 is the place of the length
    // word.
    if (!failed())
        chunks_.push_back({tag, 0, uint32_t(stream_->tell())});
}

void Archive::enterChunk(uint32_t tag)
{
    if (failed())
        return;
    const uint32_t found = readU32();
    const uint32_t length = readU32();
    if (failed())
        return;
    // Both header words are consumed before this test, so a mismatch does not return the stream to
    // the start of the chunk.
    if (found != tag || int32_t(length) < 0) {
        fail(Formatter("missing chunk %08x").arg(unsigned(tag)).str());
        return;
    }
    chunks_.push_back({tag, length, uint32_t(stream_->tell())});
}

// After an earlier failure the stack is left as it is. With a wrong tag the innermost frame is
// removed all the same, and the error is recorded.
bool Archive::popChunk(uint32_t tag, ChunkFrame& frame)
{
    if (failed())
        return false;
    if (chunks_.empty()) {
        fail("mismatch chunk");
        return false;
    }
    frame = chunks_.back();
    chunks_.pop_back();
    if (frame.tag != tag) {
        fail(Formatter("wrong chunk %08x%08x").arg(unsigned(tag)).arg(unsigned(frame.tag)).str());
        return false;
    }
    return true;
}

void Archive::leaveChunk(uint32_t tag)
{
    if (reading_) {
        leaveChunkRead(tag);
        return;
    }
    ChunkFrame frame;
    if (!popChunk(tag, frame))
        return;
    // With the tag at 100, the length word is at 104 and the payload at 108. Leaving at position
    // 128 gives a length of 20, written at 104, and the stream then returns to 128. Chunks nested
    // inside count towards the outer length, headers included.
    const uint32_t length = uint32_t(stream_->tell()) - frame.payloadPos;
    stream_->seek(int32_t(frame.payloadPos - 4), UStream::FromStart);
    writeU32(length);
    stream_->seek(int32_t(frame.payloadPos + length), UStream::FromStart);
}

void Archive::leaveChunkRead(uint32_t tag)
{
    ChunkFrame frame;
    if (!popChunk(tag, frame))
        return;
    // Reading too little or too much both fail. The subtraction is unsigned, so a position before
    // the payload gives a huge number and fails as well.
    if (uint32_t(stream_->tell()) - frame.payloadPos != frame.length)
        fail(Formatter("corrupt chunk %08x").arg(unsigned(tag)).str());
}

void Archive::readChunkBytes(uint32_t tag, std::vector<uint8_t>& bytes)
{
    // Unlike readBytes, this empties the target even when the archive had already failed.
    bytes.clear();
    enterChunk(tag);
    if (failed())
        return;
    // The frame just pushed by enterChunk is on top; back() is valid only because failure was
    // ruled out above.
    const uint32_t length = chunks_.back().length;
    // Both length tests come before the resize, so a bad length word cannot cause a large
    // allocation.
    if (length > kMaxChunkBytes) {
        fail("huge chunk");
        return;
    }
    const int64_t left = bytesLeft();
    if (left >= 0 && int64_t(length) > left) {
        fail("invalid stream");
        return;
    }
    bytes.resize(length);
    if (length)
        readRaw(bytes.data(), length);
    if (failed()) {
        bytes.clear();
        return;
    }
    leaveChunkRead(tag);
}

void Archive::writeChunkBytes(uint32_t tag, const std::vector<uint8_t>& bytes)
{
    // The direction is checked because leaveChunk below follows reading_ and would otherwise
    // verify the chunk rather than fill in its length.
    if (!KELM_CHECK(!reading_ && stream_ != nullptr)) {
        fail("chunk write pb");
        return;
    }
    if (bytes.size() > kMaxChunkBytes) {
        // A payload the reader would refuse is not written.
        fail("huge chunk");
        return;
    }
    if (!failed()) {
        writeU32(tag);
        writeU32(0xFFFFFFFFu);
        chunks_.push_back({tag, 0, uint32_t(stream_->tell())});
    }
    // Written directly to the stream, not through writePrimitive, so that trouble here is reported
    // as "chunk write pb".
    if (!bytes.empty())
        stream_->write(bytes.data(), bytes.size());
    if (stream_->hasError() || stream_->atEnd()) {
        fail("chunk write pb");
        return;
    }
    leaveChunk(tag);
}

} // namespace kelm
