// What OpenGL the X display offers, asked once per process through GLX on a
// connection of our own, without a GL context where the display's driver can
// answer without one.
//
// Whether the renderer is hardware accelerated is answered first and cheaply: an
// X server that offers no direct rendering to its clients (neither DRI3 nor DRI2,
// nor NVIDIA's own GLX) leaves Mesa's software rasteriser as the only renderer,
// which is known without loading it (loading it costs about a second and 50 MB
// that stay mapped). Otherwise Mesa's renderer query answers whether the
// renderer is accelerated; a driver without that query counts as accelerated.
#pragma once

#include <optional>

namespace Norvak {
namespace WrapperLib {

struct OpenGLRenderer {
    bool accelerated = false;
    // Major version of the compatibility profile: 0 without GLX (or without a
    // display), -1 when the version could not be read.
    int major = 0;
};

// Whether the display's renderer is hardware accelerated (no driver is loaded
// when the X server offers no direct rendering).
bool ProbeOpenGLAccelerated();
// The major version of the display's OpenGL (loads the display's driver).
int ProbeOpenGLMajorVersion();

// Tests: the renderer the probes answer with instead of the display's (nullopt:
// the display's own again).
void SetOpenGLRendererForTesting(std::optional<OpenGLRenderer> renderer);

} // namespace WrapperLib
} // namespace Norvak
