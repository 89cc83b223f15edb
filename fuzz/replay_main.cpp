// The fuzz targets without libFuzzer: each file named on the command line is fed
// once to the target, in a buffer of exactly its size (so a read past the input
// is an AddressSanitizer report). Arguments that start with '-' are libFuzzer's
// options and are passed over. Built in the sanitizer tree, so that the
// landing check replays the seeds and the stored findings without a clang tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto input = std::make_unique<uint8_t[]>(bytes.size());
        if (!bytes.empty())
            std::memcpy(input.get(), bytes.data(), bytes.size());
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", argv[i], bytes.size());
        LLVMFuzzerTestOneInput(input.get(), bytes.size());
        ++inputs;
    }
    std::fprintf(stderr, "replay: %d inputs\n", inputs);
    return 0;
}
