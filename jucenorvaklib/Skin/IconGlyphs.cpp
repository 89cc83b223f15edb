/*
 * Turns icon code points into UTF-8 strings while static objects are initialised. Each ICON_*
 * constant is made by Glyph, which wraps one code point in a wide string and hands it to
 * WideToUtf8. They are initialised dynamically, so a static initialiser in another source file
 * must not read them: the order between source files is not fixed. The two font names are
 * constant-initialised pointers and free of that limit.
 */
#include "IconGlyphs.h"

#include <utf8.h>

namespace Norvak::JuceNorvakLib {

const char* const kIconFontName = "fontawesome-webfont.ttf";
const char* const kProductFontName = "Norvak.ttf";

std::string WideToUtf8(const std::wstring& wide)
{
    std::string out;
    // utf32to8 takes each wchar_t as one whole code point and throws on a surrogate, so a UTF-16
    // pair is not joined. In a static initialiser such a throw would end the program. 0xF058
    // becomes the three bytes EF 81 98.
    utf8::utf32to8(wide.begin(), wide.end(), std::back_inserter(out));
    return out;
}

namespace {
std::string Glyph(wchar_t codePoint) { return WideToUtf8(std::wstring(1, codePoint)); }
} // namespace

const std::string ICON_CHECK_CIRCLE = Glyph(0xF058);
const std::string ICON_CIRCLE = Glyph(0xF10C);
const std::string ICON_CROSS_CIRCLE = Glyph(0xF057);
const std::string ICON_ARROW_CIRCLE_UP = Glyph(0xF0AA);
const std::string ICON_ARROW_CIRCLE_DOWN = Glyph(0xF0AB);
const std::string ICON_DOWNLOAD = Glyph(0xF019);
const std::string ICON_FOLDER_OPEN = Glyph(0xF07C);
const std::string ICON_WARNING = Glyph(0xF071);
const std::string ICON_REFRESH = Glyph(0xF021);
const std::string ICON_LOCK = Glyph(0xF023);
const std::string ICON_CART = Glyph(0xF07A);
const std::string ICON_PLAY = Glyph(0xF04B);
const std::string ICON_PAUSE = Glyph(0xF04C);
const std::string ICON_REPEAT = Glyph(0xF01E);
const std::string ICON_STOP = Glyph(0xF04D);
const std::string ICON_CROSS = Glyph(0xF00D);
const std::string ICON_HOME = Glyph(0xF015);
const std::string ICON_COGS = Glyph(0xF085);
const std::string ICON_COG = Glyph(0xF013);
const std::string ICON_SQUARE = Glyph(0xF096);
const std::string ICON_CHECK_SQUARE = Glyph(0xF046);
const std::string ICON_CHEVRON_LEFT = Glyph(0xF053);
const std::string ICON_CHEVRON_RIGHT = Glyph(0xF054);
const std::string ICON_CHEVRON_UP = Glyph(0xF077);
const std::string ICON_CHEVRON_DOWN = Glyph(0xF078);
const std::string ICON_CHEVRON_CIRCLE_LEFT = Glyph(0xF137);
const std::string ICON_CHEVRON_CIRCLE_RIGHT = Glyph(0xF138);
const std::string ICON_CHEVRON_CIRCLE_UP = Glyph(0xF139);
const std::string ICON_CHEVRON_CIRCLE_DOWN = Glyph(0xF13A);
const std::string ICON_PLUS = Glyph(0xF067);
const std::string ICON_MINUS = Glyph(0xF068);
const std::string ICON_PLUS_CIRCLE = Glyph(0xF055);
const std::string ICON_MINUS_CIRCLE = Glyph(0xF056);
const std::string ICON_USER = Glyph(0xF007);
const std::string ICON_GLOBE = Glyph(0xF0AC);
const std::string ICON_INFO_CIRCLE = Glyph(0xF05A);
const std::string ICON_SEARCH = Glyph(0xF002);
const std::string ICON_FILTER = Glyph(0xF0B0);
const std::string ICON_EDIT_SQUARE = Glyph(0xF044);
const std::string ICON_ARROW_CIRCLE_RIGHT = Glyph(0xF18E);
const std::string ICON_SPINNER = Glyph(0xF110);

// 0xE906 becomes EE A4 86. The bytes carry no font, so the caller has to draw these with
// kProductFontName.
const std::string ICON_SORT_ON = Glyph(0xE906);
const std::string ICON_SORT_OFF = Glyph(0xE913);
const std::string ICON_EDIT = Glyph(0xE907);
const std::string ICON_CLOSE = Glyph(0xE905);
const std::string ICON_E96F = Glyph(0xE96F);
const std::string ICON_E961 = Glyph(0xE961);
const std::string ICON_E970 = Glyph(0xE970);
const std::string ICON_E900 = Glyph(0xE900);
const std::string ICON_E90E = Glyph(0xE90E);

} // namespace Norvak::JuceNorvakLib
