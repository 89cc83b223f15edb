/*
 * Simulates a hanging cable as a chain of point masses joined by springs, and draws it as a shaded
 * tube. SetEnds lays the chain between two pinned ends, MoveFreeEnd drags one of them along, and
 * Step integrates the motion and fades the cable under the pointer. The drawing side keeps the
 * last drawn positions as whole pixels in `drawn`: HasMoved measures new points against them, and
 * RebuildPath replaces them and rebuilds the path that painting strokes.
 */
#include "widgets/modular/CableRope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Norvak::JuceNorvakLib {

// ---- CableStyle -------------------------------------------------------------------

CableStyle::CableStyle(const std::string& name, size_t pointCount) : SmartComponent(name), drawn(pointCount, {0, 0})
{
    // Mouse events pass through the cable to whatever lies beneath it.
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

// Fills a 256-step ramp from dark (index 0) to light (index 255). With a light channel of 200 and
// a dark one of 100, index 128 gives 200 - 49 = 151.
void CableStyle::SetCableColour(juce::Colour c)
{
    const juce::Colour dark = c.withBrightness(std::min(1.0f, c.getBrightness() * 0.5f));
    const juce::Colour light = c.withBrightness(std::min(1.0f, c.getBrightness() * 2.0f)).withSaturation(c.getSaturation() * 0.5f);
    for (int i = 0; i < 256; ++i) {
        const float w = static_cast<float>(255 - i);
        const auto channel = [&](juce::uint8 l, juce::uint8 d) {
            return static_cast<juce::uint8>(static_cast<int>(l) - static_cast<int>((static_cast<float>(l) - static_cast<float>(d)) * w * (1.0f / 255.0f)));
        };
        colours[static_cast<size_t>(i)] = juce::Colour(channel(light.getRed(), dark.getRed()), channel(light.getGreen(), dark.getGreen()),
            channel(light.getBlue(), dark.getBlue()), light.getAlpha())
                                              .getARGB();
    }
}

// Each point adds the truncated root of its pixel offset (horizontal plus vertical), so 1 to 3
// pixels count 1 and 4 pixels count 2. Eleven points shifted by one pixel give 11 and pass the
// limit; ten do not.
bool CableStyle::HasMoved(const std::vector<RopePoint>& points) const
{
    double sum = 0.0;
    for (size_t i = 0; i < points.size() && i < drawn.size(); ++i) {
        const int x = static_cast<int>(points[i].x + 0.5), y = static_cast<int>(points[i].y + 0.5);
        sum += std::trunc(std::sqrt(static_cast<double>(std::abs(x - drawn[i].first) + std::abs(y - drawn[i].second))));
        if (sum > 10.0)
            return true;
    }
    return false;
}

void CableStyle::RebuildPath(const std::vector<RopePoint>& points)
{
    const int T = thickness;
    juce::Rectangle<int> dirty;
    const auto addSegments = [&](int bx, int by) {
        for (size_t i = 1; i < drawn.size(); ++i) {
            const auto [ax, ay] = drawn[i - 1];
            const auto [cx, cy] = drawn[i];
            const juce::Rectangle<int> r(std::min(ax, cx) - T - bx, std::min(ay, cy) - T - by, std::abs(ax - cx) + 2 * T,
                std::abs(ay - cy) + 2 * T);
            dirty = dirty.isEmpty() ? r : (r.isEmpty() ? dirty : dirty.getUnion(r));
        }
    };
    // The old segments must be collected before `drawn` and the bounds change, otherwise the area
    // the cable leaves would not be repainted.
    addSegments(getX(), getY());
    drawn.resize(points.size());
    int minX = std::numeric_limits<int>::max(), minY = minX, maxX = 0, maxY = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        drawn[i] = {static_cast<int>(points[i].x + 0.5), static_cast<int>(points[i].y + 0.5)};
        minX = std::min(minX, drawn[i].first);
        minY = std::min(minY, drawn[i].second);
        maxX = std::max(maxX, drawn[i].first);
        maxY = std::max(maxY, drawn[i].second);
    }
    if (drawn.empty())
        return;
    const int bx = getX(), by = getY(), bw = getWidth(), bh = getHeight();
    if (std::abs(minX - bx) > 5 || std::abs(minY - by) > 5 || std::abs(maxX - bw - bx) > 5 || std::abs(maxY - bh - by) > 5)
        setBounds(minX - 10, minY - 10, maxX - minX + 20, maxY - minY + 20);
    // Points are in the parent's coordinates and the path in local ones, so it is built only after
    // setBounds has settled the origin.
    path.clear();
    path.startNewSubPath(static_cast<float>(drawn[0].first - getX()), static_cast<float>(drawn[0].second - getY()));
    for (size_t i = 1; i < drawn.size(); ++i)
        path.lineTo(static_cast<float>(drawn[i].first - getX()), static_cast<float>(drawn[i].second - getY()));
    addSegments(getX(), getY());
    const juce::Rectangle<int> area = dirty.getIntersection(getLocalBounds());
    if (isVisible() && area.getWidth() > 0 && area.getHeight() > 0)
        repaint(area);
}

// Spreads the passes over the ramp: thickness 8 gives 0, 85, 170 and 255 (256 clamped).
int CableStyle::PassIndex(int i) const
{
    // A tube of thickness 2 has one pass, of the darkest shade.
    if (thickness <= 2)
        return 0;
    return std::min(255, static_cast<int>(std::floor(512.0 * i / (thickness - 2))));
}

// Strokes the same path repeatedly, wide and dark first, then narrower and lighter, which gives
// the rounded look. The half-transparent first pass softens the edge. Since i stays below T / 2,
// the stroke width stays above T / 6.
void CableStyle::PaintSmartComponent(juce::Graphics& g)
{
    const float T = static_cast<float>(thickness);
    for (int i = 0; static_cast<float>(i) < T / 2.0f; ++i) {
        juce::Colour colour(colours[static_cast<size_t>(PassIndex(i))]);
        if (i == 0)
            colour = colour.withAlpha(0.5f);
        g.setColour(colour);
        g.strokePath(path, juce::PathStrokeType(2.0f / 3.0f * T - static_cast<float>(i), juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
    }
}

// ---- CableRope --------------------------------------------------------------------

CableRope::CableRope(const std::string& name, CablePhysics& physics_, double x1, double y1, double x2, double y2)
    : style(name, kPoints), physics(physics_)
{
    points.reserve(kPoints);
    SetEnds(x1, y1, x2, y2);
}

void CableRope::SetEnds(double x1, double y1, double x2, double y2)
{
    points.clear();
    const double n = static_cast<double>(kPoints - 1);
    for (size_t i = 0; i < kPoints; ++i) {
        RopePoint p;
        const double t = static_cast<double>(i) * (1.0 / n);
        p.x = x1 + (x2 - x1) * t;
        p.y = y1 + (y2 - y1) * t;
        // h runs from 1 to -1, so z follows a half circle, 0 at the ends and 50 in the middle. The
        // max keeps rounding from handing sqrt a negative value.
        const double h = (n / 2.0 - static_cast<double>(i)) * 2.0 / n;
        p.z = 50.0 * std::sqrt(std::max(0.0, 1.0 - h * h));
        // Mass is copied into the points here, so a later change of physics.mass reaches the rope
        // only at the next SetEnds. A mass near zero gets inverse 0, and forces then no longer
        // move the point.
        p.mass = physics.mass;
        p.inverseMass = physics.mass > 1e-25 ? 1.0 / physics.mass : 0.0;
        points.push_back(p);
    }
    // The links are raw pointers into `points`, so that vector must not reallocate while they are
    // in use.
    for (size_t i = 0; i < kPoints; ++i) {
        points[i].previous = i > 0 ? &points[i - 1] : nullptr;
        points[i].next = i + 1 < kPoints ? &points[i + 1] : nullptr;
    }
    points.front().movable = points.back().movable = false;
}

// Shifts inner points in proportion to their index, which keeps the current sag: when the end
// moves 12 pixels, the middle moves 6.
void CableRope::MoveFreeEnd(int x, int y)
{
    RopePoint& last = points.back();
    const int dx = static_cast<int>(x - last.x), dy = static_cast<int>(y - last.y);
    const double n = static_cast<double>(kPoints - 1);
    for (size_t i = 1; i + 1 < kPoints; ++i) {
        points[i].x += static_cast<double>(static_cast<int>(i) * dx) / n;
        points[i].y += static_cast<double>(static_cast<int>(i) * dy) / n;
    }
    last.x = x;
    last.y = y;
}

// Scales the offset from the centre by height: with z 50 and depthFactor 0.002, a point 100 right
// of the centre lands 110 right of it.
juce::Point<double> CableRope::Projected(const RopePoint& p) const
{
    const double k = physics.depthFactor;
    return {p.x + (p.x - physics.centreX) * p.z * k, p.y + (p.y - physics.centreY) * p.z * k};
}

int CableRope::Step(int64_t nowMs)
{
    // One iteration per 10 ms elapsed, so 25 ms gives 2. The cap of 100 bounds the work after a
    // long stall.
    const int n = static_cast<int>(
        std::clamp(static_cast<int64_t>(static_cast<double>(nowMs - lastStepTime) * 0.1), int64_t{1}, int64_t{100}));
    lastStepTime = nowMs;
    if (!physics.fingerActive && !pointerHeld) {
        float d = 2147483648.0f;
        for (const RopePoint& p : points) {
            const juce::Point<double> q = Projected(p);
            d = std::min(d, static_cast<float>(std::hypot(q.x - physics.pointerX, q.y - physics.pointerY)));
        }
        const juce::Point<double> m(physics.pointerX, physics.pointerY);
        // A pointer within 20 pixels of either end does not count as near, so the cable does not
        // fade there.
        const bool near = d < physics.fingerStrength && m.getDistanceFrom(Projected(points.front())) > 20.0 && m.getDistanceFrom(Projected(points.back())) > 20.0;
        const float alpha = style.getAlpha();
        if (near) {
            // Fading starts only after the pointer has stayed near for over 300 ms, then goes by
            // 0.1 per call.
            if (nowMs - lastNotNearTime > 300)
                style.setAlpha(std::max(alpha - 0.1f, 0.2f));
        } else {
            lastNotNearTime = nowMs;
            style.setAlpha(std::min(alpha + 0.1f, 0.8f));
        }
    }
    const double dt = physics.timeStep;
    for (int iteration = 0; iteration < n; ++iteration) {
        // Positions stay fixed during both passes, so point order does not matter and only the
        // damping sees the updated velocity.
        for (int pass = 0; pass < 2; ++pass)
            for (RopePoint& p : points) {
                // The position loop below has no such test; zero velocity is what holds the ends
                // in place.
                if (!p.movable) {
                    p.vx = p.vy = 0.0;
                    continue;
                }
                double fx = 0.0, fy = 0.0;
                // The springs have no rest length: neighbours 10 to the left and 20 to the right
                // at strength 2 pull with -20 + 40 = 20.
                for (const RopePoint* q : {p.previous, p.next})
                    if (q) {
                        fx += physics.springStrength * (q->x - p.x);
                        fy += physics.springStrength * (q->y - p.y);
                    }
                fx -= physics.airDamping * p.vx;
                fy -= physics.airDamping * p.vy;
                fy += p.gravityScale * physics.gravity * p.mass;
                if (physics.fingerActive && p.previous && p.next) {
                    // The finger's reach grows with the local stretch: size 5 and neighbours 16
                    // apart give 20. The push falls linearly to zero at that radius, so at
                    // distance 5 it is 75% of fingerStrength.
                    const double r = physics.fingerSize * std::sqrt(std::abs(p.previous->x - p.next->x) + std::abs(p.previous->y - p.next->y));
                    const juce::Point<double> q = Projected(p);
                    const double ddx = q.x - physics.pointerX, ddy = q.y - physics.pointerY;
                    const double d2 = ddx * ddx + ddy * ddy;
                    // The lower bound avoids dividing by zero when the point lies exactly under
                    // the pointer.
                    if (d2 < r * r && d2 > 1e-25) {
                        const double d = std::sqrt(d2);
                        fx += ddx * (1.0 - d / r) * physics.fingerStrength / d;
                        fy += ddy * (1.0 - d / r) * physics.fingerStrength / d;
                    }
                }
                // Adding 1e-50 first absorbs increments many orders smaller, such as subnormal
                // ones; ordinary values come out unchanged.
                p.vx = (p.inverseMass * fx * dt + 1e-50) + p.vx - 1e-50;
                p.vy = (p.inverseMass * fy * dt + 1e-50) + p.vy - 1e-50;
            }
        for (RopePoint& p : points) {
            p.x = (dt * p.vx + 1e-50) + p.x - 1e-50;
            p.y = (dt * p.vy + 1e-50) + p.y - 1e-50;
        }
    }
    return n;
}

} // namespace Norvak::JuceNorvakLib
