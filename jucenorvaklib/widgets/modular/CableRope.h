// The patch cables of the modular page: `CableRope` models one cable as a chain of
// 40 mass points joined by springs, hanging under gravity between two fixed ends,
// pushed aside by the pointer or faded near it; `CableStyle` draws one rope as a
// shaded tube, keeps its bounds around the rope and repaints only what moved.
// Coordinates are pixels of the owning manager. Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

// The settings every rope of one manager reads on each step.
struct CablePhysics {
    double gravity = 500.0;
    double springDamping = 2.0;
    double airDamping = 0.04;
    double springStrength = 15.0;
    double timeStep = 0.01;
    double mass = 0.01;
    bool fingerActive = true;
    double pointerX = -40.0, pointerY = -40.0;
    double fingerStrength = 50.0;
    double fingerSize = 20.0;
    double cableTension = 1.3;
    double depthFactor = 0.0;
    double centreX = 0.0, centreY = 0.0;
};

struct RopePoint {
    double gravityScale = 1.0;
    double x = 0.0, y = 0.0, z = 0.0;
    double vx = 0.0, vy = 0.0;
    double mass = 0.0, inverseMass = 0.0;
    bool movable = true;
    RopePoint* previous = nullptr;
    RopePoint* next = nullptr;
};

class CableStyle : public DeclarativeUI::SmartComponent {
public:
    CableStyle(const std::string& name, size_t pointCount);

    void SetCableColour(juce::Colour base);
    bool HasMoved(const std::vector<RopePoint>& points) const;
    void RebuildPath(const std::vector<RopePoint>& points);
    void SetWidth(int w) override { thickness = w; }
    void PaintSmartComponent(juce::Graphics& g) override;

    // The shade table entry of stroke pass i (the outermost is 0).
    int PassIndex(int i) const;

    std::array<juce::uint32, 256> colours{};
    int thickness = 5;
    std::vector<std::pair<int, int>> drawn;
    juce::Path path;
};

class CableRope {
public:
    static constexpr size_t kPoints = 40;

    CableRope(const std::string& name, CablePhysics& physics, double x1, double y1, double x2, double y2);

    void SetEnds(double x1, double y1, double x2, double y2);
    void MoveFreeEnd(int x, int y);
    // Advances to `nowMs`; answers the number of iterations run.
    int Step(int64_t nowMs);
    juce::Point<double> Projected(const RopePoint& p) const;

    CableStyle style;
    int64_t lastStepTime = 0;
    int64_t lastNotNearTime = 0;
    std::vector<RopePoint> points;
    CablePhysics& physics;
    bool pointerHeld = false;
};

} // namespace Norvak::JuceNorvakLib
