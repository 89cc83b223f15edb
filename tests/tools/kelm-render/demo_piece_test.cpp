// The demo piece as the render tool reads it: a type-1 file of a tempo track and
// a piano track, eleven bars of the prelude's figure at 72 quarter notes a
// minute (a quarter lasts 833333 us), pedalled bar by bar, and the same
// bytes every time it is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kelm-render/score.h"
#include "tests/support/TempDir.h"

using kelm::render::readScoreFile;
using kelm::render::Score;
using kelm::render::ScoreEvent;

TEST(DemoPiece, IsThePreludesOpeningInTime)
{
    Norvak::test::TempDir dir;
    const std::string a = dir / "a.mid", b = dir / "b.mid";
    ASSERT_EQ(std::system((std::string(NORVAK_DEMO_PIECE_TOOL) + " " + a).c_str()), 0);
    ASSERT_EQ(std::system((std::string(NORVAK_DEMO_PIECE_TOOL) + " " + b).c_str()), 0);
    EXPECT_EQ(Norvak::test::ReadWholeFile(a), Norvak::test::ReadWholeFile(b));

    Score s;
    std::string error;
    ASSERT_TRUE(readScoreFile(a, s, error)) << error;
    EXPECT_EQ(s.fileType, 1);
    EXPECT_EQ(s.tracks, 2);
    std::vector<const ScoreEvent*> ons;
    int pedalDowns = 0;
    for (const ScoreEvent& e : s.events) {
        if (e.kind == ScoreEvent::NoteOn) ons.push_back(&e);
        if (e.kind == ScoreEvent::Controller && e.number == 64 && e.value > 0.5f) ++pedalDowns;
    }
    ASSERT_EQ(ons.size(), 11u * 16u);
    EXPECT_EQ(pedalDowns, 11);
    // The first bar: C3 E3 G3 C4 E4 G3 C4 E4, a sixteenth apart, twice.
    const int bar1[] = {48, 52, 55, 60, 64, 55, 60, 64};
    const double sixteenth = 833333e-6 / 4.0; // the tempo in whole microseconds a quarter
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ons[size_t(i)]->number, bar1[i % 8]);
        EXPECT_NEAR(ons[size_t(i)]->seconds, i * sixteenth, 1e-6);
    }
    // Bar 10 opens on the D below the bass staff, ten bars in.
    EXPECT_EQ(ons[9 * 16]->number, 38);
    EXPECT_NEAR(ons[9 * 16]->seconds, 9 * 16 * sixteenth, 1e-6);
    // The last bar slows down: its last sixteenth is longer than the first bar's.
    EXPECT_GT(ons[175]->seconds - ons[174]->seconds, 1.1 * sixteenth);
}
