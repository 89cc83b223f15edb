// A fresh folder for one test under $NORVAK_TEST_TMP (or the build tree), removed
// with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// A new folder named `tag`-XXXXXX under $NORVAK_TEST_TMP (or the build tree);
// empty when it cannot be made.
inline std::string MakeScratchFolder(const char* tag)
{
    const char* base = std::getenv("NORVAK_TEST_TMP");
    const std::string root = base && *base ? base : NORVAK_BINARY_DIR "/test-tmp";
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    std::string pattern = root + "/" + tag + "-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

class TempFolder {
public:
    TempFolder() : path_(MakeScratchFolder("bas"))
    {
        EXPECT_FALSE(path_.empty()) << "cannot create a scratch folder";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
