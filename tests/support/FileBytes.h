// Whole-file reads and writes for tests: the bytes of a file as a string (empty
// when it cannot be read), and a file written with the given bytes, its folder
// made first.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelm_test {

inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void Spit(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace kelm_test
