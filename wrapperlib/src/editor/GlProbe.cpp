#include "editor/GlProbe.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace Norvak {
namespace WrapperLib {

namespace {

int Probe()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    int errorBase = 0, eventBase = 0;
    int major = 0;
    if (glXQueryExtension(display, &errorBase, &eventBase)) {
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
        if (XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes)) {
            const ::Window root = RootWindow(display, visual->screen);
            XSetWindowAttributes wa{};
            wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
            const ::Window window = XCreateWindow(display, root, 0, 0, 4, 4, 0, visual->depth, InputOutput,
                visual->visual, CWColormap, &wa);
            if (GLXContext context = glXCreateContext(display, visual, nullptr, True)) {
                major = -1;
                if (glXMakeCurrent(display, window, context)) {
                    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION)))
                        major = text[0] - '0';
                    glXMakeCurrent(display, None, nullptr);
                }
                glXDestroyContext(display, context);
            }
            XDestroyWindow(display, window);
            XFreeColormap(display, wa.colormap);
            XFree(visual);
        }
    }
    XCloseDisplay(display);
    return major;
}

} // namespace

int ProbeOpenGLMajorVersion()
{
    static const int major = Probe();
    return major;
}

} // namespace WrapperLib
} // namespace Norvak
