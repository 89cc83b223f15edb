/*
 * Encodes values as size-prefixed integers and raw bytes on a stream buffer, and decodes them
 * again whatever the processor's byte order. Each constructor handles the header at once, so an
 * archive object that exists has already written or accepted it. Multi-byte integers funnel
 * through save_integer and load_integer, which end in save_binary and load_binary, where a short
 * transfer becomes an exception. String lengths and element counts pass load_size before memory is
 * sized by them. The byte order in m_flags must be known before the first integer with more than
 * one magnitude byte.
 */
#include "portable_binary_archive.h"

#include <algorithm>
#include <cstring>

#include <boost/archive/impl/archive_serializer_map.ipp>

namespace boost {
namespace archive {

namespace {
const char kSignature[] = "serialization::archive";
// sizeof counts the terminating zero, which is not stored: 23 - 1 = 22.
constexpr std::size_t kSignatureLength = sizeof(kSignature) - 1;
constexpr std::uint16_t kLibraryVersion = 10;
constexpr unsigned kOrderBits = portable_big_endian | portable_little_endian;
} // namespace

const char* portable_binary_oarchive_exception::what() const noexcept
{
    switch (m_code) {
    case incompatible_flags:
        return "cannot be both big and little endian";
    }
    // A code without a case falls back on the base class's text for other_exception.
    return archive_exception::what();
}

const char* portable_binary_iarchive_exception::what() const noexcept
{
    switch (m_code) {
    case incompatible_integer_size:
        return "integer cannot be represented";
    case size_out_of_range:
        return "size out of range";
    }
    return archive_exception::what();
}

// ---------------------------------------------------------------------------
// Writer

portable_binary_oarchive::portable_binary_oarchive(std::streambuf& sb, unsigned flags)
    : detail::common_oarchive<portable_binary_oarchive>(0), m_sb(sb), m_flags(flags & kOrderBits), m_locale(sb)
{
    // Either bit alone or neither is accepted. With neither, save_integer writes the least
    // significant byte first, since it tests the big-endian bit alone.
    if (m_flags == kOrderBits)
        throw portable_binary_oarchive_exception(portable_binary_oarchive_exception::incompatible_flags);
    // The length 22 and the version 10 each fit in one magnitude byte, so they read the same in
    // both orders. The reader depends on that: it decodes them before it reaches the flags byte. A
    // version above 255 would break this for big-endian archives.
    save(std::string(kSignature, kSignatureLength));
    save(kLibraryVersion);
    // 0x4000 becomes 0x40 and 0x8000 becomes 0x80; the unsigned char overload stores the byte raw,
    // without a size byte.
    const unsigned char flagsByte = static_cast<unsigned char>(m_flags >> 8);
    save(flagsByte);
}

void portable_binary_oarchive::save_integer(std::uint64_t magnitude, bool negative)
{
    if (magnitude == 0) {
        save(static_cast<unsigned char>(0));
        return;
    }
    unsigned char bytes[8];
    int n = 0;
    // Stops after the highest non-zero byte, so n depends on the value and not on its type: 300
    // (0x012C) gives 2C 01 and n = 2.
    for (std::uint64_t m = magnitude; m != 0; m >>= 8)
        bytes[n++] = static_cast<unsigned char>(m & 0xFF);
    if (m_flags & portable_big_endian)
        std::reverse(bytes, bytes + n);
    // With n = 2 the size byte is 02 for 300 and 256 - 2 = FE for -300.
    const unsigned char sizeByte = static_cast<unsigned char>(negative ? 256 - n : n);
    save_binary(&sizeByte, 1);
    save_binary(bytes, static_cast<std::size_t>(n));
}

void portable_binary_oarchive::save(const std::string& s)
{
    save(static_cast<std::size_t>(s.size()));
    save_binary(s.data(), s.size());
}

void portable_binary_oarchive::save_binary(const void* address, std::size_t count)
{
    const auto written = m_sb.sputn(static_cast<const char*>(address), static_cast<std::streamsize>(count));
    if (written != static_cast<std::streamsize>(count))
        throw archive_exception(archive_exception::output_stream_error);
}

// ---------------------------------------------------------------------------
// Reader

portable_binary_iarchive::portable_binary_iarchive(std::streambuf& sb, unsigned /*flags*/)
    : detail::common_iarchive<portable_binary_iarchive>(0), m_sb(sb), m_locale(sb)
{
    std::uint64_t length = 0;
    load(length);
    // Checked before the text is read because the array below holds exactly that many characters.
    if (length != kSignatureLength)
        throw archive_exception(archive_exception::invalid_signature);
    char signature[kSignatureLength];
    load_binary(signature, kSignatureLength);
    if (std::memcmp(signature, kSignature, kSignatureLength) != 0)
        throw archive_exception(archive_exception::invalid_signature);

    std::uint16_t version = 0;
    load(version);
    if (version > kLibraryVersion)
        throw archive_exception(archive_exception::unsupported_version);

    unsigned char flagsByte = 0;
    load(flagsByte);
    // m_flags was 0 until here. Later integers follow the order the archive declares, not the
    // constructor's argument.
    m_flags = static_cast<unsigned>(flagsByte) << 8;
}

std::uint64_t portable_binary_iarchive::load_integer(std::size_t width, bool& negative)
{
    unsigned char sizeByte = 0;
    load_binary(&sizeByte, 1);
    negative = false;
    if (sizeByte == 0)
        return 0;
    std::size_t n = sizeByte;
    if (sizeByte & 0x80) {
        negative = true;
        n = 256 - sizeByte;
    }
    // Also keeps n within bytes[8]: callers pass widths of 1 to 8, so size bytes such as 09 or 80
    // (n = 128) are refused. A value written from a wider type still loads when its magnitude fits
    // in width bytes.
    if (n > width)
        throw portable_binary_iarchive_exception(portable_binary_iarchive_exception::incompatible_integer_size);
    unsigned char bytes[8];
    load_binary(bytes, n);
    if (m_flags & portable_big_endian)
        std::reverse(bytes, bytes + n);
    std::uint64_t magnitude = 0;
    // The bytes are least significant first by now, so folding from the end turns 2C 01 into 0x01,
    // then 0x012C = 300.
    for (std::size_t i = n; i-- > 0;)
        magnitude = (magnitude << 8) | bytes[i];
    return magnitude;
}

void portable_binary_iarchive::load(bool& t)
{
    bool negative = false;
    t = load_integer(1, negative) != 0;
}

void portable_binary_iarchive::load_binary(void* address, std::size_t count)
{
    const auto got = m_sb.sgetn(static_cast<char*>(address), static_cast<std::streamsize>(count));
    if (got != static_cast<std::streamsize>(count))
        throw archive_exception(archive_exception::input_stream_error);
}

std::uint64_t portable_binary_iarchive::remaining()
{
    // Measures by seeking to the end and back; the position is restored before the end is
    // examined, so reading can go on whichever value is returned.
    const auto cur = m_sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (cur == std::streampos(-1))
        return std::numeric_limits<std::uint64_t>::max();
    const auto end = m_sb.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    m_sb.pubseekpos(cur, std::ios_base::in);
    if (end == std::streampos(-1) || end < cur)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(end - cur);
}

// A byte count or an element count: every element takes at least one byte, so a
// count beyond what the stream still holds can only come from damaged data.
std::uint64_t portable_binary_iarchive::load_size(std::uint64_t maximum)
{
    std::uint64_t size = 0;
    load(size);
    // The count itself is already consumed, so it is compared with the bytes after it. A count
    // over both limits is reported as a stream error, not as size_out_of_range.
    if (size > remaining())
        throw archive_exception(archive_exception::input_stream_error);
    if (size > maximum)
        throw portable_binary_iarchive_exception(portable_binary_iarchive_exception::size_out_of_range);
    return size;
}

void portable_binary_iarchive::load(std::string& s)
{
    const std::uint64_t length = load_size(portable_detail::kMaxStringLength);
    s.resize(static_cast<std::size_t>(length));
    if (length != 0)
        load_binary(s.data(), s.size());
}

void portable_binary_iarchive::load_override(class_id_type& t)
{
    // The Boost wrapper is not a plain integer, so the value passes through a local as wide as the
    // one save_override wrote.
    std::int16_t v = 0;
    load(v);
    t = class_id_type(v);
}

void portable_binary_iarchive::load_override(object_id_type& t)
{
    std::uint32_t v = 0;
    load(v);
    t = object_id_type(v);
}

void portable_binary_iarchive::load_override(version_type& t)
{
    std::uint32_t v = 0;
    load(v);
    t = version_type(v);
}

void portable_binary_iarchive::load_override(tracking_type& t)
{
    bool v = false;
    load(v);
    t = tracking_type(v);
}

void portable_binary_iarchive::load_override(class_name_type& t)
{
    // One below the key buffer's size leaves room for the terminator, which the stored string does
    // not include.
    const std::uint64_t length = load_size(BOOST_SERIALIZATION_MAX_KEY_SIZE - 1);
    char* out = t;
    load_binary(out, static_cast<std::size_t>(length));
    out[length] = '\0';
}

void portable_binary_iarchive::load_override(serialization::collection_size_type& t)
{
    // The count is read as 64 bits and capped at 2^24 = 16777216, so narrowing it loses nothing
    // where size_t has 32 bits.
    t = serialization::collection_size_type(static_cast<std::size_t>(load_size(portable_detail::kMaxCollectionSize)));
}

void portable_binary_iarchive::load_override(serialization::item_version_type& t)
{
    std::uint32_t v = 0;
    load(v);
    t = serialization::item_version_type(v);
}

// The map's members are defined in the .ipp included above and instantiated here for both archive
// types; without this, code registering serializers for them would not link.
template class detail::archive_serializer_map<portable_binary_oarchive>;
template class detail::archive_serializer_map<portable_binary_iarchive>;

} // namespace archive
} // namespace boost
