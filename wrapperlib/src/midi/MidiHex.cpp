/*
 * Builds the text in one pass, high nibble before low; a null pointer gives an empty text whatever
 * the count.
 */
#include "midi/MidiHex.h"

namespace Norvak::WrapperLib {

std::string MidiMessageToHexString(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; bytes && i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
        text += ' ';
    }
    return text;
}

} // namespace Norvak::WrapperLib
