/*
 * Tracks the drawing region, shader program and snapshot image for one target component, and draws
 * the shapes and textures that use them. PushViewport and PopViewport change the viewport and
 * scissor stacks together, and ApplyTop hands the top pair to OpenGL. GetShader builds a program
 * on demand and makes it current, so it has to run before SetUniform, which writes to that
 * program. Among the free functions, DrawArcBand builds two point lists for DrawQuadBand, while
 * RenderTextureToTexture saves the caller's state, draws through DrawTexturedQuad and puts the
 * state back.
 */
#include "OpenGLRenderHelper.h"

#include "Log.h"

#include <cmath>
#include <iostream>

namespace Norvak::JuceNorvakLib {

using namespace juce::gl;

namespace {

// Uses the fixed-function matrices and texture coordinates, so what DrawTexturedQuad sets with
// glOrtho and glTexCoord2f reaches the shader without uniforms.
const char* const kVertex = R"(
void main()
{
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ProjectionMatrix * gl_ModelViewMatrix * gl_Vertex;
})";

// One blur axis: `AXIS` is x or y, `SIZE` the texture's extent on it.
#define NORVAK_BLUR_SHADER(SIZE, OFFSET)                                          \
    "uniform sampler2D texture0;\n"                                               \
    "uniform float " SIZE ";\n"                                                   \
    "uniform float blurSize;\n"                                                   \
    "uniform float bloom;\n"                                                      \
    "void main()\n"                                                               \
    "{\n"                                                                         \
    "    float step = 1.0 / " SIZE ";\n"                                          \
    "    float radius = max(blurSize, 0.0);\n"                                    \
    "    float steps = floor(min(radius * 0.7, sqrt(radius) * 3.14159265));\n"    \
    "    float r = steps > 0.0 ? radius / steps : 0.0;\n"                         \
    "    float t = bloom / (2.0 * steps + 1.0);\n"                                \
    "    vec2 at = gl_TexCoord[0].xy;\n"                                          \
    "    vec4 sum = texture2D(texture0, at) * t;\n"                               \
    "    for (float i = 1.0; i <= steps; i += 1.0) {\n"                           \
    "        float weight = (cos(i / (steps + 1.0) / 3.14159265) + 1.0) * 0.5;\n" \
    "        sum += texture2D(texture0, at + " OFFSET ") * weight * t;\n"         \
    "        sum += texture2D(texture0, at - " OFFSET ") * weight * t;\n"         \
    "    }\n"                                                                     \
    "    gl_FragColor = sum;\n"                                                   \
    "}\n"

// Does not read gl_Color, so the current glColor4f value does not tint the texture while this
// program is in use. A sampler uniform left unset reads texture unit 0.
const char* const kTextureFragment = R"(
uniform sampler2D texture0;
void main()
{
    gl_FragColor = texture2D(texture0, gl_TexCoord[0].xy);
})";

void Colour4(juce::Colour c)
{
    glColor4f(c.getRed() / 255.0f, c.getGreen() / 255.0f, c.getBlue() / 255.0f, c.getAlpha() / 255.0f);
}

} // namespace

// The position in this table is the index GetShader takes, so reordering entries changes what
// callers get. The strings of entry 0 never reach the compiler, because GetShader returns early
// for index 0. In the blur entries, a blurSize of 9 gives floor(min(6.3, 9.42)) = 6 steps on each
// side, 1.5 texels apart, with the centre sample weighted bloom / 13. A blurSize of 1 gives 0
// steps, which leaves the single centre sample times bloom.
const std::array<ShaderTableEntry, OpenGLRenderHelper::kShaderCount> OpenGLRenderHelper::kShaders = {{
    {"Default Useless Shader", "nothing", "nothing"},
    {"Blur Shader X", kVertex, NORVAK_BLUR_SHADER("width", "vec2(i * step * r, 0.0)")},
    {"Blur Shader Y", kVertex, NORVAK_BLUR_SHADER("height", "vec2(0.0, i * step * r)")},
    {"Texture Shader", kVertex, kTextureFragment},
}};

bool OpenGLRenderHelper::NeedsNewImage() const
{
    juce::Component* t = target.load();
    // A missing or empty target needs no image, so AllocateImage then keeps whatever snapshot it
    // has.
    if (!t || t->getWidth() < 1 || t->getHeight() < 1) return false;
    if (!snapshot.isValid()) return true;
    const float s = GetScale();
    // The rounding has to match AllocateImage, or a fresh image could look outdated on the next
    // call. A width of 333 at scale 1.25 is 416.25, so both use 416.
    return snapshot.getBounds() != juce::Rectangle<int>(juce::roundToInt(t->getWidth() * s), juce::roundToInt(t->getHeight() * s));
}

void OpenGLRenderHelper::AllocateImage()
{
    if (!NeedsNewImage()) return;
    juce::Component* t = target.load();
    const float s = GetScale();
    // The old picture is dropped, not rescaled, and the new one starts out fully transparent.
    snapshot = juce::Image(juce::Image::ARGB, juce::roundToInt(t->getWidth() * s), juce::roundToInt(t->getHeight() * s), true,
        juce::NativeImageType());
}

void OpenGLRenderHelper::ApplyTop()
{
    // Both stacks must hold an entry here. PushViewport calls this after adding one, PopViewport
    // only after finding one left.
    const juce::Rectangle<int> s = scissors.back(), v = viewports.back();
    glEnable(GL_SCISSOR_TEST);
    glScissor(s.getX(), s.getY(), s.getWidth(), s.getHeight());
    glViewport(v.getX(), v.getY(), v.getWidth(), v.getHeight());
}

void OpenGLRenderHelper::PushViewport(juce::Rectangle<int> r)
{
    viewports.push_back(r);
    // Only the scissor is clipped. Clipping the viewport as well would squeeze the drawing instead
    // of cutting it off. With (0, 0, 100, 100) below, pushing (50, 50, 100, 100) keeps that
    // viewport but gives the scissor (50, 50, 50, 50).
    scissors.push_back(scissors.empty() ? r : r.getIntersection(scissors.back()));
    // Without a context the stacks still change, so pushes and pops stay balanced.
    if (context) ApplyTop();
}

void OpenGLRenderHelper::PopViewport()
{
    // A pop without a matching push is ignored.
    if (viewports.empty()) return;
    viewports.pop_back();
    scissors.pop_back();
    if (!context) return;
    if (!scissors.empty()) {
        ApplyTop();
        return;
    }
    // The scissor test stays enabled after the outermost pop, with a rectangle that covers the
    // whole target. Without a target the OpenGL state is left as it is.
    if (juce::Component* t = target.load()) {
        const float s = GetScale();
        const int w = juce::roundToInt(t->getWidth() * s), h = juce::roundToInt(t->getHeight() * s);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, w, h);
        glViewport(0, 0, w, h);
    }
}

void OpenGLRenderHelper::GetShader(int index)
{
    // Covers index 0, kNoShader and anything out of range. Without a context even a valid index
    // records 0, which makes SetUniform return false.
    if (index <= 0 || index >= kShaderCount || !context) {
        if (context) context->extensions.glUseProgram(0);
        currentShader = 0;
        return;
    }
    // A program is built once and reused until ReleaseShaders. It keeps a reference to the context
    // it was built with, so it must be released before that context goes away.
    if (!programs[index]) {
        programs[index] = std::make_unique<juce::OpenGLShaderProgram>(*context);
        // own text: the shaders' sources are compiled in
        programs[index]->addVertexShader(kShaders[index].vertex);
        programs[index]->addFragmentShader(kShaders[index].fragment); // own text: compiled in
        programs[index]->link();
        // The program object stays in its slot whatever the link result, so later calls neither
        // compile again nor repeat the message.
        if (programs[index]->getLastError().isNotEmpty())
            std::cout << programs[index]->getLastError() << std::endl;
    }
    programs[index]->use();
    currentShader = index;
}

bool OpenGLRenderHelper::SetUniform(const char* name, float value)
{
    if (!context || !HasProgram(currentShader)) return false;
    // The location is looked up on each call, so nothing cached can go stale when programs are
    // rebuilt.
    const GLint at = glGetUniformLocation(programs[static_cast<size_t>(currentShader)]->getProgramID(), name);
    // The location is -1 for an unknown name and for a uniform the linker removed as unused.
    // "width", for example, exists in shader 1 but not in shader 2.
    if (at < 0) return false;
    glUniform1f(at, value);
    return true;
}

// Samplers need this overload, because OpenGL rejects glUniform1f for them. The argument's type
// picks the overload: 1 comes here and 1.0f goes to the float one, while a plain 1.0 is ambiguous
// and does not compile.
bool OpenGLRenderHelper::SetUniform(const char* name, int value)
{
    if (!context || !HasProgram(currentShader)) return false;
    const GLint at = glGetUniformLocation(programs[static_cast<size_t>(currentShader)]->getProgramID(), name);
    if (at < 0) return false;
    glUniform1i(at, value);
    return true;
}

void OpenGLRenderHelper::ReleaseShaders()
{
    // Destroying a program deletes its OpenGL object, so the context still has to be current.
    for (auto& program : programs) program.reset();
    currentShader = kNoShader;
}

void AppendArcPoints(std::vector<juce::Point<float>>& points, juce::Point<float> centre, float radius, int count,
    float from, float to)
{
    // The negated comparison also turns away NaN angles, which from >= to would let through.
    if (count < 1 || !(from < to)) return;
    points.reserve(points.size() + static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
        // Each angle is computed from the index instead of by adding a step, so rounding errors do
        // not build up along the arc. From 0 to pi with count 4, i = 2 gives pi / 2, the point
        // (centre.x, centre.y + radius).
        const float a = from + static_cast<float>(i) * (to - from) / static_cast<float>(count);
        points.emplace_back(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
    }
}

void DrawArcBand(int count, juce::Point<float> centre, float radiusA, juce::Colour colourA, float radiusB,
    juce::Colour colourB, float from, float to)
{
    std::vector<juce::Point<float>> a, b;
    // Both arcs use the same count and angles, so the lists match in length as DrawQuadBand
    // requires. If the count or the angles are refused, both stay empty and nothing is drawn.
    AppendArcPoints(a, centre, radiusA, count, from, to);
    AppendArcPoints(b, centre, radiusB, count, from, to);
    DrawQuadBand(a, colourA, b, colourB);
}

void DrawQuadBand(const std::vector<juce::Point<float>>& a, juce::Colour colourA, const std::vector<juce::Point<float>>& b,
    juce::Colour colourB)
{
    if (a.size() < 2 || a.size() != b.size()) return;
    glBegin(GL_QUADS);
    // Neighbouring points share a quad, so 3 points per list give 2 quads.
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        // The colour is OpenGL state that applies to the vertices after it, so it is set before
        // each pair.
        Colour4(colourA);
        glVertex2f(a[i].x, a[i].y);
        glVertex2f(a[i + 1].x, a[i + 1].y);
        Colour4(colourB);
        // The second list is walked backwards so that the four corners go round the quad. In the
        // other order its edges would cross.
        glVertex2f(b[i + 1].x, b[i + 1].y);
        glVertex2f(b[i].x, b[i].y);
    }
    glEnd();
}

void DrawTexturedQuad(GLuint texture, juce::Rectangle<int> area, bool flip, bool clear)
{
    // Only the size of the area counts. Its position has no effect here; the viewport decides
    // where the quad lands.
    const float w = static_cast<float>(area.getWidth()), h = static_cast<float>(area.getHeight());
    glMatrixMode(GL_PROJECTION);
    // Both matrices are overwritten and the model-view mode stays current, so a caller that needs
    // its own has to save them.
    glLoadIdentity();
    // Bottom is h and top is 0, so y grows downwards as in component coordinates.
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // glClear ignores the viewport but obeys the scissor test, so an enabled scissor limits what
    // is cleared.
    if (clear) glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    // Unflipped, the texture's first row (t = 0) lies along the bottom edge of the area; flipped,
    // it lies along the top.
    if (!flip) {
        glTexCoord2f(0, 0), glVertex2f(0, h);
        glTexCoord2f(1, 0), glVertex2f(w, h);
        glTexCoord2f(1, 1), glVertex2f(w, 0);
        glTexCoord2f(0, 1), glVertex2f(0, 0);
    } else {
        glTexCoord2f(0, 0), glVertex2f(0, 0);
        glTexCoord2f(1, 0), glVertex2f(w, 0);
        glTexCoord2f(1, 1), glVertex2f(w, h);
        glTexCoord2f(0, 1), glVertex2f(0, h);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
}

bool RenderTextureToTexture(GLuint source, GLuint target, GLuint framebuffer, juce::Rectangle<int> area)
{
    juce::OpenGLContext* context = juce::OpenGLContext::getCurrentContext();
    if (!context) {
        CLog::Log("gui", CLog::eWarning, "No OpenGL context to render a texture into a texture");
        return false;
    }
    if (area.isEmpty()) return false;
    const int w = area.getWidth(), h = area.getHeight();
    GLint previousFramebuffer = 0;
    GLint viewport[4] = {};
    // The bindings and settings changed below are read first so that they can be put back at the
    // end.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLint matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;

    // The bindings and the texturing switch below act on the active unit, so unit 0 is selected
    // first.
    context->extensions.glActiveTexture(GL_TEXTURE0);
    glPushMatrix();
    glLoadIdentity();
    context->extensions.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindTexture(GL_TEXTURE_2D, target);
    // Allocates new storage on each call and discards the target's old contents. The source must
    // be a different texture, since sampling a texture while drawing into it is undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps. With only level 0 filled in, the texture would
    // count as incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Samples past the edges (a blur's) take the edge's texels, not the far side's.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    context->extensions.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    const bool complete = context->extensions.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        // The whole target texture, whatever the caller's viewport and scissor.
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, w, h);
        // The flip puts the source's t = 0 row into the target's last row.
        DrawTexturedQuad(source, area, true, true);
    } else {
        CLog::Log("gui", CLog::eWarning, "OpenGL frame buffer incomplete: texture not rendered");
    }
    context->extensions.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    // The matrix pushed is the one current on entry (the quad switches modes).
    glMatrixMode(static_cast<GLenum>(matrixMode));
    glPopMatrix();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The scissor rectangle itself was not changed, so turning the test back on is enough.
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return complete;
}

} // namespace Norvak::JuceNorvakLib
