// The editor's image store. Image paths of the GUI description may hold the
// placeholders "__SKIN__" and "__SIZE__" (the current skin and size folders); the
// stored keys keep them, so a change of skin or size only reloads. Files are looked
// up through the resource folders. Bitmaps (PNG, JPEG, GIF) are decoded and shared
// by the framework's image cache; SVG drawings are kept as framework drawables.
// Message thread only.
#pragma once

#include "Singleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class NorvakImageManager : public CSingleton<NorvakImageManager> {
public:
    static constexpr const char* kSkinPlaceholder = "__SKIN__";
    static constexpr const char* kSizePlaceholder = "__SIZE__";

    NorvakImageManager();
    ~NorvakImageManager() override;

    // The file to read for a path: placeholders substituted, then as written when
    // such a file exists, else from the resource folders; made absolute.
    std::string ResolvePath(const std::string& path) const;
    // Whether the image (a strip: its frame 1) is in the resource folders; `out` is
    // then that folder, absolute, followed by the path as given.
    bool ResolveImagePath(const std::string& path, std::string& out, bool strip, bool warn) const;
    juce::Image LoadImage(const std::string& path) const;

    // The image registered under exactly this key, or null.
    juce::Image* FindImage(const std::string& key);
    void ReloadImage(const std::string& key);
    void ReloadImageStrip(const std::string& key);
    // Frame `index` of a registered strip: file stem + index + extension.
    juce::Image GetImageStrip(const std::string& key, int index) const;
    // The drawable of an SVG (or any file the framework can draw), cached by path;
    // a file that cannot be resolved is not cached.
    juce::Drawable* GetDrawable(const std::string& path);

    void SetSkin(const std::string& skin);
    void SetSize(const std::string& size);
    const std::string& GetSkin() const { return skin; }
    const std::string& GetSize() const { return size; }
    void ReloadAllImages();

    // A built-in image by id (the table of InitPredefinedImages), or null.
    juce::Image* GetImage(int id);
    std::string GetPredefinedImagePath(int id);

    // Total time spent in first loads, in milliseconds.
    int64_t LoadTimeMs() const { return loadTimeMs; }
    size_t ImageCount() const { return images.size(); }

    static bool IsSvgPath(const std::string& path);
    // The extension: from the last '.' on, unless a '\' follows it. The stem is the rest.
    static std::string GetFileExtension(const std::string& path);
    // Width and height from a PNG, GIF or JPEG header, without decoding. False for
    // any other, truncated or inconsistent file; never reads past the file's end.
    static bool ReadImageFileSize(const std::string& file, int& width, int& height);
    static bool IsImageFullyTransparent(const juce::Image& image);

private:
    struct ImageEntry {
        std::string key;
        std::unique_ptr<juce::Image> image;
    };
    struct StripEntry {
        std::string key;
        std::string file;
    };

    void InitPredefinedImages();
    std::string Substitute(const std::string& path) const;
    static bool HasPlaceholder(const std::string& key);

    int64_t loadTimeMs = 0;
    std::map<std::string, std::unique_ptr<juce::Drawable>> drawables;
    std::vector<ImageEntry> images;
    std::vector<StripEntry> strips;
    std::map<int, std::string> predefinedImages;
    std::string skin;
    std::string size;
};

} // namespace Norvak::JuceNorvakLib
