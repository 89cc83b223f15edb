/*
 * Checks what a SmartComponent shows when an image stands in for its own painting, and how strips
 * and SVG pictures reach it. The first three tests share one small tree and read mean colours from
 * patches that lie well inside a single region. The last two write their pictures to a scratch
 * folder first, because the component loads them by relative path. Order matters for strips: one
 * call cuts the files, a later one enters them.
 */
#include "DeclarativeUI/SmartComponent.h"
#include "Skin/NorvakImageManager.h"

#include "tests/jucenorvaklib/Skin/SkinFixture.h"
#include "tests/support/JuceGui.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;

namespace {

const juce::Colour kBlue(0xFF2040C0), kRed(0xFFFF0000), kGreen(0xFF00FF00), kYellow(0xFFFFFF00);

// A root with a blue child box whose own child is a green square at its centre.
struct Tree {
    SmartComponent root{"root"};
    SmartComponent* box = new SmartComponent("box");
    SmartComponent* inner = new SmartComponent("inner");
    Tree()
    {
        // The green square covers 20 to 39 of the box in both directions, so a patch from 2 to 11
        // sees the box alone and one from 25 to 34 sees the square alone. Bounds are set before
        // AddChild, which records a child's place relative to its parent.
        root.setBounds(0, 0, 100, 100);
        box->setBounds(0, 0, 60, 60);
        inner->setBounds(20, 20, 20, 20);
        box->backgroundColour = kBlue.getARGB();
        inner->backgroundColour = kGreen.getARGB();
        box->addAndMakeVisible(inner);
        // addAndMakeVisible makes the square a JUCE child, so it paints; AddChild enters it in the
        // component's own list, which lookups by title use.
        box->AddChild(inner);
        root.addAndMakeVisible(box);
        root.AddChild(box);
    }
};

} // namespace

TEST(SmartComponentBuffers, PaintBufferReplacesTheComponentsOwnPainting)
{
    Tree t;
    t.box->CreatePaintBuffer();
    ASSERT_NE(t.box->GetPaintBufferGraphics(), nullptr);
    EXPECT_EQ(t.box->GetPaintBuffer()->getBounds(), juce::Rectangle<int>(0, 0, 60, 60));
    t.box->GetPaintBufferGraphics()->fillAll(kRed);
    juce::Image shot = Norvak::test::SnapshotViaPng(t.root);
    EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 10, 10}), kRed));
    EXPECT_TRUE(ColourNear(MeanColour(shot, {25, 25, 10, 10}), kGreen)); // children still paint

    t.box->DeletePaintBuffer();
    EXPECT_EQ(t.box->GetPaintBufferGraphics(), nullptr);
    shot = Norvak::test::SnapshotViaPng(t.root);
    EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 10, 10}), kBlue));
}

TEST(SmartComponentBuffers, SnapshotModeShowsTheCachedImageUntilSwitchedOff)
{
    Tree t;
    // Switching the mode on takes no picture, it marks one as due. RefreshOpenGLSnapshot makes it
    // and clears the mark.
    t.box->SetSnapshotMode(true);
    EXPECT_TRUE(t.box->IsSnapshotRefreshPending());
    t.root.RefreshOpenGLSnapshot(); // passed down to the box, which takes its snapshot
    EXPECT_FALSE(t.box->IsSnapshotRefreshPending());
    EXPECT_TRUE(t.box->IsSnapshotMode());
    ASSERT_TRUE(t.box->GetCachedSnapshot().isValid());

    // Later changes do not show while the snapshot stands in for the box and its
    // children; a second hook call takes no new snapshot.
    t.box->backgroundColour = kYellow.getARGB();
    t.inner->backgroundColour = kRed.getARGB();
    t.root.RefreshOpenGLSnapshot();
    juce::Image shot = Norvak::test::SnapshotViaPng(t.root);
    EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 10, 10}), kBlue));
    EXPECT_TRUE(ColourNear(MeanColour(shot, {25, 25, 10, 10}), kGreen));

    // Leaving the mode drops the cached image, so the yellow and red set in the meantime appear
    // without being set again.
    t.box->SetSnapshotMode(false);
    shot = Norvak::test::SnapshotViaPng(t.root);
    EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 10, 10}), kYellow));
    EXPECT_TRUE(ColourNear(MeanColour(shot, {25, 25, 10, 10}), kRed));
    EXPECT_FALSE(t.box->GetCachedSnapshot().isValid());
}

TEST(SmartComponentBuffers, SnapshotToImageFillsTheMatchingPart)
{
    Tree t;
    juce::Image target(juce::Image::ARGB, 100, 100, true);
    target.clear(target.getBounds(), kYellow);
    // The area means the same coordinates in the box and in the target, with no shift to the
    // origin. It covers 20 to 49, so the target gets the green square at 20 to 39 and blue box
    // from 40 to 49.
    t.box->SnapshotToImage(target, {20, 20, 30, 30});
    EXPECT_TRUE(ColourNear(MeanColour(target, {22, 22, 16, 16}), kGreen));
    EXPECT_TRUE(ColourNear(MeanColour(target, {42, 42, 6, 6}), kBlue));
    EXPECT_TRUE(ColourNear(MeanColour(target, {60, 60, 30, 30}), kYellow)); // outside the area
}

struct Strips : Norvak::test::ScratchImages<Norvak::test::SkinResources> {
};

TEST_F(Strips, StackedFramesAreCutIntoFilesThenEntered)
{
    // Three 10 x 7 frames, red, green, blue from the top, and two spare rows.
    juce::Image whole(juce::Image::ARGB, 10, 23, true);
    whole.clear({0, 0, 10, 7}, kRed);
    whole.clear({0, 7, 10, 7}, kGreen);
    whole.clear({0, 14, 10, 7}, kBlue);
    WriteScratchPng("img/knob.png", whole);

    SmartComponent c("c");
    EXPECT_FALSE(c.SetImageStrip("strip", "img/missing.png", 3));
    // 23 rows over 3 frames give 7 whole rows each, with 2 left over. This call writes the
    // numbered files, counted from 1, but enters no strip; the same call further down finds them
    // and does.
    ASSERT_TRUE(c.SetImageStrip("strip", "img/knob.png", 3));
    EXPECT_FALSE(c.GetImageStrip("strip", 1).isValid()); // not entered yet
    const juce::Colour expected[] = {kRed, kGreen, kBlue};
    for (int i = 1; i <= 3; ++i) {
        const auto path = std::filesystem::path(scratch.path()) / ("img/knob" + std::to_string(i) + ".png");
        const juce::Image frame = juce::ImageFileFormat::loadFrom(juce::File(path.string()));
        ASSERT_TRUE(frame.isValid()) << i;
        EXPECT_EQ(frame.getBounds(), juce::Rectangle<int>(0, 0, 10, 7)) << i;
        EXPECT_TRUE(ColourNear(MeanColour(frame, frame.getBounds()), expected[i - 1])) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(scratch.path()) / "img/knob4.png"));

    // More frames than rows: nothing to cut, no files.
    WriteScratchPng("img/flat.png", whole);
    // 23 rows over 30 frames give 0 rows each, so there is nothing to cut, yet the call reports
    // success.
    EXPECT_TRUE(c.SetImageStrip("flat", "img/flat.png", 30));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(scratch.path()) / "img/flat1.png"));

    ASSERT_TRUE(c.SetImageStrip("strip", "img/knob.png", 3));
    const juce::Image second = c.GetImageStrip("strip", 2);
    ASSERT_TRUE(second.isValid());
    EXPECT_TRUE(ColourNear(MeanColour(second, second.getBounds()), kGreen));
}

// Black parts of an SVG background show in the text colour; the picture the image
// manager shares keeps its own colours for the next component that draws it.
TEST_F(Strips, SvgBackgroundShowsBlackInTheTextColourOnly)
{
    WriteScratch("img/mark.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                                 "<rect x='0' y='0' width='10' height='10' fill='#ffffff'/>"
                                 "<rect x='10' y='0' width='10' height='10' fill='#000000'/></svg>");
    // White comes first on purpose. If drawing recoloured the shared picture, its black half would
    // stay white after the first pass and could not turn red in the second.
    for (const juce::Colour text : {juce::Colour(juce::Colours::white), kRed}) {
        SmartComponent c("c");
        c.setSize(20, 10);
        ASSERT_TRUE(c.SetImage(SmartComponent::ATTR_BG_IMAGE, "img/mark.svg", true));
        c.SetTextColour(text.getARGB());
        const juce::Image shot = c.createComponentSnapshot(c.getLocalBounds());
        EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 6, 6}), juce::Colours::white)) << text.toString();
        EXPECT_TRUE(ColourNear(MeanColour(shot, {12, 2, 6, 6}), text)) << text.toString();
    }
}
