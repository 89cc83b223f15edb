// What OpenGL the X display offers, asked once per process through GLX on a
// connection of our own: the major version of the GL_VERSION text, 0 without
// GLX (or without a display), -1 when the version text could not be read.
#pragma once

namespace Norvak {
namespace WrapperLib {

int ProbeOpenGLMajorVersion();

} // namespace WrapperLib
} // namespace Norvak
