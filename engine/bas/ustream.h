// Byte streams of the engine: every reader and writer of engine data goes through
// UStream, whatever the bytes come from: caller memory (MemUStream), a growing
// buffer (DynamicMemUStream) or a file (CFileUStream).
//
// A stream never throws. A failure is recorded as the stream's error text, and a
// stream with an error text delivers no more bytes through getByte. The stream
// also knows the byte order of its data so that typed readers can swap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelm {

class UStream {
public:
    enum Whence { FromStart = 0,
        FromCurrent = 1,
        FromEnd = 2 };
    enum ByteOrder { BigEndian = 0,
        LittleEndian = 1 };

    virtual ~UStream() = default;
    UStream(const UStream&) = delete;
    UStream& operator=(const UStream&) = delete;

    // Copies up to n bytes; returns the count copied.
    virtual size_t read(void* buffer, size_t n) = 0;
    // Returns the count written.
    virtual size_t write(const void* buffer, size_t n) = 0;
    virtual void seek(int32_t offset, int whence) = 0;
    virtual int32_t tell() = 0;
    virtual void rewind() { seek(0, FromStart); }

    // Records a failure: the formatted message (at most 2047 characters) replaces
    // the error text; in fatal mode it is a fatal error "ustr" instead.
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void failEndOfStream();

    // The next byte (0 to 255), or -1 at the end, after a failure or on an unhealthy
    // stream. A pushed-back byte comes first.
    int getByte();
    void pushBack(int byte);

    // Typed readers: multi-byte values are swapped when the data's byte order
    // differs from the machine's. A short read calls failEndOfStream.
    bool readU16(void* out); // true while the stream is good
    bool readU32(void* out); // true while the stream is good
    size_t readShorts(void* out, size_t count); // values read
    size_t readFloats(float* out, size_t count); // values read
    size_t readUInt32Array(uint32_t* items, size_t count); // whole items read

    // Declares the byte order of the data (BigEndian or LittleEndian); any other
    // value means "no swapping".
    void setByteOrder(int order);

    const std::string& name() const { return name_; }
    const std::string& errorText() const { return error_; }
    bool hasError() const { return !error_.empty(); }
    bool atEnd() const { return (flags_ & EndFlag) != 0; }
    bool swapsBytes() const { return (flags_ & SwapFlag) != 0; }
    bool fatalMode() const { return (flags_ & FatalFlag) != 0; }
    // No error text and the end not reached.
    bool isGood() const { return error_.empty() && !atEnd(); }
    int64_t lastReadCount() const { return lastRead_; }

protected:
    explicit UStream(bool fatal);

    enum : uint8_t { FatalFlag = 1,
        SwapFlag = 2,
        EndFlag = 4 };
    void setEnd(bool end) { flags_ = end ? uint8_t(flags_ | EndFlag) : uint8_t(flags_ & ~EndFlag); }

    std::string name_;

private:
    size_t readSwapped(void* out, size_t itemSize, size_t count);

    std::string error_;
    uint8_t flags_ = 0;
    int pushBack_ = -1;
    bool hasPushBack_ = false;
    int64_t lastRead_ = 0;
};

// Read-only stream over memory that the caller owns and keeps alive.
class MemUStream : public UStream {
public:
    MemUStream(const void* data, size_t size);

    size_t read(void* buffer, size_t n) override;
    size_t write(const void* buffer, size_t n) override; // misuse: read-only
    void seek(int32_t offset, int whence) override;
    int32_t tell() override { return int32_t(position_); }

    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
    int64_t position_ = 0;
};

// Stream over a byte array that it owns and grows on writing.
class DynamicMemUStream : public UStream {
public:
    DynamicMemUStream();

    size_t read(void* buffer, size_t n) override;
    size_t write(const void* buffer, size_t n) override;
    void seek(int32_t offset, int whence) override;
    int32_t tell() override { return int32_t(position_); }

    const std::vector<uint8_t>& data() const { return data_; }
    // Hands the bytes written to the caller; the stream is left empty.
    std::vector<uint8_t> takeData();

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

// Stream over a file of the C runtime.
class CFileUStream : public UStream {
public:
    explicit CFileUStream(bool fatal = false);
    ~CFileUStream() override;

    // Opens a file by its UTF-8 path with C mode letters ("rb", "wb", "a+", ...).
    // On failure the system's error text becomes the error text; false.
    bool open(const std::string& path, const char* mode);
    // Opens an existing regular file for reading without ever waiting: a FIFO,
    // a device or a folder of that name is refused, not opened.
    bool openRegularFile(const std::string& path);
    // Uses a file that the caller keeps ownership of.
    void attach(FILE* file);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    size_t read(void* buffer, size_t n) override;
    size_t write(const void* buffer, size_t n) override;
    void seek(int32_t offset, int whence) override;
    int32_t tell() override;

private:
    FILE* file_ = nullptr;
    bool ownsFile_ = false;
};

} // namespace kelm
