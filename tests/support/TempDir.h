// A fresh folder for one test's files, under $NORVAK_TEST_TMP (set by ctest) or the
// build folder; removed with its content at the end of the test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace Norvak::test {

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("NORVAK_TEST_TMP");
        std::string root = base && *base ? base : std::string(NORVAK_BINARY_DIR) + "/test-tmp";
        std::filesystem::create_directories(root);
        std::string pattern = root + "/t-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed under " + root);
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `content` into the file `name` of the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string path_;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Norvak::test
