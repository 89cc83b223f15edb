// Leaks outside our code that the leak checker of this program is told about:
// - the framework's OpenGL context on Linux (JUCE 7.0.5) never frees the visual
//   information it asks Xlib for, once per attach;
// - Mesa's software driver keeps a few blocks per closed display connection.
// The driver is kept loaded, so that its blocks carry its name.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:XGetVisualInfo\nleak:swrast_dri.so\nleak:libGLX_mesa.so\n";
}

namespace {
[[maybe_unused]] void* const keptDriver =
    ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
} // namespace
