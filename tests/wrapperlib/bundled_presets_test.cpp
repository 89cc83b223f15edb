#include "BundledPresets.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using Norvak::WrapperLib::InstallBundledPresets;

namespace {

void Write(const fs::path& path, const std::string& bytes) { kelm_test::Spit(path.string(), bytes); }

} // namespace

// Missing and outdated files come from the bundle; the same bytes are left alone;
// hidden files and links (which could name any file of the machine) never leave it.
TEST(BundledPresets, CopiesWhatIsMissingOrOutdatedAndNothingElse)
{
    TempFolder tmp;
    const fs::path root = tmp.path(), bundle = root / "bundle", presets = root / "presets";
    Write(bundle / "P/Factory/Factory/A", "a1");
    Write(bundle / "P/Factory/Factory/B", "b1");
    Write(bundle / "L/presets.featured.xml", "list");
    Write(bundle / ".made", "stamp");
    Write(bundle / ".hidden/C", "c");
    Write(root / "secret", "secret");
    fs::create_symlink(root / "secret", bundle / "P/Factory/Factory/Link");

    EXPECT_EQ(InstallBundledPresets(bundle.string() + "/", presets.string()), 3);
    EXPECT_EQ(kelm_test::Slurp((presets / "P/Factory/Factory/A").string()), "a1");
    EXPECT_EQ(kelm_test::Slurp((presets / "L/presets.featured.xml").string()), "list");
    for (const char* skipped : {".made", ".hidden", "P/Factory/Factory/Link"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(presets / skipped))) << skipped;

    // Installed again: nothing to write; an outdated file is replaced, the user's own
    // files beside the pack stay.
    EXPECT_EQ(InstallBundledPresets(bundle.string(), presets.string()), 0);
    Write(presets / "P/Factory/Factory/B", "b0");
    Write(presets / "P/User/Mine", "mine");
    EXPECT_EQ(InstallBundledPresets(bundle.string(), presets.string()), 1);
    EXPECT_EQ(kelm_test::Slurp((presets / "P/Factory/Factory/B").string()), "b1");
    EXPECT_EQ(kelm_test::Slurp((presets / "P/User/Mine").string()), "mine");

    // No bundled folder: nothing happens.
    EXPECT_EQ(InstallBundledPresets((root / "none").string(), presets.string()), 0);
}
