// Path texts of the product's own code: '/' is the separator written, and '\' found
// in stored paths (files written on Windows) is read as one too.
#pragma once

#include <string>
#include <string_view>

namespace Norvak {

// "/"
const char* PathSeparator();

// path without its trailing run of '/' and '\'; empty when it holds only separators.
std::string StripTrailingSeparators(const std::string& path);

// Trailing separators stripped and '\' read as '/', the part before the last '/';
// empty when there is none. "/a/b/" and "\a\b" both give "/a".
std::string GetParentFolder(const std::string& path);

// The part after the last separator (the whole text when it has none).
std::string GetFileName(const std::string& path);

// name without its last extension, when the last '.' comes after the last separator.
std::string RemoveExtension(const std::string& name);

// name without a leading "lib".
std::string RemoveLibPrefix(const std::string& name);

// True for well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, one for each
// maximal part that could have begun a character (the Unicode standard's practice,
// which browsers follow): "\xE2\x82" gives one, "\xE0\x80\x80" three, "\x80" one.
// Valid text comes back as it is.
std::string ToValidUtf8(std::string_view text);

// A preset's name or pack usable as one file-name component: not empty, not "." or
// "..", no "/", "\\" or NUL, at most 255 bytes.
bool IsUsablePresetFileName(const std::string& name);

// True when `path` names a regular file (a link is followed); false for a FIFO, a
// device, a folder or nothing there. Nothing is opened: a reader asks this first,
// since opening a FIFO blocks until a writer comes.
bool IsRegularFile(const std::string& path);

// Full, resolved path of the shared library (or program) that holds this code.
std::string GetCurrentModulePath();

// Known folders by the numbers stored code uses: 1 and 2 the system and local library
// folders ("/usr/lib", "/usr/local/lib": where plug-in folders live), 3 the Desktop,
// 4 Downloads, 5 the home folder, 6 the file-system root "/", any other value the
// read-only system data folder (factory content). `folder` is written only on success.
bool GetKnownFolderPath(std::string& folder, int kind);

} // namespace Norvak
