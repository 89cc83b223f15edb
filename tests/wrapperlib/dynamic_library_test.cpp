#include "../basictools/LogTestSupport.h"
#include "DynamicLibrary.h"
#include "midi/MidiHex.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

using Norvak::WrapperLib::DynamicLibrary;

using NorvakTest::MakeScratchFolder;

namespace {

// Copies the fixture module to `folder`/`name` and returns the copy's path.
std::string CopyModule(const std::string& folder, const std::string& name = "libmodule.so")
{
    const std::string path = folder + "/" + name;
    std::ifstream in(NORVAK_TEST_MODULE, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    return path;
}

// Whether the process still has the library at `path` loaded.
bool IsInProcess(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(DynamicLibrary, EmptyHolderAndFailedLoad)
{
    DynamicLibrary holder;
    holder.SetErrorString("kept");
    EXPECT_FALSE(holder.Load("/nonexistent/folder/libnothing.so"));
    EXPECT_EQ(holder.GetHandle(), nullptr);
    EXPECT_EQ(holder.GetErrorString(), "kept");
    EXPECT_FALSE(holder.GetSystemError().empty());
    EXPECT_EQ(holder.GetProcAddress("norvak_test_answer"), nullptr);

    holder.Unload(); // nothing loaded: only the error text goes
    EXPECT_EQ(holder.GetHandle(), nullptr);
    EXPECT_EQ(holder.GetErrorString(), "");
}

// The library is copied into a folder whose name holds accented characters (UTF-8
// bytes, as the file system stores them) and loaded from there.
TEST(DynamicLibrary, LoadsFromAccentedPathAndUnloads)
{
    const std::string folder = MakeScratchFolder("dynlib") + "/Biblioth\xc3\xa8que \xc3\xa9t\xc3\xa9";
    ASSERT_TRUE(plat::MakeDirectories(folder));
    const std::string path = CopyModule(folder);
    DynamicLibrary holder;
    ASSERT_TRUE(holder.Load(path.c_str())) << holder.GetSystemError();
    EXPECT_NE(holder.GetHandle(), nullptr);
    auto answer = reinterpret_cast<int (*)()>(holder.GetProcAddress("norvak_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(holder.GetProcAddress("no_such_symbol"), nullptr);

    holder.SetErrorString("owner's note");
    holder.Unload();
    EXPECT_EQ(holder.GetHandle(), nullptr);
    EXPECT_EQ(holder.GetErrorString(), "");
}

// Module paths have no length limit: a library deep in a folder tree reports its
// whole, resolved path.
TEST(DynamicLibrary, LongModulePathIsReportedWhole)
{
    std::string folder = MakeScratchFolder("deep");
    for (int i = 0; i < 12; ++i)
        folder += "/a-rather-long-folder-name-" + std::to_string(i);
    ASSERT_TRUE(plat::MakeDirectories(folder));
    const std::string path = CopyModule(folder);
    ASSERT_GT(path.size(), 300u);
    DynamicLibrary holder;
    ASSERT_TRUE(holder.Load(path.c_str())) << holder.GetSystemError();
    void* symbol = holder.GetProcAddress("norvak_test_answer");
    ASSERT_NE(symbol, nullptr);
    char* resolved = ::realpath(path.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(plat::ModulePathOf(symbol), resolved);
    std::free(resolved);
    holder.Unload();
}

TEST(MidiHex, BytesAsLowerCaseHex)
{
    const uint8_t noteOn[] = {0x90, 0x3c, 0x7f};
    const uint8_t sysex[] = {0xf0, 0x00, 0x0a, 0xf7};
    EXPECT_EQ(Norvak::WrapperLib::MidiMessageToHexString(noteOn, 3), "90 3c 7f ");
    EXPECT_EQ(Norvak::WrapperLib::MidiMessageToHexString(sysex, 4), "f0 00 0a f7 ");
    EXPECT_EQ(Norvak::WrapperLib::MidiMessageToHexString(noteOn, 0), "");
}

// A holder lets go of its library when it loads another one and when it is
// destroyed; nothing stays mapped into the process.
TEST(DynamicLibrary, ReloadAndDestructionCloseTheLibraryHeld)
{
    const std::string folder = MakeScratchFolder("reload");
    const std::string first = CopyModule(folder, "libfirst.so");
    const std::string second = CopyModule(folder, "libsecond.so");
    {
        DynamicLibrary holder;
        ASSERT_TRUE(holder.Load(first.c_str())) << holder.GetSystemError();
        ASSERT_TRUE(IsInProcess(first));
        ASSERT_TRUE(holder.Load(second.c_str())) << holder.GetSystemError();
        EXPECT_FALSE(IsInProcess(first));
        EXPECT_TRUE(IsInProcess(second));
        // A failed load also releases what was held.
        EXPECT_FALSE(holder.Load((folder + "/libmissing.so").c_str()));
        EXPECT_FALSE(IsInProcess(second));
        EXPECT_FALSE(holder.IsLoaded());
        ASSERT_TRUE(holder.Load(first.c_str())) << holder.GetSystemError();
    }
    EXPECT_FALSE(IsInProcess(first));
}
