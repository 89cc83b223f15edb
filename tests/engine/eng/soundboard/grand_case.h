// The cabinet the soundboard tests share: a grand's case, 1.5 m along the
// keyboard and 2.7 m deep, its board 0.7 m above the floor, the hammers 0.2 m
// from the keyboard's edge, and a reference point near the board's middle.
#pragma once

#include "eng/soundboard/cabinet_rays.h"

#include <numbers>

namespace kelm::testcase {

inline CabinetRays::Geometry grandCase(float lidDegrees)
{
    CabinetRays::Geometry g;
    g.width = 1.5f;
    g.length = 2.7f;
    g.boardHeight = 0.7f;
    g.hammerLine = 0.2f;
    g.speedOfSound = 343.0f;
    g.lidAngle = lidDegrees * float(std::numbers::pi) / 180.0f;
    g.referencePoint = {0.75f, 1.3f, 0.7f};
    return g;
}

} // namespace kelm::testcase
