/*
 * Builds graduation elements from XML attributes and checks where their marks fall, which values
 * they carry, which settings are refused and what gets drawn. Each case goes through Scale, which
 * builds one component, and mostly through PositionsOf, which reduces its marks to pixel positions
 * for comparison with a hand-worked list. Positions count down from the top, so by default the
 * start of the range sits at the full height and its end at 0.
 */
#include "widgets/sliders/GraduationComponent.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Norvak::JuceNorvakLib;
using Positions = std::vector<int>;

namespace {

struct Graduation : Norvak::test::WidgetKit {
    // The same size goes into the element and its parent, so positions are in pixels of h. The
    // check here is not fatal: a failed build still returns null, and callers must assert before
    // using the result.
    GraduationComponent* Scale(const std::string& attributes, int w = 40, int h = 200)
    {
        auto* g = dynamic_cast<GraduationComponent*>(
            Build("<graduation title='W' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "' " + attributes + "/>", w, h));
        EXPECT_NE(g, nullptr) << error;
        return g;
    }
    static Positions PositionsOf(const GraduationComponent& g)
    {
        Positions p;
        for (const auto& m : g.GetMarks())
            p.push_back(m.position);
        return p;
    }
};

} // namespace

TEST_F(Graduation, MarksOfTheRange)
{
    // An empty values list checks positions only. With 200 pixels, a step of 0.05 is 10 pixels,
    // too close for a mark, so every second step stays; padding 10 leaves 180 pixels, 18 per step
    // of 0.1.
    const struct {
        const char* attributes;
        Positions positions;
        std::vector<float> values;
    } cases[] = {
        {"graduation-step='0.1'", {200, 180, 160, 140, 120, 100, 80, 60, 40, 20, 0},
            {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1}},
        {"graduation-step='0.05'", {200, 180, 160, 140, 120, 100, 80, 60, 40, 20, 0}, {}},
        // Five steps of 0.16 fall just below 0.8 in single precision; 0.96 lies 9
        // pixels from the end and goes.
        {"graduation-step='0.16'", {200, 168, 136, 104, 72, 41, 0}, {}},
        {"mapping-min='10' mapping-max='0' graduation-step='2'", {200, 160, 120, 80, 40, 0}, {10, 8, 6, 4, 2, 0}},
        {"graduation-step='0.1' style='top-to-bottom' factor='100'", {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200},
            {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {"graduation-step='0.1' padding='10'", {190, 172, 154, 136, 118, 100, 82, 64, 46, 28, 10}, {}},
    };
    for (const auto& c : cases) {
        GraduationComponent* g = Scale(c.attributes);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(PositionsOf(*g), c.positions) << c.attributes;
        // Stops at the shorter list, so a missing mark fails the position check above instead of
        // being read past the end.
        for (size_t i = 0; i < c.values.size() && i < g->GetMarks().size(); ++i)
            EXPECT_NEAR(g->GetMarks()[i].value, c.values[i], 1e-4f) << c.attributes << " mark " << i;
    }
}

// A step that cannot walk the range in at most 10000 steps is refused at creation.
TEST_F(Graduation, StepsThatCannotWalkTheRangeAreRefused)
{
    // 0.00001 would need 100000 steps. The last row needs only 1000, but near 100000000
    // single-precision numbers lie 8 apart, so adding 0.001 changes nothing.
    for (const char* attributes : {"graduation-step='0'", "graduation-step='-0.1'", "graduation-step='0.00001'",
             "mapping-min='100000000' mapping-max='100000001' graduation-step='0.001'"})
        EXPECT_TRUE(FailsWith(std::string("<graduation title='W' x='0' y='0' w='40' h='200' ") + attributes + "/>",
            "Graduation component W: graduation-step"))
            << attributes;
    EXPECT_TRUE(FailsWith("<graduation title='W' x='0' y='0' w='40' h='200' param='3' mapping-min='1'/>",
        "Graduation component W: can't define mapping-type, mapping-min or mapping-max if param is defined."));
    EXPECT_TRUE(FailsWith("<graduation title='W' x='0' y='0' w='40' h='200' style='upwards'/>",
        "Graduation component W: unknown style 'upwards'."));
    // A fine step within the limit builds (5000 steps, most of them too close for a mark).
    GraduationComponent* fine = Scale("graduation-step='0.0002'");
    ASSERT_NE(fine, nullptr);
    const Positions p = PositionsOf(*fine);
    EXPECT_EQ(p.front(), 200);
    // One step is 200 x 0.0002 = 0.04 pixels; 400 steps make 16, giving 200 - 16.
    EXPECT_EQ(p[1], 184); // the first step more than 15 pixels on
    EXPECT_EQ(p.back(), 0);
}

// The range, curve and precision of a parameter; ticks drawn at every mark.
TEST_F(Graduation, ParameterRangeAndTicks)
{
    // Set before the build, so that the element finds the range of parameter 3.
    parameters.model.mappings[3] = Norvak::MappingTools::Mapping(0, 100, Norvak::MappingTools::GetPotardMapping("X(2)"), 0, 0);
    GraduationComponent* g = Scale("param='3' graduation-step='25' min-distance='1'");
    ASSERT_NE(g, nullptr);
    // x^2: 25 lies at half the height, 50 at 0.707, 75 at 0.866.
    EXPECT_EQ(PositionsOf(*g), (Positions{200, 100, 59, 27, 0}));

    GraduationComponent* ticks = Scale("graduation-step='0.1' text-color='0xFFFFFFFF'");
    ASSERT_NE(ticks, nullptr);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*ticks, scale, "graduation");
        for (int y = 20; y < 200; y += 20) {
            // Samples 3 pixels in from the right edge, on each inner mark and halfway to the next,
            // where nothing may be drawn. The mark at 200 is left out because it lies one row
            // below the picture.
            const int x = static_cast<int>((40 - 3) * scale);
            EXPECT_GT(shot.getPixelAt(x, static_cast<int>(y * scale)).getAlpha(), 128) << y << " at " << scale;
            EXPECT_EQ(shot.getPixelAt(x, static_cast<int>((y + 10) * scale)).getAlpha(), 0) << y + 10;
        }
    }
}
