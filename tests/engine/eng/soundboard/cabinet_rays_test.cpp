#include "eng/soundboard/cabinet_rays.h"

#include "bas/error.h"
#include "grand_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm {
namespace {

// The grand's case with a 3 x 2 grid of radiating points, one cell masked off.
CabinetRays::Geometry grand(float lidDegrees)
{
    CabinetRays::Geometry g = testcase::grandCase(lidDegrees);
    g.pathGain = {1.0f, 0.8f, 0.5f};
    g.feedback = {0.1f, 0.2f, 0.3f};
    g.keys = {21.0f, 60.0f, 108.0f};
    g.gridColumns = 3;
    g.gridMask = {1, 1, 1, 1, 0, 1};
    return g;
}

struct Expected {
    double delay, gain, feedback;
};

// The rays computed here from first principles: the sources are the cell
// centres with alternating polarity; the lid image is p mirrored in the plane
// through the hinge line (x = 0, z = h) spanned by (0, 1, 0) and (cos a, 0, sin a).
std::vector<Expected> expectedRays(const CabinetRays::Geometry& g, const std::vector<float>& p, bool direct, bool lid,
    bool floor)
{
    struct Src {
        double x, y, z, pol;
    };
    std::vector<Src> sources;
    const int rows = int(g.gridMask.size() / g.gridColumns);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < int(g.gridColumns); ++i)
            if (g.gridMask[size_t(i + j * int(g.gridColumns))] != 0)
                sources.push_back({(i + 0.5) * g.width / g.gridColumns, (j + 0.5) * g.length / rows, g.boardHeight,
                    (i + j) % 2 ? -1.0 : 1.0});
    std::vector<Expected> rays;
    auto add = [&](double qx, double qy, double qz, int kind) {
        for (const Src& s : sources) {
            const double r = std::max(std::hypot(qx - s.x, qy - s.y, qz - s.z), 0.01);
            rays.push_back({r / g.speedOfSound, (qz - g.boardHeight) * s.pol / (r * r) * g.pathGain[kind], g.feedback[kind]});
        }
    };
    const double nx = -std::sin(double(g.lidAngle)), nz = std::cos(double(g.lidAngle));
    const double side = p[0] * nx + (p[2] - g.boardHeight) * nz; // signed distance to the lid plane
    if (direct) add(p[0], p[1], p[2], 0);
    if (lid && side <= 0) add(p[0] - 2 * side * nx, p[1], p[2] - 2 * side * nz, 1);
    if (floor) add(p[0], p[1], -p[2], 2);
    std::sort(rays.begin(), rays.end(), [](const Expected& a, const Expected& b) { return a.delay < b.delay; });
    return rays;
}

void expectRays(const CabinetRays::MicResult& r, const std::vector<Expected>& expected)
{
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(r.delays.size() + 1, expected.size());
    ASSERT_EQ(r.gains.size(), r.delays.size());
    ASSERT_EQ(r.feedbacks.size(), r.delays.size());
    EXPECT_NEAR(r.earliestDelay, expected[0].delay, 1e-7);
    const double g0 = expected[0].gain;
    const double norm = (g0 < 0 ? -1.0 : 1.0) / std::max(std::fabs(g0), 0.001);
    for (size_t k = 0; k < r.delays.size(); ++k) {
        EXPECT_NEAR(r.delays[k], expected[k + 1].delay, 1e-7) << k;
        EXPECT_NEAR(r.gains[k], expected[k + 1].gain * norm, 1e-4 * std::fabs(expected[k + 1].gain * norm) + 1e-6) << k;
        EXPECT_FLOAT_EQ(r.feedbacks[k], float(expected[k + 1].feedback)) << k;
    }
}

TEST(CabinetRays, PathsOfEachPlaceAreTheDirectLidAndFloorImages)
{
    struct Case {
        const char* what;
        std::vector<float> p;
        float lidDegrees;
        bool inside, direct, lid, floor;
    };
    const Case cases[] = {
        {"outside, above", {2.0f, 1.0f, 1.2f}, 40.0f, false, true, true, true},
        {"outside, below the lid's side", {-0.5f, 1.0f, 1.5f}, 40.0f, false, true, false, true},
        {"inside, above", {0.5f, 0.8f, 1.0f}, 40.0f, true, true, true, false},
        {"inside, below", {0.5f, 0.8f, 0.3f}, 40.0f, true, false, false, true},
        {"inside, above, lid closed", {0.5f, 0.8f, 1.0f}, 0.0f, true, true, false, false},
        {"beyond the diagonal", {1.4f, 2.6f, 0.3f}, 40.0f, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CabinetRays::Geometry g = grand(c.lidDegrees);
        g.microphones = {c.p};
        g.microphoneKinds = {1};
        CabinetRays rays;
        ASSERT_TRUE(rays.compute(g));
        ASSERT_EQ(rays.sources().size(), 5u);
        const CabinetRays::MicResult& r = rays.results()[0];
        EXPECT_EQ(r.inside, c.inside);
        EXPECT_EQ(r.kind, 1u);
        expectRays(r, expectedRays(g, c.p, c.direct, c.lid, c.floor));
        const double ref = std::hypot(c.p[0] - 0.75, c.p[1] - 1.3, c.p[2] - 0.7);
        EXPECT_NEAR(r.referenceDistance, ref, 1e-5);
        EXPECT_NEAR(r.referenceDelay, ref / 343.0, 1e-7);
        EXPECT_NEAR(r.spread, std::sqrt(0.625 * std::max(0.75, std::hypot(c.p[0] - 0.75, c.p[1] - 1.35, c.p[2] - 0.7))), 1e-5);
    }
}

TEST(CabinetRays, NoteDelaysFollowTheHammerLineAndHoldTheEndKeys)
{
    CabinetRays::Geometry g = grand(40.0f);
    const std::vector<float> p{0.3f, -0.6f, 1.4f};
    g.microphones = {p};
    g.microphoneKinds = {0};
    CabinetRays rays;
    ASSERT_TRUE(rays.compute(g));
    const std::vector<float>& d = rays.results()[0].noteDelays;
    ASSERT_EQ(d.size(), 128u);
    auto keyDelay = [&](double key) {
        return std::hypot(p[0] - (key - 21) * 1.5 / 87, p[1] - 0.2, p[2] - 0.7) / 343.0;
    };
    EXPECT_NEAR(d[21], keyDelay(21), 1e-7);
    EXPECT_NEAR(d[60], keyDelay(60), 1e-7);
    EXPECT_NEAR(d[108], keyDelay(108), 1e-7);
    EXPECT_EQ(d[0], d[21]);
    EXPECT_EQ(d[127], d[108]);
    // Between keys of the table the delay is interpolated linearly.
    EXPECT_NEAR(d[84], keyDelay(60) + (keyDelay(108) - keyDelay(60)) * 24 / 48, 1e-7);
}

TEST(CabinetRays, EdgesOfTheRayList)
{
    CabinetRays::Geometry g = grand(40.0f);
    g.gridColumns = 1;
    g.gridMask = {1}; // one source at the board's centre
    g.microphoneKinds = {0};
    CabinetRays rays;

    // Only the floor image: one ray, no list.
    g.microphones = {{0.5f, 0.8f, 0.3f}};
    ASSERT_TRUE(rays.compute(g));
    EXPECT_TRUE(rays.results()[0].delays.empty());
    EXPECT_NEAR(rays.results()[0].earliestDelay, std::hypot(0.25, 0.55, 0.3 + 0.7) / 343.0, 1e-7);

    // A first ray level with the board has no gain: the others are scaled by 1000.
    g.microphones = {{3.75f, 1.35f, 0.7f}};
    ASSERT_TRUE(rays.compute(g));
    expectRays(rays.results()[0], expectedRays(g, g.microphones[0], true, true, true));
    EXPECT_NEAR(rays.results()[0].earliestDelay, 3.0 / 343.0, 1e-7);

    // Closer than 1 cm to the source: 1 cm for its delay and gain.
    g.microphones = {{0.75f, 1.35f, 0.705f}};
    ASSERT_TRUE(rays.compute(g));
    EXPECT_NEAR(rays.results()[0].earliestDelay, 0.01 / 343.0, 1e-9);

    // No source at all is refused, and the last results stay.
    g.gridMask = {0};
    ScopedReportCapture capture;
    EXPECT_FALSE(rays.compute(g));
    EXPECT_EQ(capture.reports().size(), 1u);
    EXPECT_NEAR(rays.results()[0].earliestDelay, 0.01 / 343.0, 1e-9);
    // So are a kind outside 0..4 and a microphone without three coordinates.
    g.gridMask = {1};
    g.microphoneKinds = {5};
    EXPECT_FALSE(rays.compute(g));
    g.microphoneKinds = {0};
    g.microphones = {{1.0f, 2.0f}};
    EXPECT_FALSE(rays.compute(g));
    EXPECT_EQ(capture.reports().size(), 3u);
}

} // namespace
} // namespace kelm
