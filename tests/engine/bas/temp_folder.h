// A fresh folder for one test under $NORVAK_TEST_TMP (or the build tree), removed
// with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("NORVAK_TEST_TMP");
        std::string root = base && *base ? base : NORVAK_BINARY_DIR "/test-tmp";
        std::filesystem::create_directories(root);
        std::string pattern = root + "/bas-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))
            path_ = made;
        EXPECT_FALSE(path_.empty()) << "cannot create a folder under " << root;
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
