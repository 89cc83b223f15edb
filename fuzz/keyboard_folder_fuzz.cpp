// The image keyboards over folders of pictures the input names: the input picks the
// keyboard (image or eight-position), its first note, key count and flags, then
// names the folder's files, one a line ("sub/name" puts a file in a subfolder).
// Each named file holds a small picture, or some bytes that are none when its name
// starts with '#'. The keyboard is built from that folder by the real UI builder,
// drawn at 1x and 2x, and its keys pressed and released through the parameters.
#include "Resources.h"
#include "fuzz/gui_instance.h"

#include <juce_graphics/juce_graphics.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace kelm::fuzzing;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFiles = 48;
constexpr size_t kMaxName = 80;

// A 6 x 24 PNG: keys are sized from their pictures.
const std::vector<char>& Picture()
{
    static const std::vector<char> bytes = [] {
        juce::Image image(juce::Image::ARGB, 6, 24, true);
        image.clear(image.getBounds(), juce::Colours::white);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(image, out);
        return std::vector<char>(static_cast<const char*>(out.getData()),
            static_cast<const char*>(out.getData()) + out.getDataSize());
    }();
    return bytes;
}

// A name the file system takes: no separators or NULs, not "." or "..".
std::string Clean(std::string name)
{
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    return name == "." || name == ".." ? "_" + name : name;
}

void WriteFolder(const fs::path& folder, const uint8_t* data, size_t size)
{
    fs::create_directories(folder);
    const std::string info = "keyboard pictures\n";
    writeFile((folder / "info.txt").string(), info.data(), info.size());
    size_t files = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size && files < kMaxFiles; ++i) {
        if (i < size && data[i] != '\n')
            continue;
        std::string line(reinterpret_cast<const char*>(data) + start, i - start);
        start = i + 1;
        if (line.empty())
            continue;
        fs::path path = folder;
        const size_t slash = line.find('/');
        if (slash != std::string::npos) {
            const std::string sub = Clean(line.substr(0, slash));
            line = line.substr(slash + 1);
            if (sub.empty() || line.empty())
                continue;
            path /= sub;
            std::error_code ignored;
            fs::create_directories(path, ignored);
        }
        const std::string name = Clean(line);
        std::error_code ignored;
        if (fs::is_directory(path / name, ignored))
            continue;
        if (name[0] == '#')
            writeFile((path / name).string(), name.data(), name.size());
        else
            writeFile((path / name).string(), Picture().data(), Picture().size());
        ++files;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    startGui();
    // The pictures' folders sit in a resource folder of their own.
    static const fs::path root = [] {
        const fs::path folder = fs::path(scratchFolder()) / "keyboards";
        fs::create_directories(folder);
        Norvak::Resources::GetInstance()->AddNewResourcesPath(folder.string() + "/");
        return folder;
    }();
    static int run = 0;
    const std::string name = "k" + std::to_string(run++);
    const fs::path folder = root / name;
    WriteFolder(folder, data + 4, size - 4);

    const bool eight = data[0] & 1;
    const int first = data[1] & 0x7F;
    const int count = data[2];
    const float scale = 0.25f + float(data[3]) / 64.0f;
    std::string element = eight ? "<eight-positions-keyboard" : "<keyboard";
    element += " title='kb' param='1' x='0' y='0' w='240' h='80' img-path='" + name + "' midi-first='" +
        std::to_string(first) + "' nb-keys='" + std::to_string(count) + "' scale-keys-pos-x='" +
        std::to_string(scale) + "'";
    if (data[0] & 2)
        element += " transparency='1'";
    if (eight && (data[0] & 4))
        element += " fit='1'";
    element += "/>";

    GuiEditor editor;
    for (int id = 1; id < 1 + 256; ++id)
        editor.parameters.model.values[id] = 0.0f;
    if (editor.Build(element, 240, 80)) {
        editor.Paint(1.0f);
        // Keys pressed at two depths, then released.
        for (const float velocity : {0.4f, 1.0f, 0.0f})
            for (int id = 1; id < 1 + count && id < 1 + 128; id += 7) {
                editor.parameters.model.values[id] = velocity;
                editor.Changed(id);
            }
        editor.Paint(2.0f);
    }
    editor.Destroy();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
