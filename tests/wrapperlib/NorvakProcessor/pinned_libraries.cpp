// The processor library of the stand-in bundle and of the built bundle, their
// engines and the plug-in bundle's three libraries stay mapped for the whole test run (see PinnedLibraries.h).
#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/Brisant.so");
#ifdef NORVAK_BRISANT_BUNDLE
    kelm_test::pinLibrary(NORVAK_BRISANT_BUNDLE "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(NORVAK_BRISANT_BUNDLE "/Brisant.so");
#endif
#ifdef AMBREL_BUNDLE
    kelm_test::pinProductBundle(AMBREL_BUNDLE);
#endif
    return true;
}();

} // namespace
