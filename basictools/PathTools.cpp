/*
 * Works on path and file-name texts, checks and repairs UTF-8, and finds a few system locations.
 * The text functions take '/' and '\' alike as separators and never touch the disk, so their
 * results say nothing about whether a file exists. IsRegularFile does ask the file system, while
 * the module path and most known folders come from the platform layer. There is no shared mutable
 * state, so the functions can be called in any order.
 */
#include "PathTools.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cstdint>

#include <sys/stat.h>

namespace Norvak {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

// Its address lies inside this module, which lets GetCurrentModulePath find the library holding
// this code rather than the host program.
int PathModuleAnchor() { return 0; }

constexpr std::size_t kMaxFileNameBytes = 255;

} // namespace

const char* PathSeparator()
{
    return "/";
}

std::string StripTrailingSeparators(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

// Trailing separators go first, or "/a/b/" would give "/a/b". A file directly under the root, such
// as "/a", gives an empty text, the same as a name without any separator.
std::string GetParentFolder(const std::string& path)
{
    const std::string clean = plat::ToNativeSeparators(StripTrailingSeparators(path));
    const size_t last = clean.rfind('/');
    return last == std::string::npos ? std::string() : clean.substr(0, last);
}

std::string GetFileName(const std::string& path)
{
    const size_t last = LastSeparator(path);
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string RemoveExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    const size_t last = LastSeparator(name);
    // A dot before the last separator belongs to a folder: "/a.b/c" stays whole, while
    // "/a.b/c.txt" loses ".txt".
    if (last != std::string::npos && dot < last)
        return name;
    return name.substr(0, dot);
}

std::string RemoveLibPrefix(const std::string& name)
{
    return name.compare(0, 3, "lib") == 0 ? name.substr(3) : name;
}

// Decodes each sequence and checks the value it gives: E2 82 AC yields 0x20AC and passes, while E0
// 80 80 yields 0, an overlong form, and fails. Empty text is valid.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes C0 and C1 are left out since they could only begin overlong forms of
            // ASCII; F5 and above would exceed U+10FFFF.
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text is rejected without reading past it.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

// Rejects a bad sequence at the earliest byte instead of after decoding, which is what sets how
// many replacements appear. The result can be longer than the input, as one bad byte becomes
// three.
std::string ToValidUtf8(std::string_view text)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of the sequence `c` begins and the range its second byte must lie in.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // Narrowing the second byte excludes overlong forms after E0 and surrogates after ED;
            // the F0 and F4 limits below likewise exclude overlong forms and values past U+10FFFF.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // Counts the bytes accepted so far; zero means the first byte can't begin a character.
        std::size_t k = length == 0 ? 0 : 1;
        while (k < length && i + k < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                break;
            ++k;
        }
        if (length != 0 && k == length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            // Skips just the accepted bytes, so the one that broke the sequence is examined
            // afresh: E2 82 41 gives one replacement and then "A". The minimum of 1 keeps the loop
            // moving past a bad first byte.
            i += std::max<std::size_t>(k, 1);
        }
    }
    return out;
}

bool IsUsablePresetFileName(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
    return !name.empty() && name != "." && name != ".." && name.size() <= kMaxFileNameBytes &&
        name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsRegularFile(const std::string& path)
{
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string GetCurrentModulePath()
{
    return plat::ModulePathOf(reinterpret_cast<const void*>(&PathModuleAnchor));
}

// Unlisted numbers, zero and negatives included, fall to the system data folder. The local result
// keeps the caller's text intact when the platform knows no such folder.
bool GetKnownFolderPath(std::string& folder, int kind)
{
    std::string found;
    switch (kind) {
    case 1: found = "/usr/lib"; break;
    case 2: found = "/usr/local/lib"; break;
    case 3: found = plat::GetKnownFolder(plat::KnownFolder::Desktop); break;
    case 4: found = plat::GetKnownFolder(plat::KnownFolder::Downloads); break;
    case 5: found = plat::GetKnownFolder(plat::KnownFolder::Home); break;
    case 6: found = "/"; break;
    default: found = plat::GetKnownFolder(plat::KnownFolder::SystemData); break;
    }
    if (found.empty())
        return false;
    folder = found;
    return true;
}

} // namespace Norvak
