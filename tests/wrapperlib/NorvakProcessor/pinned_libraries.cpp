// The processor library of the stand-in bundle and of the built bundle, and their
// engines, stay mapped for the whole test run (see PinnedLibraries.h).
#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/Brisant.so");
#ifdef NORVAK_BRISANT_BUNDLE
    kelm_test::pinLibrary(NORVAK_BRISANT_BUNDLE "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(NORVAK_BRISANT_BUNDLE "/Brisant.so");
#endif
    return true;
}();

} // namespace
