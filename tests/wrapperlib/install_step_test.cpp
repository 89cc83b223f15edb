// The install step copies the bundle into the VST3 folder of whoever runs it: the
// home is read when the step runs, so the build tree holds no user's folder.
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

} // namespace

TEST(InstallStep, CopiesTheBundleIntoTheHomeOfWhoeverRunsIt)
{
    TempFolder tmp;
    const fs::path root = tmp.path();
    const fs::path bundle = root / "build/ambrel.vst3";
    kelm_test::Spit((bundle / "Contents/x86_64-linux/ambrel.so").string(), "module");
    kelm_test::Spit((bundle / "Contents/Resources/ambrel.xml").string(), "description");
    // The VST2 entry's folder: a link to the module.
    fs::create_directories(bundle / "Contents/vst2");
    fs::create_symlink("../x86_64-linux/ambrel.so", bundle / "Contents/vst2/ambrel.so");
    const std::string script = std::string(NORVAK_SOURCE_DIR) + "/cmake/InstallBundle.cmake";
    for (const char* user : {"first", "second"}) {
        SCOPED_TRACE(user);
        const fs::path home = root / user;
        fs::create_directories(home);
        // An earlier copy is replaced as a whole.
        kelm_test::Spit((home / ".vst3/ambrel.vst3/Contents/stale").string(), "old");
        const std::string command = "HOME=" + Quoted(home.string()) + " cmake -DBUNDLE=" + Quoted(bundle.string()) +
            " -P " + Quoted(script) + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(kelm_test::Slurp((home / ".vst3/ambrel.vst3/Contents/x86_64-linux/ambrel.so").string()), "module");
        EXPECT_EQ(kelm_test::Slurp((home / ".vst3/ambrel.vst3/Contents/Resources/ambrel.xml").string()), "description");
        const fs::path link = home / ".vst3/ambrel.vst3/Contents/vst2/ambrel.so";
        EXPECT_TRUE(fs::is_symlink(link)) << "the VST2 entry is no longer a link to the installed module";
        EXPECT_EQ(kelm_test::Slurp(link.string()), "module");
        EXPECT_FALSE(fs::exists(home / ".vst3/ambrel.vst3/Contents/stale"));
    }
    // No bundle, no home: refused, nothing made.
    const fs::path nobody = root / "nobody";
    EXPECT_NE(std::system(("HOME=" + Quoted(nobody.string()) + " cmake -DBUNDLE=" + Quoted((root / "none").string()) +
                  " -P " + Quoted(script) + " >/dev/null 2>&1")
                              .c_str()),
        0);
    EXPECT_FALSE(fs::exists(nobody));
    EXPECT_NE(std::system(("env -u HOME cmake -DBUNDLE=" + Quoted(bundle.string()) + " -P " + Quoted(script) +
                  " >/dev/null 2>&1")
                              .c_str()),
        0);

    // The build tree's install rule names no home folder (a Ninja tree).
    const std::string ninja = std::string(NORVAK_BINARY_DIR) + "/build.ninja";
    if (!fs::exists(ninja))
        GTEST_SKIP() << "no build.ninja";
    EXPECT_EQ(kelm_test::Slurp(ninja).find("/.vst3"), std::string::npos) << "a home's plug-in folder baked into " << ninja;
}
