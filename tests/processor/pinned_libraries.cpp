// The processor library, the engine beside it and the stand-in bundle stay
// mapped for the whole test run (see PinnedLibraries.h).
#include <string>

#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
    const std::string brisant = NORVAK_BRISANT_LIBRARY;
    kelm_test::pinLibrary(brisant.substr(0, brisant.rfind('/')) + "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(brisant);
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/Brisant.so");
    return true;
}();

} // namespace
