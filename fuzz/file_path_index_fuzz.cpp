// The stored file-path index: whatever the bytes, the index that results is
// written again and must read back to the same bytes.
#include "FilePathIndexer.h"
#include "fuzz/fuzz_support.h"

using Norvak::WrapperLib::FilePathIndexer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const FilePathIndexer index(reinterpret_cast<const char*>(data), int32_t(size));
    const std::string written = index.Serialize();
    const FilePathIndexer back(written.data(), int32_t(written.size()));
    kelm::fuzzing::require(back.Serialize() == written, "a written index reads back otherwise");
    return 0;
}
