// The portable binary archive: a header, then a string, numbers of every
// encoded width and a vector, the shapes our stored data use.
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "fuzz/fuzz_support.h"
#include "portable_binary_archive.h"

using boost::archive::portable_binary_iarchive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::stringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        portable_binary_iarchive archive(*in.rdbuf(), 0);
        std::string text;
        int16_t small = 0;
        int32_t word = 0;
        int64_t wide = 0;
        uint64_t unsignedWide = 0;
        bool flag = false;
        std::vector<int32_t> list;
        std::vector<std::string> texts;
        archive >> text >> small >> word >> wide >> unsignedWide >> flag >> list >> texts;
    } catch (const std::exception&) {
    }
    return 0;
}
