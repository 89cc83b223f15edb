// Zip archives: an archive that loads is saved again and must load to the same
// files.
#include <sstream>

#include "Exception.h"
#include "fuzz/fuzz_support.h"
#include "ziptool/src/ZipFile.h"

using Norvak::zip::ZipFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZipFile zip;
    // Only CException counts as a refusal here; any other exception type escapes the function and
    // stops the run.
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        zip.Load(in);
    } catch (const Norvak::CException&) {
        return 0;
    }
    if (zip.GetFiles().empty())
        return 0;
    std::stringstream saved;
    // Loading does not oblige an archive to be savable, so a refused save ends the input quietly.
    try {
        zip.Save(saved);
    } catch (const Norvak::CException&) {
        return 0;
    }
    ZipFile back;
    try {
        back.Load(saved);
    } catch (const Norvak::CException&) {
        kelm::fuzzing::require(false, "a saved archive does not load");
    }
    // Compares the file collections, not the archive bytes, so saving may lay the archive out
    // differently.
    kelm::fuzzing::require(back.GetFiles() == zip.GetFiles(), "a saved archive loads to other files");
    return 0;
}
