// The product bundle's libraries stay mapped for the whole test run, though the
// wrapper unloads the module it hosts (see PinnedLibraries.h).
#include "tests/support/PinnedLibraries.h"

namespace {

const bool pinned = [] {
#ifdef AMBREL_BUNDLE
    kelm_test::pinProductBundle(AMBREL_BUNDLE);
#endif
    return true;
}();

} // namespace
