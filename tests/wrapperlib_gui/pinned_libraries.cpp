// The product bundle's libraries, which the editor tests with the product's
// processor load and unload, stay mapped for the whole test run (see
// PinnedLibraries.h).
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
