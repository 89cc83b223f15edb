// The product bundle's libraries, which the editor tests with the product's
// processor load and unload, stay mapped for the whole test run (see
// PinnedLibraries.h).
#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
#ifdef AMBREL_BUNDLE
    kelm_test::pinProductBundle(AMBREL_BUNDLE);
#endif
    return true;
}();

} // namespace
