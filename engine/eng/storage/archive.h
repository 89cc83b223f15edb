// The engine's typed binary archive: little-endian numbers, 'T'/'F' booleans,
// counted strings, byte blocks and vectors, and nested tagged chunks
// (u32 tag, u32 payload length, payload) over one UStream, in one direction.
//
// The first failure is kept as the error text and makes every later operation
// inert (reads return 0 or leave their target alone), so a reader may run to the
// end of its layout and test errorText() once. Counts and chunk lengths read from
// the stream are bounded (1000000 elements, 16 MiB per chunk) and checked against
// the bytes the stream still holds before anything is allocated.
//
// Every composite operation has an "io" form, which reads or writes according to
// the direction, and a read-only form; both take and give the same bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bas/ustream.h"

namespace kelm {

// The u32 value of a four-character chunk tag as the stream spells it
// ("XFTP" is 0x50544658).
constexpr uint32_t chunkTag(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
        uint32_t(uint8_t(code[3])) << 24;
}

using Digest = std::array<uint8_t, 16>;

class Archive {
public:
    static constexpr uint32_t kMaxCount = 1000000;
    static constexpr uint32_t kMaxChunkBytes = 16777216;
    // Source name and check number of the count limit in "Corrupt Archive err#%s:%d".
    static constexpr const char* kSourceName = "eng\\archive";
    static constexpr int kCountCheck = 611;

    struct ChunkFrame {
        uint32_t tag;
        uint32_t length; // 0 while writing
        uint32_t payloadPos; // stream position of the first payload byte
    };

    Archive() = default;
    Archive(UStream* stream, bool reading) : stream_(stream), reading_(reading) {}
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void setStream(UStream* stream) { stream_ = stream; }
    UStream* stream() const { return stream_; }
    void setReading(bool reading) { reading_ = reading; }
    bool isReading() const { return reading_; }

    // ---- Error state ----
    std::string errorText() const { return error_; }
    bool failed() const { return !error_.empty(); }
    // Records a message unless one is recorded already (the first one wins).
    void fail(const std::string& message);
    // "Corrupt Archive err#<source>:<check>".
    void failCorrupt(const char* source, int check);
    // A record newer than its reader: the entry "VERSION_ERROR" and the text
    // "Upgrade your version of <application> !". Only while no error is recorded.
    void setVersionError();

    // ---- Named entries that readers leave for later readers of the same pass ----
    bool hasEntry(const std::string& key) const { return entries_.count(key) != 0; }
    void* entryValue(const std::string& key) const;
    void setEntry(const std::string& key, void* value) { entries_[key] = value; }
    void removeEntry(const std::string& key) { entries_.erase(key); }

    // ---- Primitives ----
    uint8_t readU8();
    uint32_t readU32();
    int32_t readI32() { return int32_t(readU32()); }
    float readFloat();
    // n raw bytes; zeros once the archive has failed.
    void readRaw(void* buffer, size_t n);
    bool readBool();
    Digest readDigest();

    void writeU8(uint8_t value);
    void writeU32(uint32_t value);
    void writeI32(int32_t value) { writeU32(uint32_t(value)); }
    void writeFloat(float value);

    void ioInt(int32_t& value);
    void ioInt(uint32_t& value);
    void ioFloat(float& value);
    void ioBool(bool& value);
    void ioDigest(Digest& digest);

    // ---- Byte blocks, strings and vectors of numbers ----
    void ioBytes(std::vector<uint8_t>& bytes);
    void readBytes(std::vector<uint8_t>& bytes);
    void ioString(std::string& text);
    void readString(std::string& text);
    std::string readString();

    void ioVector(std::vector<int32_t>& values);
    void ioVector(std::vector<float>& values);
    void ioVector(std::vector<uint8_t>& values) { ioBytes(values); }
    void ioVector(std::vector<int8_t>& values);
    void readVector(std::vector<int32_t>& values);
    void readVector(std::vector<float>& values);
    void readVector(std::vector<uint8_t>& values) { readBytes(values); }
    void readVector(std::vector<int8_t>& values);

    // A vector of records: the count, then each element through `element`
    // (called as element(*this, item)), which reads or writes by the direction.
    // `minBytes` is the least a stored element of the type can occupy (every
    // record starts with a u32 version); a count that the remaining bytes cannot
    // hold fails before anything is allocated, and so does a count above
    // `maxCount`, the most of the type a real record holds (a writer that meets
    // more fails alike). Elements are built as they are read, so a record that
    // fails part-way has allocated only for what it held.
    template <class T, class Fn>
    void ioRecords(std::vector<T>& items, Fn element, size_t minBytes = 4, uint32_t maxCount = kMaxCount);
    template <class T, class Fn>
    void readRecords(std::vector<T>& items, Fn element, size_t minBytes = 4, uint32_t maxCount = kMaxCount);

    // ---- Chunks ----
    // Reading: enterChunk. Writing: the tag and a placeholder length.
    void openChunk(uint32_t tag);
    void enterChunk(uint32_t tag);
    // Writing: patches the length. Reading: leaveChunkRead.
    void leaveChunk(uint32_t tag);
    // Checks that exactly the payload was consumed; skips nothing.
    void leaveChunkRead(uint32_t tag);
    // A whole chunk as one byte block (at most 16 MiB).
    void readChunkBytes(uint32_t tag, std::vector<uint8_t>& bytes);
    void writeChunkBytes(uint32_t tag, const std::vector<uint8_t>& bytes);

    const std::vector<ChunkFrame>& chunkStack() const { return chunks_; }

private:
    bool readPrimitive(void* out, size_t n);
    // Pops the innermost frame when it carries `tag`; false (error recorded)
    // when the archive has failed, no chunk is open or another one is.
    bool popChunk(uint32_t tag, ChunkFrame& frame);
    template <class T>
    T readWord();
    template <class T>
    void writeWord(T value);
    template <class T>
    void ioWord(T& value);
    void writePrimitive(const void* in, size_t n);
    // Reads a count and checks it against the limit and against the bytes left
    // (count x minBytes). False (error recorded) when it is refused; `tooFew`
    // tells whether the stream was too short rather than the count too large.
    bool readCount(uint32_t& count, size_t minBytes, bool& tooFew, uint32_t maxCount = kMaxCount);
    // Bytes between the position and the end of the stream; -1 when unknown.
    int64_t bytesLeft();
    template <class T>
    void readNumbers(std::vector<T>& values);
    template <class T>
    void writeNumbers(const std::vector<T>& values);
    bool writeCount(size_t count, uint32_t maxCount = kMaxCount);

    std::vector<ChunkFrame> chunks_;
    std::string error_;
    std::map<std::string, void*> entries_;
    UStream* stream_ = nullptr;
    bool reading_ = true;
};

template <class T, class Fn>
void Archive::readRecords(std::vector<T>& items, Fn element, size_t minBytes, uint32_t maxCount)
{
    if (failed())
        return;
    uint32_t count = 0;
    bool tooFew = false;
    if (!readCount(count, minBytes, tooFew, maxCount)) {
        if (tooFew)
            items.clear();
        return;
    }
    items.clear();
    // Grown element by element: a count that passed the checks still reserves
    // no more than a small first block before its elements prove to be there.
    items.reserve(std::min<uint32_t>(count, 64));
    for (uint32_t i = 0; i < count && !failed(); ++i) {
        items.emplace_back();
        element(*this, items.back());
    }
    if (failed())
        items.clear();
}

template <class T, class Fn>
void Archive::ioRecords(std::vector<T>& items, Fn element, size_t minBytes, uint32_t maxCount)
{
    if (reading_) {
        readRecords(items, element, minBytes, maxCount);
        return;
    }
    if (failed() || !writeCount(items.size(), maxCount))
        return;
    for (size_t i = 0; i < items.size() && !failed(); ++i)
        element(*this, items[i]);
}

} // namespace kelm
