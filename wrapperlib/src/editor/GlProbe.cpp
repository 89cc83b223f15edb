#include "editor/GlProbe.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <cstring>
#include <memory>
#include <string>

namespace Norvak {
namespace WrapperLib {

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A connection of our own with GLX, or none.
DisplayPtr OpenGlxDisplay()
{
    DisplayPtr display(XOpenDisplay(nullptr), &XCloseDisplay);
    int errorBase = 0, eventBase = 0;
    if (display && !glXQueryExtension(display.get(), &errorBase, &eventBase)) display.reset();
    return display;
}

// Whether a GLX client may render on the graphics card itself: Mesa's drivers
// reach it through DRI3 or DRI2 and fall back to the software rasteriser
// without either; NVIDIA's driver brings its own GLX.
bool OffersDirectRendering(Display* display)
{
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, name, &opcode, &event, &error)) return true;
    }
    return false;
}

// Mesa's renderer query (no context needed); false where the driver lacks it.
bool QueryRenderer(Display* display, int attribute, unsigned int* values)
{
    const char* names = glXQueryExtensionsString(display, DefaultScreen(display));
    const std::string extensions = std::string(" ") + (names ? names : "") + " ";
    if (extensions.find(" GLX_MESA_query_renderer ") == std::string::npos) return false;
    auto query = reinterpret_cast<PFNGLXQUERYRENDERERINTEGERMESAPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
    return query && query(display, DefaultScreen(display), 0, attribute, values);
}

// The version text of a context made current on a small window of our own.
int VersionFromContext(Display* display)
{
    int major = 0;
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (!visual) return major;
    const ::Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    const ::Window window =
        XCreateWindow(display, root, 0, 0, 4, 4, 0, visual->depth, InputOutput, visual->visual, CWColormap, &wa);
    if (GLXContext context = glXCreateContext(display, visual, nullptr, True)) {
        major = -1;
        if (glXMakeCurrent(display, window, context)) {
            if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION))) major = text[0] - '0';
            glXMakeCurrent(display, None, nullptr);
        }
        glXDestroyContext(display, context);
    }
    XDestroyWindow(display, window);
    XFreeColormap(display, wa.colormap);
    XFree(visual);
    return major;
}

bool ProbeAccelerated()
{
    DisplayPtr display = OpenGlxDisplay();
    if (!display || !OffersDirectRendering(display.get())) return false;
    unsigned int accelerated = 1;
    QueryRenderer(display.get(), GLX_RENDERER_ACCELERATED_MESA, &accelerated);
    return accelerated != 0;
}

int ProbeMajorVersion()
{
    DisplayPtr display = OpenGlxDisplay();
    if (!display) return 0;
    unsigned int version[2] = {0, 0};
    if (QueryRenderer(display.get(), GLX_RENDERER_OPENGL_COMPATIBILITY_PROFILE_VERSION_MESA, version) &&
        version[0] > 0)
        return static_cast<int>(version[0]);
    return VersionFromContext(display.get());
}

std::optional<OpenGLRenderer> injected;

} // namespace

bool ProbeOpenGLAccelerated()
{
    if (injected) return injected->accelerated;
    static const bool accelerated = ProbeAccelerated();
    return accelerated;
}

int ProbeOpenGLMajorVersion()
{
    if (injected) return injected->major;
    static const int major = ProbeMajorVersion();
    return major;
}

void SetOpenGLRendererForTesting(std::optional<OpenGLRenderer> renderer)
{
    injected = renderer;
}

} // namespace WrapperLib
} // namespace Norvak
