// A fresh scratch folder for one test's files, removed with its content at the end.
#pragma once

#include "tests/basictools/LogTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace Norvak::test {

class TempDir {
public:
    TempDir() : path_(NorvakTest::MakeScratchFolder("t"))
    {
        if (path_.empty())
            throw std::runtime_error("no scratch folder");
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
