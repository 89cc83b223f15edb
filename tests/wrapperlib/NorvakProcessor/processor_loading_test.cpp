/*
 * Runs PlugInsManager against fixture libraries on disk and checks what it hosts, what it refuses
 * and how it lets go of a library. The usual path is SetSearchFolders, Init with the processor
 * descriptions, then LoadPlugIns; the return values, LastError and GetHandler show the outcome.
 * Init checks the descriptions and fixes the number of slots, while trouble with a library itself
 * first shows in LoadPlugIns. The managers get no parameter model, so binding plays no part. The
 * path composition is tested on its own, without a manager.
 */
#include "FixtureProcessors.h"
#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessorLoading.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Norvak::WrapperLib;
using hostio_test::AttachedJournal;
using hostio_test::FixtureFile;
using hostio_test::FixtureFolder;
using hostio_test::FixturePath;

namespace {

std::vector<ProcessorLibraryDescription> OneProcessor(const std::string& path)
{
    // Number 0 matches the entry's place in the list, which Init insists on.
    return {ProcessorLibraryDescription{path, "Main", 0, true}};
}

} // namespace

TEST(ProcessorLoading, LibraryNamesFromTheDescriptionStayInTheirFolder)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* path; // empty: refused
    };
    // The name has to be a single path component, with either slash refused, and the folder has to
    // be relative and must not climb with "..". An empty folder is allowed and yields the bare
    // file name.
    const Case cases[] = {
        {"libs/linux", "Brisant", "libs/linux/Brisant.so"},
        {"", "Brisant", "Brisant.so"},
        {"libs", "../Brisant", ""},
        {"libs", "sub/Brisant", ""},
        {"libs", "sub\\Brisant", ""},
        {"libs", "..", ""},
        {"libs", "", ""},
        {"/usr/lib", "Brisant", ""},
        {"libs/../..", "Brisant", ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(ComposeProcessorLibraryPath(c.folder, c.name, &why), c.path) << c.folder << " + " << c.name;
        // A reason is given exactly when the path is refused: an expected path starts with a
        // character other than the terminator, so why must then be empty.
        EXPECT_EQ(why.empty(), *c.path != '\0');
    }
}

// Each way a library can fail to give a factory says why, and nothing is hosted.
TEST(ProcessorLoading, FailuresNameTheirCause)
{
    // A link inside the resource folder to a library outside it.
    TempFolder resources;
    // The link's own name lies inside the folder, so the "escape.so" case is refused only if the
    // check follows the link to its target.
    std::filesystem::create_symlink(FixturePath("v2"), resources / "escape.so");
    struct Case {
        std::string path;
        std::vector<std::string> folders;
        std::string text; // what the error begins with
    };
    const std::vector<std::string> fixtures{FixtureFolder()};
    const Case cases[] = {
        {"nothere.so", fixtures, "unable to find lib: nothere.so"},
        {"../processors/" + FixtureFile("v2"), fixtures, "library path leaves the resource folders"},
        {FixturePath("v2"), fixtures, "library path leaves the resource folders"},
        {"escape.so", {resources.path()}, "library path leaves the resource folders"},
        {FixtureFile("noexport"), fixtures, "Factory Create Error : "},
        {FixtureFile("nullfactory"), fixtures, "ERROR : Factory could not be created"},
        {FixtureFile("throws"), fixtures, "ERROR : exception caught"},
        {FixtureFile("unresolved"), fixtures, "Library not loaded - Path = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PlugInsManager manager;
        manager.SetSearchFolders(c.folders);
        ASSERT_TRUE(manager.Init(nullptr, OneProcessor(c.path)));
        EXPECT_FALSE(manager.LoadPlugIns());
        // Only the beginning is compared, since some messages go on with details. An error shorter
        // than the expected text simply compares unequal.
        EXPECT_EQ(manager.LastError().substr(0, c.text.size()), c.text) << manager.LastError();
        EXPECT_EQ(manager.GetHandler(0), nullptr);
    }
}

TEST(ProcessorLoading, ALibraryWithoutFactoryLeavesItsProcessorUncreatable)
{
    PlugInsManager manager;
    manager.SetSearchFolders({FixtureFolder()});
    ASSERT_TRUE(manager.Init(nullptr,
        {{FixtureFile("v2"), "Main", 0, true}, {FixtureFile("noexport"), "Other", 1, false}}));
    // One failing library makes the whole call report false, yet processor 0 is still hosted in
    // its slot.
    EXPECT_FALSE(manager.LoadPlugIns());
    EXPECT_EQ(manager.GetSlotCount(), 3u);
    ASSERT_NE(manager.GetHandler(0), nullptr);
    EXPECT_TRUE(manager.GetHandler(0)->IsInitialized());
    // The first argument is the processor, the second the slot. Processor 1 is described but has
    // no factory, whereas 5 lies beyond the two descriptions, hence the different errors.
    EXPECT_FALSE(manager.CreateProcessorInSlot(1, 1, 0));
    EXPECT_EQ(manager.LastError(), "invalid handler 1 for mPlugInFactories");
    EXPECT_FALSE(manager.CreateProcessorInSlot(5, 1, 0));
    EXPECT_EQ(manager.LastError(), "invalid processorid 5 for mPlugInFactories");
    // Emptying a slot of a three-slot manager; a one-slot manager has no slot 2.
    EXPECT_TRUE(manager.CreateProcessorInSlot(0, 2, 0));
    EXPECT_TRUE(manager.CreateProcessorInSlot(-1, 2, 0));
    EXPECT_EQ(manager.GetHandler(2), nullptr);
    PlugInsManager single;
    ASSERT_TRUE(single.Init(nullptr, OneProcessor(FixtureFile("v2"))));
    EXPECT_EQ(single.GetSlotCount(), 1u);
    // The slot is checked even when the request is only to empty it with -1.
    EXPECT_FALSE(single.CreateProcessorInSlot(-1, 2, 0));
    EXPECT_EQ(single.LastError(), "invalid processor slot id:2 (mSlotIdToProcessorIdCache Size:1)");
}

TEST(ProcessorLoading, DescriptionsMustBeNumberedByTheirPlaceAndNamedOnce)
{
    PlugInsManager manager;
    EXPECT_FALSE(manager.Init(nullptr, {{"a.so", "A", 1, true}}));
    EXPECT_FALSE(manager.Init(nullptr, {{"a.so", "", 0, true}}));
    // Names must differ even when the libraries do.
    EXPECT_FALSE(manager.Init(nullptr, {{"a.so", "A", 0, true}, {"b.so", "A", 1, false}}));
    EXPECT_TRUE(manager.Init(nullptr, {}));
    EXPECT_EQ(manager.GetSlotCount(), 3u);
    // With no descriptions there is nothing to fail, so loading succeeds.
    EXPECT_TRUE(manager.LoadPlugIns());
}

TEST(ProcessorLoading, InitFailureLeavesTheSlotSilent)
{
    PlugInsManager manager;
    manager.SetSearchFolders({FixtureFolder()});
    ASSERT_TRUE(manager.Init(nullptr, OneProcessor(FixtureFile("initfalse"))));
    EXPECT_FALSE(manager.LoadPlugIns());
    EXPECT_EQ(manager.LastError(), "could not init the engine FixtureProcessor");
    // Unlike a missing factory, a failed init leaves a handler in the slot, so a non-null handler
    // alone does not mean a usable processor.
    ASSERT_NE(manager.GetHandler(0), nullptr);
    EXPECT_FALSE(manager.GetHandler(0)->IsInitialized());
}

// The processor goes first (after its Terminate), then the factory, then the library.
TEST(ProcessorLoading, ReleaseOrderIsHandlerThenFactoryThenLibrary)
{
    AttachedJournal attached("v2");
    const fixture::Journal& journal = *attached.journal;
    {
        PlugInsManager manager;
        manager.SetSearchFolders({FixtureFolder()});
        ASSERT_TRUE(manager.Init(nullptr, OneProcessor(FixtureFile("v2"))));
        ASSERT_TRUE(manager.LoadPlugIns());
        // Otherwise this reference would keep the library loaded after the manager is gone, and no
        // unload would be recorded.
        attached.Release(); // the manager now holds the only reference
        // A library whose processor is hosted is not reloaded under it.
        EXPECT_FALSE(manager.LoadFactory(0));
        EXPECT_EQ(journal.sequence, 0u);
    }
    // These are positions in the order of events, not counts; the manager's destruction at the end
    // of the inner scope produced all four.
    EXPECT_EQ(journal.terminated, 1u);
    EXPECT_EQ(journal.processorDeleted, 2u);
    EXPECT_EQ(journal.factoryDeleted, 3u);
    EXPECT_EQ(journal.libraryUnloaded, 4u);
}
