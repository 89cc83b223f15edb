/*
 * Checks which dragged paths a drop target takes and what it shows and signals when they are
 * dropped. The fixture writes real files and a folder to scratch space, since acceptance depends
 * on what a path is on disk as well as on its name. Each target is built from XML with its three
 * signals connected to one probe, so Take returns the emissions in a single ordered list.
 */
#include "widgets/frame/FileDropTarget.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::FileDropTarget;
using Strings = std::vector<std::string>;

namespace {

struct DropTarget : ActionsTest {
    std::string folder, kick, snare, bak, sub;

    void SetUp() override
    {
        ActionsTest::SetUp();
        // The names are chosen for the pattern cases: Kick.WAV matches *.wav only if case is
        // ignored, and kick.wav.bak is refused only if the whole path must match.
        kick = WriteScratch("drops/Kick.WAV", "x");
        snare = WriteScratch("drops/snare.aif", "x");
        bak = WriteScratch("drops/kick.wav.bak", "x");
        folder = std::filesystem::path(kick).parent_path().string();
        sub = folder + "/sub";
        std::filesystem::create_directories(sub);
    }
    std::string Make(const std::string& attributes)
    {
        return ActionsTest::Build(Probes({"probe"}) +
                "<filedroptarget title='d' x='0' y='0' w='50' h='50' text='Drop here' " + attributes + "/>",
            "<connect title='c1' src='d' signal='FileDropped' dest='probe' slot='Str'/>"
            "<connect title='c2' src='d' signal='FileDroppedVoid' dest='probe' slot='Void'/>"
            "<connect title='c3' src='d' signal='MultipleFilesDropped' dest='probe' slot='Str'/>");
    }
    FileDropTarget* Target() { return dynamic_cast<FileDropTarget*>(builder->GetComponent("d")); }
};

} // namespace

TEST_F(DropTarget, WhatIsAccepted)
{
    // The paths are known only after SetUp, so each case holds a function that picks them from the
    // fixture.
    struct Case {
        const char* attributes;
        Strings (*files)(const DropTarget&);
        bool accepted;
    };
    const Case cases[] = {
        {"", [](const DropTarget& t) { return Strings{t.kick}; }, true},
        {"", [](const DropTarget& t) { return Strings{t.sub}; }, false},
        {"", [](const DropTarget& t) { return Strings{t.kick, t.snare}; }, false},
        {"accept-multiple='1'", [](const DropTarget& t) { return Strings{t.kick, t.snare}; }, true},
        {"accept-folder='1' accept-file='0'", [](const DropTarget& t) { return Strings{t.sub}; }, true},
        {"accept-folder='1' accept-file='0'", [](const DropTarget& t) { return Strings{t.kick}; }, false},
        {"accept-folder='1' accept-multiple='1'", [](const DropTarget& t) { return Strings{t.kick, t.sub}; }, true},
        {"accept-folder='0' accept-file='0'", [](const DropTarget& t) { return Strings{t.kick}; }, false},
        {"wildcard='*.wav'", [](const DropTarget& t) { return Strings{t.kick}; }, true},
        {"wildcard='*.wav'", [](const DropTarget& t) { return Strings{t.bak}; }, false},
        {"wildcard='*.wav;*.aif' accept-multiple='1'", [](const DropTarget& t) { return Strings{t.kick, t.snare}; }, true},
        {"regex='.*/snare\\.AIF'", [](const DropTarget& t) { return Strings{t.snare}; }, true},
        {"regex='snare'", [](const DropTarget& t) { return Strings{t.snare}; }, false},
        {"", [](const DropTarget&) { return Strings{"/dev/null"}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ASSERT_EQ(Make(c.attributes), "");
        juce::StringArray files;
        for (const std::string& f : c.files(*this))
            files.add(f);
        EXPECT_EQ(Target()->isInterestedInFileDrag(files), c.accepted) << files.joinIntoString(";");
    }
    // Each semicolon becomes an alternative, * becomes .* and ? becomes a single dot; characters
    // special to a regex are escaped so that they match themselves.
    EXPECT_EQ(FileDropTarget::WildcardToRegex("*.wav;*.aif"), ".*\\.wav|.*\\.aif");
    EXPECT_EQ(FileDropTarget::WildcardToRegex("a?(b)[c]+^$/\\"), "a.\\(b\\)\\[c\\]\\+\\^\\$\\/\\\\");
}

// The regular-expression engine recurses once per character: a long path is refused
// before it is matched, and never brings the editor down.
TEST_F(DropTarget, LongPathsAreRefused)
{
    ASSERT_EQ(Make("wildcard='*.wav' accept-folder='1' accept-multiple='1'"), "");
    const std::string longPath = "/" + std::string(5000, 'a') + ".wav";
    EXPECT_FALSE(Target()->isInterestedInFileDrag(juce::StringArray(longPath.c_str())));
    // The slash and ".wav" take 5 bytes, so the path is exactly kMaxPathBytes long: the limit
    // itself is still accepted.
    const std::string limit = "/" + std::string(FileDropTarget::kMaxPathBytes - 5, 'a') + ".wav";
    ASSERT_EQ(limit.size(), FileDropTarget::kMaxPathBytes);
    EXPECT_TRUE(Target()->isInterestedInFileDrag(juce::StringArray(limit.c_str())));
}

TEST_F(DropTarget, CreationErrors)
{
    EXPECT_EQ(Make("wildcard='*.wav' regex='.*'"), "filedroptarget: pattern and regex are mutually exclusive.");
    // Only the start of the message is compared, because the text after the colon comes from the
    // regex library.
    EXPECT_EQ(Make("regex='('").rfind("Bad regex in filedroptarget: \"(\" : ", 0), 0u);
}

TEST_F(DropTarget, DragAndDrop)
{
    ASSERT_EQ(Make("accept-multiple='1' fg-color='FF101010' fg-color-drag='FF00FF00' drag-text='Release'"), "");
    FileDropTarget* target = Target();
    juce::StringArray files;
    files.add(kick);
    files.add(snare);
    // Entering swaps in the drag text and colour; the drop must put the normal ones back, without
    // a separate drag-exit call.
    target->fileDragEnter(files, 1, 1);
    EXPECT_EQ(target->text, "Release");
    EXPECT_EQ(target->foregroundColour, 0xFF00FF00u);
    target->filesDropped(files, 1, 1);
    EXPECT_EQ(target->text, "Drop here");
    EXPECT_EQ(target->foregroundColour, 0xFF101010u);
    // FileDropped comes once per file in drop order, then one FileDroppedVoid, then
    // MultipleFilesDropped with the paths joined by semicolons.
    EXPECT_EQ(Take(), (Strings{"probe.Str(" + kick + ")", "probe.Str(" + snare + ")", "probe.Void()", "probe.Str(" + kick + ";" + snare + ")"}));
}
