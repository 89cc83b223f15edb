/*
 * Moves bytes between engine code and memory or files, and turns multi-byte values into the
 * machine's byte order. The typed readers go through readSwapped(), which calls the derived
 * class's read(), reports a short result and then reverses each whole item. Problems are recorded
 * by fail(), whose text, together with the end flag, decides whether isGood() holds and getByte()
 * goes on reading. Data counts as little-endian until setByteOrder() says otherwise.
 */
#include "bas/ustream.h"

#include "bas/error.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelm {

namespace {

// With items of 2 bytes, 01 02 03 04 becomes 02 01 04 03: the items keep their order, only the
// bytes inside each are reversed.
void reverseEach(uint8_t* bytes, size_t itemSize, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        std::reverse(bytes + i * itemSize, bytes + (i + 1) * itemSize);
}

} // namespace

// Base ---------------------------------------------------------------------------

UStream::UStream(bool fatal)
    : flags_(uint8_t((fatal ? FatalFlag : 0) | (std::endian::native == std::endian::big ? SwapFlag : 0)))
{
}

void UStream::fail(const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (fatalMode()) {
        if (name_.empty())
            fatalError("ustr", "%s", message);
        else
            fatalError("ustr", "%s : %s", name_.c_str(), message);
    }
    error_ = message;
}

void UStream::failEndOfStream()
{
    fail("unexpected end of stream");
}

// A pushed-back byte is delivered even after the end or an error, because it is looked at first. A
// failed read sets the end flag, so later calls return -1 without touching the source.
int UStream::getByte()
{
    if (hasPushBack_) {
        hasPushBack_ = false;
        return pushBack_;
    }
    pushBack_ = -1;
    int result = -1;
    if (error_.empty() && !atEnd()) {
        uint8_t byte;
        lastRead_ = int64_t(read(&byte, 1));
        if (lastRead_ == 1)
            result = byte;
    }
    if (result < 0)
        setEnd(true);
    return result;
}

// There is one slot: a second call before getByte() replaces the first byte. Pushing back -1 makes
// the next getByte() return -1. Only getByte() looks at the slot; read() and the typed readers
// pass it by.
void UStream::pushBack(int byte)
{
    pushBack_ = byte;
    hasPushBack_ = true;
}

size_t UStream::readSwapped(void* out, size_t itemSize, size_t count)
{
    const size_t got = read(out, itemSize * count);
    lastRead_ = int64_t(got);
    if (got % itemSize != 0)
        failEndOfStream();
    // Asking for 3 floats and getting 10 bytes records a failure and gives 2 items. Those two are
    // still swapped and counted; the 2 odd bytes stay in `out` as they were read.
    const size_t items = got / itemSize;
    if (items < count)
        failEndOfStream();
    if (swapsBytes() && itemSize > 1)
        reverseEach(static_cast<uint8_t*>(out), itemSize, items);
    return items;
}

bool UStream::readU16(void* out)
{
    readSwapped(out, 2, 1);
    return isGood();
}

bool UStream::readU32(void* out)
{
    readSwapped(out, 4, 1);
    return isGood();
}

size_t UStream::readShorts(void* out, size_t count)
{
    return readSwapped(out, 2, count);
}

size_t UStream::readFloats(float* out, size_t count)
{
    return readSwapped(out, 4, count);
}

size_t UStream::readUInt32Array(uint32_t* items, size_t count)
{
    return readSwapped(items, 4, count);
}

void UStream::setByteOrder(int order)
{
    const bool hostLittle = std::endian::native == std::endian::little;
    bool swap = false;
    // On a little-endian machine the big-endian bytes 00 01 would load as 256; with the flag set
    // they are reversed and load as 1.
    if (order == BigEndian)
        swap = hostLittle;
    else if (order == LittleEndian)
        swap = !hostLittle;
    flags_ = swap ? uint8_t(flags_ | SwapFlag) : uint8_t(flags_ & ~SwapFlag);
}

// Caller memory --------------------------------------------------------------------

MemUStream::MemUStream(const void* data, size_t size)
    : UStream(false), data_(static_cast<const uint8_t*>(data)), size_(size)
{
}

size_t MemUStream::read(void* buffer, size_t n)
{
    // A position before the start (a seek by a bad offset) reads nothing.
    if (position_ >= 0 && uint64_t(position_) < size_ && n != 0) {
        // With 10 bytes, position 8 and n = 4, two bytes are copied. The end flag is set only by a
        // call that can copy nothing, so reading exactly up to the last byte leaves the stream
        // good.
        const size_t count = std::min(n, size_ - size_t(position_));
        std::memcpy(buffer, data_ + position_, count);
        position_ += int64_t(count);
        return count;
    }
    setEnd(true);
    return 0;
}

size_t MemUStream::write(const void*, size_t)
{
    KELM_INTERNAL_ERROR(); // the stream is read-only
    return 0;
}

// The position is not clamped; read() deals with one outside the data. Offsets from the end are
// normally negative: size 100 and offset -4 give 96.
void MemUStream::seek(int32_t offset, int whence)
{
    switch (whence) {
    case FromStart: position_ = offset; break;
    case FromCurrent: position_ += offset; break;
    case FromEnd: position_ = int64_t(size_) + offset; break;
    default: KELM_INTERNAL_ERROR(); break;
    }
}

// Growing memory -----------------------------------------------------------------

DynamicMemUStream::DynamicMemUStream() : UStream(false) {}

size_t DynamicMemUStream::read(void* buffer, size_t n)
{
    if (position_ >= 0 && uint64_t(position_) < data_.size() && n != 0) {
        const size_t count = std::min(n, data_.size() - size_t(position_));
        std::memcpy(buffer, data_.data() + position_, count);
        position_ += int64_t(count);
        return count;
    }
    setEnd(true);
    return 0;
}

size_t DynamicMemUStream::write(const void* buffer, size_t n)
{
    if (position_ < 0) {
        fail("write before the start of the stream");
        return 0;
    }
    const size_t end = size_t(position_) + n;
    // Reserving twice the needed size keeps many small writes from reallocating each time; a first
    // write of 4 bytes reserves 24.
    if (end >= data_.capacity())
        data_.reserve(end * 2 + 16);
    // A seek past the end leaves a gap that is filled with zeros: writing 4 bytes at position 8 of
    // an empty stream gives 12 bytes, the first 8 zero. Overwriting inside the data keeps the
    // size.
    if (end > data_.size())
        data_.resize(end, 0);
    if (n)
        std::memcpy(data_.data() + position_, buffer, n);
    position_ = int64_t(end);
    return n;
}

void DynamicMemUStream::seek(int32_t offset, int whence)
{
    switch (whence) {
    case FromStart: position_ = offset; break;
    case FromCurrent: position_ += offset; break;
    case FromEnd: position_ = int64_t(data_.size()) + offset; break;
    default: break;
    }
}

std::vector<uint8_t> DynamicMemUStream::takeData()
{
    std::vector<uint8_t> out;
    out.swap(data_);
    // Without the reset, the next write would start at the old position and put zeros in front of
    // its data.
    position_ = 0;
    return out;
}

// Files --------------------------------------------------------------------------

CFileUStream::CFileUStream(bool fatal) : UStream(fatal) {}

CFileUStream::~CFileUStream()
{
    if (ownsFile_)
        close();
}

bool CFileUStream::open(const std::string& path, const char* mode)
{
    // Must come before ownsFile_ changes: close() needs the old value to know whether the previous
    // file belongs to this stream or was lent by attach().
    close();
    ownsFile_ = true;
    name_ = path;
    file_ = nullptr;

    const std::string m = mode ? mode : "";
    const bool plus = m.find('+') != std::string::npos;
    int flags;
    std::string fileMode;
    // The letters are looked for in the order a, r, w wherever they stand, and "b" has no effect:
    // "wb+" creates or empties the file for reading and writing. A null mode or one without these
    // letters opens for reading.
    if (m.find('a') != std::string::npos) {
        flags = (plus ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT;
        fileMode = plus ? "a+" : "a";
    } else if (m.find('r') != std::string::npos) {
        flags = plus ? O_RDWR : O_RDONLY;
        fileMode = plus ? "r+" : "r";
    } else if (m.find('w') != std::string::npos) {
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        fileMode = plus ? "w+" : "w";
    } else {
        flags = O_RDONLY;
        fileMode = "r";
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file_ = ::fdopen(fd, fileMode.c_str());
        if (!file_) {
            // ::close may overwrite errno, and the message below must give the reason why fdopen
            // failed.
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    if (!file_) {
        fail("%s", std::strerror(errno));
        return false;
    }
    return true;
}

bool CFileUStream::openRegularFile(const std::string& path)
{
    close();
    ownsFile_ = true;
    name_ = path;
    // Non-blocking, so that opening a FIFO never waits for a writer; what is
    // opened must then prove to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail("%s", std::strerror(errno));
        return false;
    }
    struct stat st {};
    // A folder can be opened read-only, so the file type has to be tested. fstat asks about the
    // open descriptor, not the path, so the answer holds for the file that is then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("not a regular file");
        return false;
    }
    // Reads of a regular file never block; clear the flag all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        fail("%s", std::strerror(error));
        return false;
    }
    return true;
}

void CFileUStream::attach(FILE* file)
{
    close();
    file_ = file;
    ownsFile_ = false;
}

void CFileUStream::close()
{
    if (!file_)
        return;
    // fclose may change errno, so it is restored for a caller that is about to report an earlier
    // failure.
    const int error = errno;
    if (ownsFile_)
        std::fclose(file_);
    file_ = nullptr;
    errno = error;
}

size_t CFileUStream::read(void* buffer, size_t n)
{
    if (!file_)
        return 0;
    const size_t got = std::fread(buffer, 1, n, file_);
    // The failure is kept in the error text, so the C runtime's own error mark can be cleared;
    // left set, it would make the next read report the same failure again.
    if (std::ferror(file_)) {
        fail("%s", std::strerror(errno));
        std::clearerr(file_);
    }
    if (got > 0)
        return got;
    // Reached only when nothing was read, so a short last block is delivered first and the
    // following call flags the end.
    setEnd(std::feof(file_) != 0);
    return 0;
}

size_t CFileUStream::write(const void* buffer, size_t n)
{
    if (!file_)
        return 0;
    const size_t written = std::fwrite(buffer, 1, n, file_);
    if (std::ferror(file_)) {
        fail("%s", std::strerror(errno));
        std::clearerr(file_);
    }
    return written;
}

void CFileUStream::seek(int32_t offset, int whence)
{
    if (file_)
        std::fseek(file_, offset, whence);
}

int32_t CFileUStream::tell()
{
    return file_ ? int32_t(std::ftell(file_)) : 0;
}

} // namespace kelm
