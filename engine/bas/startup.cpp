// The one-time start-up of the engine library.
#include "bas/chrono.h"
#include "bas/cpu.h"
#include "bas/env.h"
#include "bas/error.h"
#include "bas/md5.h"
#include "bas/mutex.h"
#include "bas/string_utils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelm {

namespace {
// Guarded by the library mutex.
int g_startCount = 0;
bool g_startResult = false; // what the first start-up gave
} // namespace

int startCount()
{
    MutexLocker hold(libraryMutex());
    return g_startCount;
}

bool numberSelfTest()
{
    bool ok = KELM_CHECK(formatDouble(2.1, 16) == "2.1");
    std::size_t consumed = 0;
    const double value = parseDouble(" 2.1,3", &consumed);
    ok = KELM_CHECK(std::fabs(value - 2.1) < 1e-12) && ok;
    ok = KELM_CHECK(consumed == 4) && ok;
    return ok;
}

bool md5SelfTest()
{
    // RFC 1321, appendix A.5.
    static const char kText[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    static const char kDigest[] = "57EDF4A22BE3C955AC49DA2E2107B67A";
    Md5 md5;
    md5.init();
    md5.update(kText, static_cast<int>(std::strlen(kText)));
    std::uint8_t digest[16];
    md5.final(digest);
    return KELM_CHECK(toHex(digest) == kDigest);
}

bool initialiseEnvironment(bool keepFpuMasks)
{
    (void)keepFpuMasks; // the exception masks stay as the host set them
    // The work runs under the lock, so a caller that comes in meanwhile waits for
    // the clocks and the processor features and then gets the same result.
    MutexLocker hold(libraryMutex());
    if (g_startCount++ != 0)
        return g_startResult;
    // There is no C runtime invalid-parameter handler to install on this platform.
    initChrono();
    initCpu();
    bool ok = numberSelfTest();
    std::fflush(stdout);
    ok = md5SelfTest() && ok;
    g_startResult = ok;
    return ok;
}

} // namespace kelm
