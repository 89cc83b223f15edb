// The processor library of the stand-in bundle and its engine stay mapped for
// the whole test run (see PinnedLibraries.h).
#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(NORVAK_FAKE_BUNDLE "/Brisant.so");
    return true;
}();

} // namespace
