// Icon glyphs: one-character UTF-8 texts, each a code point of an icon font. The
// ICON_* texts of the first group are drawn in "fontawesome-webfont.ttf", those of
// the second in "Norvak.ttf" (private-use code points, drawn by tools/make-icon-font.py).
#pragma once

#include <string>

namespace Norvak::JuceNorvakLib {

// The icon font of buttons and of the look-and-feel.
extern const char* const kIconFontName;
// The product's own font: window titles and the product's icon glyphs.
extern const char* const kProductFontName;

// The UTF-8 text of one UTF-16 code unit outside the surrogates.
std::string WideToUtf8(const std::wstring& wide);

// In "fontawesome-webfont.ttf".
extern const std::string ICON_CHECK_CIRCLE, ICON_CIRCLE, ICON_CROSS_CIRCLE, ICON_ARROW_CIRCLE_UP,
    ICON_ARROW_CIRCLE_DOWN, ICON_DOWNLOAD, ICON_FOLDER_OPEN, ICON_WARNING, ICON_REFRESH, ICON_LOCK, ICON_CART,
    ICON_PLAY, ICON_PAUSE, ICON_REPEAT, ICON_STOP, ICON_CROSS, ICON_HOME, ICON_COGS, ICON_COG, ICON_SQUARE,
    ICON_CHECK_SQUARE, ICON_CHEVRON_LEFT, ICON_CHEVRON_RIGHT, ICON_CHEVRON_UP, ICON_CHEVRON_DOWN,
    ICON_CHEVRON_CIRCLE_LEFT, ICON_CHEVRON_CIRCLE_RIGHT, ICON_CHEVRON_CIRCLE_UP, ICON_CHEVRON_CIRCLE_DOWN,
    ICON_PLUS, ICON_MINUS, ICON_PLUS_CIRCLE, ICON_MINUS_CIRCLE, ICON_USER, ICON_GLOBE, ICON_INFO_CIRCLE,
    ICON_SEARCH, ICON_FILTER, ICON_EDIT_SQUARE, ICON_ARROW_CIRCLE_RIGHT, ICON_SPINNER;

// In "Norvak.ttf".
extern const std::string ICON_SORT_ON, ICON_SORT_OFF, ICON_EDIT, ICON_CLOSE, ICON_E96F, ICON_E961, ICON_E970,
    ICON_E900, ICON_E90E;

} // namespace Norvak::JuceNorvakLib
