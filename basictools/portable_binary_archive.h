// Portable binary archives: a compact Boost.Serialization format that reads the
// same on every processor.
//
// Layout of an archive:
//   header   integer 22, "serialization::archive", integer 10, one flags byte
//   integer  0 is the byte 00; any other value is a size byte n (1..8, or -n as a
//            two's-complement byte for negative values) followed by the n bytes of
//            the magnitude, least significant first (most significant first when
//            the flags byte is 0x40)
//   char, signed/unsigned char and char[N]: raw bytes, no length
//   string   integer length, then the bytes
//
// Object preambles (tracking flag, class version) and collections come from the
// Boost.Serialization machinery; nothing of this system is stored through pointers,
// so class and object identifiers never appear.
//
// The reader trusts nothing it reads: every size is checked against what the
// stream still holds and against fixed maxima before memory is reserved for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <locale>
#include <streambuf>
#include <string>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/string.hpp>

namespace boost {
namespace archive {

// Byte-order bits of the archive flags.
enum portable_binary_flags : unsigned {
    portable_big_endian = 0x4000, // magnitudes stored most significant byte first
    portable_little_endian = 0x8000, // magnitudes stored least significant byte first
};

class portable_binary_oarchive_exception : public archive_exception {
public:
    enum code_t { incompatible_flags };
    explicit portable_binary_oarchive_exception(code_t c = incompatible_flags)
        : archive_exception(other_exception), m_code(c) {}
    const char* what() const noexcept override;
    code_t m_code;
};

class portable_binary_iarchive_exception : public archive_exception {
public:
    enum code_t { incompatible_integer_size,
        size_out_of_range };
    explicit portable_binary_iarchive_exception(code_t c = incompatible_integer_size)
        : archive_exception(other_exception), m_code(c) {}
    const char* what() const noexcept override;
    code_t m_code;
};

namespace portable_detail {
// Largest collection or string a reader accepts, whatever the stream holds.
constexpr std::uint64_t kMaxCollectionSize = 1u << 24;
constexpr std::uint64_t kMaxStringLength = 1u << 26;

template <class T>
constexpr bool is_encoded_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char>;

// Restores a stream buffer's locale when the archive ends.
class locale_guard {
public:
    explicit locale_guard(std::streambuf& sb) : m_sb(sb), m_previous(sb.pubimbue(std::locale::classic())) {}
    ~locale_guard() { m_sb.pubimbue(m_previous); }
    locale_guard(const locale_guard&) = delete;
    locale_guard& operator=(const locale_guard&) = delete;

private:
    std::streambuf& m_sb;
    std::locale m_previous;
};
} // namespace portable_detail

class portable_binary_oarchive : public detail::common_oarchive<portable_binary_oarchive> {
    friend class detail::interface_oarchive<portable_binary_oarchive>;
    friend class save_access;

public:
    portable_binary_oarchive(std::streambuf& sb, unsigned flags);

    // Integers of every width and signedness.
    template <class T>
    std::enable_if_t<portable_detail::is_encoded_integer<T>> save(const T& t)
    {
        if constexpr (std::is_signed_v<T>) {
            const auto v = static_cast<std::int64_t>(t);
            // The negation is done unsigned so that the most negative value works too.
            save_integer(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), v < 0);
        } else {
            save_integer(static_cast<std::uint64_t>(t), false);
        }
    }
    void save(const bool& t) { save_integer(t ? 1 : 0, false); }
    void save(const char& t) { save_binary(&t, 1); }
    void save(const signed char& t) { save_binary(&t, 1); }
    void save(const unsigned char& t) { save_binary(&t, 1); }
    void save(const std::string& s);

    void save_binary(const void* address, std::size_t count);

protected:
    template <class T>
    void save_override(const T& t)
    {
        archive::save(*this->This(), t);
    }
    template <std::size_t N>
    void save_override(const char (&t)[N])
    {
        save_binary(t, N);
    }
    void save_override(const class_id_optional_type&) {}
    void save_override(const class_id_type& t) { save(static_cast<std::int16_t>(t)); }
    void save_override(const class_id_reference_type& t) { save(static_cast<std::int16_t>(t)); }
    void save_override(const object_id_type& t) { save(static_cast<std::uint32_t>(t)); }
    void save_override(const object_reference_type& t) { save(static_cast<std::uint32_t>(t)); }
    void save_override(const version_type& t) { save(static_cast<std::uint32_t>(t)); }
    void save_override(const tracking_type& t) { save(static_cast<bool>(t.t)); }
    void save_override(const class_name_type& t) { save(std::string(static_cast<const char*>(t))); }
    void save_override(const serialization::collection_size_type& t) { save(static_cast<std::size_t>(t)); }
    void save_override(const serialization::item_version_type& t)
    {
        save(static_cast<std::uint32_t>(t));
    }

private:
    void save_integer(std::uint64_t magnitude, bool negative);

    std::streambuf& m_sb;
    unsigned m_flags;
    portable_detail::locale_guard m_locale;
};

class portable_binary_iarchive : public detail::common_iarchive<portable_binary_iarchive> {
    friend class detail::interface_iarchive<portable_binary_iarchive>;
    friend class load_access;

public:
    portable_binary_iarchive(std::streambuf& sb, unsigned flags);

    template <class T>
    std::enable_if_t<portable_detail::is_encoded_integer<T>> load(T& t)
    {
        bool negative = false;
        const std::uint64_t magnitude = load_integer(sizeof(T), negative);
        const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
        if constexpr (std::is_signed_v<T>) {
            t = static_cast<T>(static_cast<std::int64_t>(bits));
        } else {
            t = static_cast<T>(bits);
        }
    }
    void load(bool& t);
    void load(char& t) { load_binary(&t, 1); }
    void load(signed char& t) { load_binary(&t, 1); }
    void load(unsigned char& t) { load_binary(&t, 1); }
    void load(std::string& s);

    void load_binary(void* address, std::size_t count);

    // The archive flags taken from the header (0, 0x4000 or 0x8000).
    unsigned flags() const { return m_flags; }

protected:
    template <class T>
    void load_override(T& t)
    {
        archive::load(*this->This(), t);
    }
    template <std::size_t N>
    void load_override(char (&t)[N])
    {
        load_binary(t, N);
    }
    void load_override(class_id_optional_type&) {}
    void load_override(class_id_type& t);
    void load_override(object_id_type& t);
    void load_override(version_type& t);
    void load_override(tracking_type& t);
    void load_override(class_name_type& t);
    void load_override(serialization::collection_size_type& t);
    void load_override(serialization::item_version_type& t);

private:
    std::uint64_t load_integer(std::size_t width, bool& negative);
    // Bytes left between the read position and the end of the stream; the largest
    // value when the stream cannot tell.
    std::uint64_t remaining();
    std::uint64_t load_size(std::uint64_t maximum);

    std::streambuf& m_sb;
    unsigned m_flags = 0;
    portable_detail::locale_guard m_locale;
};

} // namespace archive
} // namespace boost

BOOST_SERIALIZATION_REGISTER_ARCHIVE(boost::archive::portable_binary_oarchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(boost::archive::portable_binary_iarchive)
