/*
 * Resolves image paths, loads bitmaps and drawings, and keeps them by key. A path goes through
 * Substitute and ResolvePath, then FileOf, to the framework's loader; images, strips and drawables
 * are separate stores. Image and strip entries keep the key with its placeholders, so SetSkin and
 * SetSize store the new value first and then let ReloadAllImages work out the files again. A strip
 * entry holds a file name, and its frames are loaded on request. ReadImageFileSize and
 * IsImageFullyTransparent use none of this state.
 */
#include "NorvakImageManager.h"
#include "TextUtils.h"

#include "MethodLog.h"
#include "PathTools.h"
#include "Resources.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace Norvak::JuceNorvakLib {

namespace {

std::string CurrentFolder()
{
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

// Absolute on this system ('/'), or in the description's own notation ("\..." or
// a drive letter).
bool IsAbsolute(const std::string& path)
{
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

std::string MakeAbsolute(const std::string& path) { return IsAbsolute(path) ? path : CurrentFolder() + "/" + path; }

// A path that is not valid UTF-8 names no file here (the folder scans leave such
// names out and say so); any other is converted with its byte length.
juce::File FileOf(const std::string& path)
{
    if (path.empty() || !IsValidUtf8(path))
        return {};
    return juce::File(ToJuceString(path));
}

} // namespace

NorvakImageManager::NorvakImageManager() { InitPredefinedImages(); }

NorvakImageManager::~NorvakImageManager() = default;

void NorvakImageManager::InitPredefinedImages()
{
    // Ids 6 and 7 name the same file, so GetImage resolves both to one key and one shared entry.
    predefinedImages = {
        {0, "bitmap/predefined/CrossBtn_Pressed.png"},
        {1, "bitmap/predefined/CrossBtn_Hover.png"},
        {2, "bitmap/predefined/CrossBtn_Inactive.png"},
        {3, "bitmap/predefined/Export.svg"},
        {4, "bitmap/predefined/Import.svg"},
        {5, "bitmap/predefined/Infos.svg"},
        {6, "bitmap/predefined/Save.svg"},
        {7, "bitmap/predefined/Save.svg"},
        {8, "bitmap/predefined/Settings.svg"},
        {9, "bitmap/predefined/Zoom.svg"},
        {10, "bitmap/predefined/Unlock.svg"},
        {11, "bitmap/predefined/Choice.svg"},
        {12, "bitmap/predefined/Firmware.svg"},
    };
}

std::string NorvakImageManager::Substitute(const std::string& path) const
{
    return SubstituteConstants(path, {{kSkinPlaceholder, skin}, {kSizePlaceholder, size}});
}

bool NorvakImageManager::HasPlaceholder(const std::string& key)
{
    return key.find(kSkinPlaceholder) != std::string::npos || key.find(kSizePlaceholder) != std::string::npos;
}

std::string NorvakImageManager::GetFileExtension(const std::string& path)
{
    // The namespace is needed: the bare name would find this member again and recurse without end.
    return JuceNorvakLib::GetFileExtension(path);
}

bool NorvakImageManager::IsSvgPath(const std::string& path) { return GetFileExtension(path) == ".svg"; }

std::string NorvakImageManager::ResolvePath(const std::string& path) const
{
    if (path.empty())
        return {};
    const std::string s = Substitute(path);
    std::error_code error;
    // The path as written wins over the resource folders. An error from the check counts as not
    // found instead of throwing.
    if (std::filesystem::exists(s, error))
        return MakeAbsolute(s);
    std::string folder;
    if (!Resources::GetInstance()->FindFile(s, folder, true))
        return s;
    return MakeAbsolute(folder + s);
}

bool NorvakImageManager::ResolveImagePath(const std::string& path, std::string& out, bool strip, bool warn) const
{
    const std::string s = Substitute(path);
    const std::string extension = GetFileExtension(s);
    const std::string stem = s.substr(0, s.size() - extension.size());
    std::string folder;
    bool found = false;
    // Frame 1 stands for the whole strip: "knob.png" is looked up as "knob1.png", and the plain
    // name is tried when that is missing.
    if (strip)
        found = Resources::GetInstance()->FindFile(stem + "1" + extension, folder, warn);
    if (!found)
        found = Resources::GetInstance()->FindFile(s, folder, warn);
    if (!found)
        return false;
    // The path is appended with its placeholders, not as s, so the result can serve as a key that
    // follows later skin changes. No separator is added, so a non-empty folder has to bring its
    // own.
    out = MakeAbsolute(folder) + path;
    return true;
}

juce::Image NorvakImageManager::LoadImage(const std::string& path) const
{
    const std::string resolved = ResolvePath(path);
    if (resolved.empty())
        return {};
    return juce::ImageCache::getFromFile(FileOf(resolved));
}

// The store owns the image. The pointer survives growth of the vector, since the entry holds the
// image by unique_ptr, but ReloadImage and ReloadAllImages replace the object, so do not keep it
// across them.
juce::Image* NorvakImageManager::FindImage(const std::string& key)
{
    for (auto& entry : images)
        if (entry.key == key)
            return entry.image.get();
    return nullptr;
}

void NorvakImageManager::ReloadImage(const std::string& key)
{
    if (key.empty())
        return;
    const std::string s = Substitute(key);
    for (auto& entry : images)
        if (entry.key == key) {
            // A known key is replaced in place, so keys stay unique; this reload is not added to
            // loadTimeMs.
            entry.image = std::make_unique<juce::Image>(LoadImage(s));
            return;
        }
    try {
        const auto start = std::chrono::steady_clock::now();
        auto image = std::make_unique<juce::Image>(LoadImage(s));
        // A file that cannot be loaded yields a null juce::Image without an exception, so the key
        // is registered anyway and FindImage returns a non-null pointer to an invalid image.
        images.push_back({key, std::move(image)});
        // The time is cut to whole milliseconds before it is added: three loads of 0.9 ms add 0.
        loadTimeMs += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count();
    } catch (const std::exception&) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::NorvakImageManager::ReloadImage",
            "image was not found : ", s, "(", key, ")");
    }
}

void NorvakImageManager::ReloadImageStrip(const std::string& key)
{
    const std::string s = Substitute(key);
    for (auto& entry : strips)
        if (entry.key == key) {
            entry.file = s;
            return;
        }
    try {
        strips.push_back({key, s});
    } catch (const std::exception&) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::NorvakImageManager::ReloadImageStrip",
            "image was not found : ", s, "(", key, ")");
    }
}

juce::Image NorvakImageManager::GetImageStrip(const std::string& key, int index) const
{
    for (const auto& entry : strips)
        if (entry.key == key) {
            // The stored file is already substituted: "dark/knob.png" with index 3 gives
            // "dark/knob3.png". The index is not range-checked, and a frame without a file gives a
            // null image.
            const std::string extension = GetFileExtension(entry.file);
            const std::string stem = entry.file.substr(0, entry.file.size() - extension.size());
            return LoadImage(stem + std::to_string(index) + extension);
        }
    return {};
}

juce::Drawable* NorvakImageManager::GetDrawable(const std::string& path)
{
    if (const auto cached = drawables.find(path); cached != drawables.end())
        return cached->second.get();
    try {
        const std::string resolved = ResolvePath(path);
        if (resolved.empty())
            return nullptr;
        const juce::File file = FileOf(resolved);
        // A file that is not there is not remembered: it may appear later.
        if (!file.existsAsFile())
            return nullptr;
        auto drawable = juce::Drawable::createFromImageFile(file);
        // A file that exists but cannot be drawn is stored as null, so later calls return null
        // without reading it again. The map keeps ownership.
        return drawables.emplace(path, std::move(drawable)).first->second.get();
    } catch (const std::exception&) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::NorvakImageManager::GetDrawable",
            "drawable image was not found : ", path);
        return nullptr;
    }
}

void NorvakImageManager::SetSkin(const std::string& newSkin)
{
    if (newSkin == skin)
        return;
    skin = newSkin;
    ReloadAllImages();
}

void NorvakImageManager::SetSize(const std::string& newSize)
{
    if (newSize == size)
        return;
    size = newSize;
    ReloadAllImages();
}

void NorvakImageManager::ReloadAllImages()
{
    // Entries without a placeholder do not depend on skin or size, so they keep their image and
    // its pointer.
    for (auto& entry : images)
        if (HasPlaceholder(entry.key))
            entry.image = std::make_unique<juce::Image>(LoadImage(Substitute(entry.key)));
    for (auto& entry : strips)
        if (HasPlaceholder(entry.key))
            entry.file = Substitute(entry.key);
}

std::string NorvakImageManager::GetPredefinedImagePath(int id) { return predefinedImages[id]; }

juce::Image* NorvakImageManager::GetImage(int id)
{
    const auto it = predefinedImages.find(id);
    if (it == predefinedImages.end()) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::NorvakImageManager::GetImage",
            "Predefined image path not found : ", id);
        return nullptr;
    }
    std::string resolved;
    if (!ResolveImagePath(it->second, resolved, false, true))
        return nullptr;
    // The key is the absolute path, so the first call loads and later calls find the entry. The
    // second lookup picks up what ReloadImage has just added.
    if (!FindImage(resolved))
        ReloadImage(resolved);
    return FindImage(resolved);
}

bool NorvakImageManager::ReadImageFileSize(const std::string& file, int& width, int& height)
{
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return false;
    in.seekg(0, std::ios::end);
    // A failed tellg gives -1, which the length check also turns away.
    const std::streamoff length = in.tellg();
    if (length <= 23)
        return false;
    in.seekg(0, std::ios::beg);
    std::array<unsigned char, 24> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()))
        return false;
    const auto be32 = [](const unsigned char* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    const auto be16 = [](const unsigned char* p) { return (int(p[0]) << 8) | int(p[1]); };

    static constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::equal(std::begin(kPngSignature), std::end(kPngSignature), head.begin()) && std::equal(head.begin() + 12, head.begin() + 16, "IHDR")) {
        // With IHDR as the first chunk, width sits at byte 16 and height at 20, both big-endian:
        // 00 00 02 80 is 640.
        const uint32_t w = be32(&head[16]), h = be32(&head[20]);
        // PNG allows at most 2^31 - 1 in either direction.
        if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
            return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return true;
    }
    if (head[0] == 'G' && head[1] == 'I' && head[2] == 'F') {
        // GIF stores its logical screen size little-endian: 40 01 is 0x40 + 0x100 = 320.
        width = head[6] | (head[7] << 8);
        height = head[8] | (head[9] << 8);
        return true;
    }
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        // Segment walk: each segment starts with 0xFF and its marker; frame headers
        // carry the size, every other segment is skipped by its length.
        std::streamoff offset = 2;
        std::array<unsigned char, 12> segment{};
        while (offset + static_cast<std::streamoff>(segment.size()) <= length) {
            in.seekg(offset);
            if (!in.read(reinterpret_cast<char*>(segment.data()), segment.size()))
                return false;
            if (segment[0] != 0xFF)
                return false;
            const unsigned char marker = segment[1];
            // The gap at C4 matters: that marker carries Huffman tables, not a size.
            if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC9 && marker <= 0xCB)) {
                // Bytes 2 and 3 are the segment length and byte 4 the sample precision, so height
                // starts at 5 and width at 7.
                height = be16(&segment[5]);
                width = be16(&segment[7]);
                return true;
            }
            // The length counts its own two bytes but not the marker's two, hence + 2: from offset
            // 2 a length of 16 leads to 20. Even a length of 0 moves on by 2, so the loop ends.
            offset += be16(&segment[2]) + 2;
        }
        return false;
    }
    return false;
}

bool NorvakImageManager::IsImageFullyTransparent(const juce::Image& image)
{
    if (!image.isValid())
        return true;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    // The scan stops at the first pixel with some alpha. An image without an alpha channel reads
    // as opaque and gives false.
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (pixels.getPixelColour(x, y).getAlpha() != 0)
                return false;
    return true;
}

} // namespace Norvak::JuceNorvakLib
