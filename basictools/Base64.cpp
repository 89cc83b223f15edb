/*
 * Converts between bytes and Base64 text by regrouping bits: three bytes are 24 bits, written as
 * four characters of 6 bits. Encode works in whole groups and pads the last one. Decode collects
 * bits character by character, so it needs no complete group and can take unpadded text.
 */
#include "Base64.h"

namespace Norvak {
namespace Base64 {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Encode(const uint8_t* data, std::size_t size)
{
    std::string out;
    // Rounded up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        // One byte left, such as 0x41, becomes "QQ=="; two bytes become three characters and one
        // '='.
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2)
            v |= uint32_t(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Decode(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int bitCount = 0;
    std::size_t symbols = 0; // alphabet characters read
    std::size_t pos = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '=')
            break;
        const int v = ValueOf(c);
        if (v < 0)
            return false;
        bits = (bits << 6) | uint32_t(v);
        bitCount += 6;
        ++symbols;
        // After "QQ" 12 bits are held: the upper 8 leave as 0x41 and 4 stay for the next
        // character.
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(uint8_t(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    if (symbols % 4 == 1)
        return false; // a single character cannot finish a byte
    // Padding: only '=' may follow, and no more than the group needs.
    std::size_t padding = 0;
    for (; pos < text.size(); ++pos, ++padding)
        if (text[pos] != '=')
            return false;
    if (padding > 0 && (symbols + padding) % 4 != 0)
        return false;
    return true;
}

} // namespace Base64
} // namespace Norvak
