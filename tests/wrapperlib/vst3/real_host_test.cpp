// A real host plays the module: Ardour, run headless by scripts/real-host.sh, loads a
// bundle around the fixture processor as a VST3 and as a VST2, plays a phrase through
// it, renders, reopens the saved session (the module restores its state) and renders
// again; the script checks both renders (the first impulse exactly where the fixture
// puts it, nothing before it, the two renders equal). Then the product itself as a
// VST3, its editor never made, under a MIDI controller ride (the script's --ride): Ardour must
// read the Volume the ride played right after it, and the reopened session must
// play the chord within 0.1 dB of the ride's. Skipped where Ardour is not
// installed (scripts/setup.sh --real-host) and in sanitizer builds, whose module a
// host without the sanitizer runtime cannot load.
#include "tests/support/TempDir.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool SkipsRealHost(std::string& why)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    why = "a sanitizer build of the module needs the sanitizer runtime in the host";
    return true;
#endif
    if (::access("/usr/bin/ardour7-lua", X_OK) != 0) {
        why = "Ardour is not installed (scripts/setup.sh --real-host)";
        return true;
    }
    return false;
}

// The real-host script with `arguments` in `work`: its exit status, its output in `log`.
int RunRealHost(const Norvak::test::TempDir& work, const std::string& arguments, std::string& log)
{
    const std::string path = work / "run.log";
    const std::string command =
        "REAL_HOST_DIR='" + work / "host" + "' bash '" NORVAK_REAL_HOST_SCRIPT "' " + arguments + " >'" + path + "' 2>&1";
    const int status = std::system(command.c_str());
    log = Norvak::test::ReadWholeFile(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(RealHost, ArdourPlaysTheModuleAsVst3AndAsVst2)
{
    if (std::string why; SkipsRealHost(why))
        GTEST_SKIP() << why;
    vst3_test::FixtureBundle bundle;
    Norvak::test::TempDir work;
    for (const std::string format : {"", "--vst2"}) {
        SCOPED_TRACE(format);
        std::string log;
        EXPECT_EQ(RunRealHost(work, "--expect impulse " + format + " '" + bundle.BundlePath() + "'", log), 0) << log;
    }
}

TEST(RealHost, ArdourReadsAndReopensWhatAControllerRidePlays)
{
    if (std::string why; SkipsRealHost(why))
        GTEST_SKIP() << why;
    // As VST3 only: Ardour's VST2 host answers no process level, so the VST2 entry
    // renders its export in real time, where the engine builds its models on a
    // thread of its own and a loaded machine moves the chord (the script's --vst2
    // ride is run by hand; Vst2Entry's ride tests hold the entry's values).
    Norvak::test::TempDir work;
    std::string log;
    EXPECT_EQ(RunRealHost(work, "--ride '" AMBREL_BUNDLE "'", log), 0) << log;
}
