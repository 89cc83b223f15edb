// Every controller this test program starts, also those of the plug-in bundle, keeps
// its preferences in a scratch configuration folder, never in the user's own.
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ScratchConfigHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<TempFolder>();
        env_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", *folder_ / "config");
    }
    void TearDown() override
    {
        env_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<ScopedEnv> env_;
};

[[maybe_unused]] const ::testing::Environment* const kScratchConfigHome =
    ::testing::AddGlobalTestEnvironment(new ScratchConfigHome);

} // namespace
