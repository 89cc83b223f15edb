/*
 * Converts text between UTF-16 and UTF-8. Both directions refuse over-long input with an empty
 * result and stop at the first zero character. wideToUtf8() joins surrogate pairs into code points
 * for appendUtf8(); utf8ToWide() checks each sequence with sequenceLength() and wellFormed()
 * before decoding it, and splits large code points into pairs again.
 */
#include "bas/utf.h"

#include "bas/error.h"

namespace kelm {

namespace {

// Texts this long only come from damaged data: reported, and refused.
bool tooLong(size_t length)
{
    return !KELM_CHECK(length < kMaxUtfConversionLength);
}

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Length of the sequence announced by a first byte (continuation bytes count as 1).
size_t sequenceLength(uint8_t first)
{
    if (first < 0xC0) return 1;
    if (first < 0xE0) return 2;
    if (first < 0xF0) return 3;
    if (first < 0xF8) return 4;
    if (first < 0xFC) return 5;
    return 6;
}

// True when the `length` bytes at `s` form one well-formed UTF-8 sequence.
bool wellFormed(const uint8_t* s, size_t length)
{
    const uint8_t b0 = s[0];
    if (length == 1)
        return b0 < 0x80;
    // C0 and C1 could only start overlong forms of values below 0x80, and F5 and up would lie
    // above U+10FFFF.
    if (length > 4 || b0 < 0xC2 || b0 > 0xF4)
        return false;
    for (size_t i = 1; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return false;
    const uint8_t b1 = s[1];
    if (b0 == 0xE0 && b1 < 0xA0) return false; // overlong
    if (b0 == 0xED && b1 >= 0xA0) return false; // encoded surrogate
    if (b0 == 0xF0 && b1 < 0x90) return false; // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return false; // above U+10FFFF
    return true;
}

} // namespace

std::string wideToUtf8(const std::u16string& text)
{
    std::string out;
    if (tooLong(text.size()))
        return out;
    // One 16-bit unit needs at most 3 bytes; a surrogate pair needs 4 for its two units, so this
    // is always enough.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp == 0)
            break;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == text.size())
                break; // a high surrogate at the end is dropped
            const uint32_t low = text[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i skips
                // the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::u16string utf8ToWide(const std::string& text)
{
    std::u16string out;
    if (tooLong(text.size()))
        return out;
    out.reserve(text.size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const size_t length = sequenceLength(s[i]);
        // The length is compared first, so wellFormed() never reads past the end. Conversion stops
        // at the first bad sequence and keeps what came before: "ab" followed by a cut-off E2 82
        // gives "ab". A stray continuation byte has length 1 and is rejected as well.
        if (length > n - i || !wellFormed(s + i, length))
            break;
        uint32_t cp;
        switch (length) {
        case 1: cp = s[i]; break;
        case 2: cp = ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu); break;
        case 3: cp = ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu); break;
        default:
            cp = ((s[i] & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            break;
        }
        i += length;
        if (cp == 0)
            break;
        if (cp <= 0xFFFF) {
            out += (cp >= 0xD800 && cp <= 0xDFFF) ? char16_t(0xFFFD) : char16_t(cp);
        } else if (cp <= 0x10FFFF) {
            // The reverse of the joining above: U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // D83D and whose lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(0xFFFD);
        }
    }
    return out;
}

} // namespace kelm
