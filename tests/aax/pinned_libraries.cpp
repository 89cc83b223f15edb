// The product bundle's libraries stay mapped for the whole test run, though the
// wrapper unloads the module it hosts (see PinnedLibraries.h).
#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
#ifdef AMBREL_BUNDLE
    kelm_test::pinLibrary(AMBREL_BUNDLE "/Contents/x86_64-linux/kaldera64.so");
    kelm_test::pinLibrary(AMBREL_BUNDLE "/Contents/x86_64-linux/Brisant.so");
    kelm_test::pinLibrary(AMBREL_BUNDLE "/Contents/x86_64-linux/ambrel.so");
#endif
    return true;
}();

} // namespace
