// A real host plays the module: Ardour, run headless by scripts/real-host.sh, loads a
// bundle around the fixture processor as a VST3 and as a VST2, plays a phrase through
// it, renders, reopens the saved session (the module restores its state) and renders
// again; the script checks both renders (the first impulse exactly where the fixture
// puts it, nothing before it, the two renders equal). Skipped where Ardour is not
// installed (scripts/setup.sh --real-host) and in sanitizer builds, whose module a
// host without the sanitizer runtime cannot load.
#include "tests/support/TempDir.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

TEST(RealHost, ArdourPlaysTheModuleAsVst3AndAsVst2)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build of the module needs the sanitizer runtime in the host";
#endif
    if (::access("/usr/bin/ardour7-lua", X_OK) != 0)
        GTEST_SKIP() << "Ardour is not installed (scripts/setup.sh --real-host)";
    vst3_test::FixtureBundle bundle;
    Norvak::test::TempDir work;
    for (const std::string format : {"", "--vst2"}) {
        SCOPED_TRACE(format);
        const std::string log = work / "run.log";
        const std::string command = "REAL_HOST_DIR='" + work / "host" + "' bash '" NORVAK_REAL_HOST_SCRIPT "' --expect impulse " +
            format + " '" + bundle.BundlePath() + "' >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << Norvak::test::ReadWholeFile(log);
    }
}
