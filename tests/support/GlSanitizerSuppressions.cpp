// Faults outside our code that the sanitizers of a program embedding an editor
// are told about (linked into each such test program):
// - the framework's OpenGL context on Linux (JUCE 7.0.5) never frees the visual
//   information it asks Xlib for, once per attach;
// - Mesa's software driver keeps a few blocks per closed display connection, and
//   its worker threads synchronise in ways the thread checker cannot see (the
//   driver is not instrumented). Its plain rasteriser is chosen: the default one
//   generates code at run time, which the thread checker cannot follow at all.
// The driver is kept loaded, so that its blocks and frames carry its name.
#include <dlfcn.h>
#include <stdlib.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:XGetVisualInfo\nleak:swrast_dri.so\nleak:libGLX_mesa.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:swrast_dri.so\nrace:swrast_dri.so\ndeadlock:swrast_dri.so\n";
}

namespace {
// Mesa's plain software rasteriser: no code generator, no worker threads.
[[maybe_unused]] const int plainRasteriser = ::setenv("GALLIUM_DRIVER", "softpipe", 0);
[[maybe_unused]] void* const keptDriver =
    ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
} // namespace
