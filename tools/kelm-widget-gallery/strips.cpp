// Draws the image strips of the slider widgets (a knob and its hover look, a joystick pad) as vectors,
// and the pictures of the organ drawbars (drawbars/1.png to 9.png). The strips have their frames stacked
// top to bottom, each carrying its frame number as an index mark (seven squares along the bottom edge,
// least significant bit on the left, white for 1 and black for 0), so tests can tell the frames apart.
// Usage: norvak-widget-strips OUTDIR SCALE
#include "Skin/JuceText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr float kPi = 3.14159265f;

// Frame `index` (from 1) carries its number in the squares along the bottom edge.
void DrawIndexMark(juce::Graphics& g, int index, float size, float scale)
{
    for (int bit = 0; bit < 7; ++bit) {
        g.setColour((index >> bit) & 1 ? juce::Colours::white : juce::Colours::black);
        g.fillRect(juce::Rectangle<float>((2.0f + 4.0f * static_cast<float>(bit)) * scale, size - 5.0f * scale,
            3.0f * scale, 3.0f * scale));
    }
}

// A ring knob: the track, the value arc and a pointer, 300 degrees of sweep; the
// hover look has a lighter track and a brighter arc.
void DrawKnob(juce::Graphics& g, float value, float size, float scale, bool hover = false)
{
    const float sweep = 150.0f * kPi / 180.0f, from = -sweep, to = from + 2.0f * sweep * value;
    const juce::Rectangle<float> box(2.0f * scale, 2.0f * scale, size - 4.0f * scale, size - 10.0f * scale);
    const float side = std::min(box.getWidth(), box.getHeight());
    const juce::Rectangle<float> dial = box.withSizeKeepingCentre(side, side);
    juce::Path track, arc;
    track.addPieSegment(dial, from, sweep, 0.72f);
    g.setColour(juce::Colour(hover ? 0xFF525862 : 0xFF3A3F47));
    g.fillPath(track);
    if (value > 0.0f) {
        arc.addPieSegment(dial, from, to, 0.72f);
        g.setColour(juce::Colour(hover ? 0xFFF5BD63 : 0xFFE8A33D));
        g.fillPath(arc);
    }
    g.setColour(juce::Colour(0xFF20242A));
    g.fillEllipse(dial.reduced(side * 0.2f));
    juce::Path pointer;
    pointer.addRectangle(-1.0f * scale, -side * 0.3f, 2.0f * scale, side * 0.18f);
    pointer.applyTransform(juce::AffineTransform::rotation(to).translated(dial.getCentre()));
    g.setColour(juce::Colours::white);
    g.fillPath(pointer);
}

// A joystick pad of a 5 x 5 grid, frame k (from 0) showing the puck at column
// k % 5 and row k / 5.
void DrawPad(juce::Graphics& g, int frame, float size, float scale)
{
    const juce::Rectangle<float> pad(2.0f * scale, 2.0f * scale, size - 4.0f * scale, size - 10.0f * scale);
    g.setColour(juce::Colour(0xFF3A3F47));
    g.fillRoundedRectangle(pad, 3.0f * scale);
    g.setColour(juce::Colour(0xFF20242A));
    for (int i = 1; i < 5; ++i) {
        g.fillRect(pad.getX() + pad.getWidth() * static_cast<float>(i) / 5.0f, pad.getY(), scale, pad.getHeight());
        g.fillRect(pad.getX(), pad.getY() + pad.getHeight() * static_cast<float>(i) / 5.0f, pad.getWidth(), scale);
    }
    const float cx = pad.getX() + pad.getWidth() * (static_cast<float>(frame % 5) + 0.5f) / 5.0f;
    const float cy = pad.getY() + pad.getHeight() * (static_cast<float>(frame / 5) + 0.5f) / 5.0f;
    g.setColour(juce::Colour(0xFFE8A33D));
    g.fillEllipse(juce::Rectangle<float>(8.0f * scale, 8.0f * scale).withCentre({cx, cy}));
}

// A fader cap: a rounded grip with a centre line, as one image (no frames).
bool WriteFaderCap(const juce::File& file, float scale)
{
    const int w = juce::roundToInt(24.0f * scale), h = juce::roundToInt(12.0f * scale);
    juce::Image cap(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(cap);
        const juce::Rectangle<float> body(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
        g.setColour(juce::Colour(0xFFD8DCE2));
        g.fillRoundedRectangle(body.reduced(scale), 2.0f * scale);
        g.setColour(juce::Colour(0xFF20242A));
        g.fillRect(body.withSizeKeepingCentre(body.getWidth() - 6.0f * scale, scale));
    }
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(cap, out);
}

bool WriteStrip(const juce::File& file, int frames, int frameSize, float scale,
    const std::function<void(juce::Graphics&, int, float, float)>& draw)
{
    const int side = juce::roundToInt(static_cast<float>(frameSize) * scale);
    juce::Image strip(juce::Image::ARGB, side, side * frames, true);
    {
        juce::Graphics g(strip);
        for (int i = 0; i < frames; ++i) {
            juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(0, side * i);
            g.reduceClipRegion(0, 0, side, side);
            draw(g, i, static_cast<float>(side), scale);
            DrawIndexMark(g, i + 1, static_cast<float>(side), scale);
        }
    }
    const auto write = [](const juce::File& target, const juce::Image& image) {
        target.deleteFile();
        juce::FileOutputStream out(target);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
    };
    // The frames also as files of their own (stem + frame number), as the editor
    // reads strips.
    for (int i = 1; i <= frames; ++i) {
        const juce::File frame = file.getSiblingFile(file.getFileNameWithoutExtension() + juce::String(i) + file.getFileExtension());
        if (!write(frame, strip.getClippedImage({0, side * (i - 1), side, side}).createCopy()))
            return false;
    }
    return write(file, strip);
}

// The pictures of the modular widgets: a matrix cell lit and unlit, and the patch
// cables of the gallery's pedalboard. The board places its cables from the slot
// width (76), the pedal's top (40) and right edge (64) and stretches the out cables
// by 20 x 10 pixels; the pictures are drawn for that board, so that each cable ends
// under a pedal box: the in cable drops into the first box, a link arches from one
// box to a box 1 to 4 slots on, the out cable rises from the last box to the
// board's output at the top right and the direct out cable to the top left.
bool WriteModularPictures(const juce::File& folder, float scale)
{
    const auto write = [&](const std::string& name, int w, int h, const std::function<void(juce::Graphics&, float, float)>& draw) {
        juce::Image image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(w) * scale), juce::roundToInt(static_cast<float>(h) * scale), true);
        {
            juce::Graphics g(image);
            draw(g, static_cast<float>(image.getWidth()), static_cast<float>(image.getHeight()));
        }
        const juce::File target = folder.getChildFile(Norvak::JuceNorvakLib::ToJuceString(name));
        target.deleteFile();
        juce::FileOutputStream out(target);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
    };
    const auto cell = [scale](bool lit) {
        return [scale, lit](juce::Graphics& g, float w, float h) {
            const juce::Rectangle<float> box(1.0f * scale, 1.0f * scale, w - 2.0f * scale, h - 2.0f * scale);
            g.setColour(juce::Colour(lit ? 0xFFE8A33D : 0xFF3A3F47));
            g.fillRoundedRectangle(box, 2.0f * scale);
            g.setColour(juce::Colour(lit ? 0xFFF5D29A : 0xFF525862));
            g.drawRoundedRectangle(box.reduced(0.5f * scale), 2.0f * scale, 1.0f * scale);
        };
    };
    // A cable from `from` to `to` (fractions of the picture), leaving and arriving
    // vertically; `lift` moves its middle up (negative: down) by a fraction of the height.
    const auto cable = [scale](juce::Colour colour, juce::Point<float> from, juce::Point<float> to, float lift) {
        return [=](juce::Graphics& g, float w, float h) {
            const float t = 3.0f * scale;
            const auto at = [&](juce::Point<float> p) {
                return juce::Point<float>(std::clamp(p.x * w, t, w - t), std::clamp(p.y * h, t, h - t));
            };
            const juce::Point<float> a = at(from), b = at(to);
            juce::Path path;
            path.startNewSubPath(a);
            path.cubicTo(a.x, a.y - lift * h, b.x, b.y - lift * h, b.x, b.y);
            g.setColour(colour.darker(0.6f));
            g.strokePath(path, juce::PathStrokeType(t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour(colour);
            g.strokePath(path, juce::PathStrokeType(t * 0.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
    };
    constexpr float kSlot = 76.0f, kBoard = 304.0f;
    bool ok = write("matrix_cellOn.png", 12, 12, cell(true)) && write("matrix_cellOff.png", 12, 12, cell(false));
    // Placed at (76 f, 12), 40 x 40: from the board's edge down into the box's middle.
    ok = ok && write("pedal_cable_in1.png", 40, 40, cable(juce::Colour(0xFFD04040), {0.0f, 0.0f}, {1.0f, 1.0f}, -0.6f));
    for (int i = 1; i <= 4; ++i) {
        // Placed at (76 f + 26, 21) from box f: the far end in the middle of box f + i.
        const float linkW = kSlot * static_cast<float>(i) + 14.0f;
        ok = ok && write("pedal_cable_link" + std::to_string(i) + ".png", static_cast<int>(linkW), 24, cable(juce::Colour(0xFFE8A33D), {0.0f, 1.0f}, {1.0f, 1.0f}, 0.8f));
        // Out cable of box i - 1, stretched to (26, 3) .. (304, 45): from the box's middle
        // (x 34 for the pedal, 76 k + 40 for slot k) up to a corner.
        const float boxX = (i == 1 ? 34.0f : kSlot * static_cast<float>(i - 1) + 40.0f) - 26.0f;
        const float outW = kBoard - 26.0f;
        ok = ok && write("pedal_cable_out" + std::to_string(i) + ".png", static_cast<int>(outW) - 20, 32, cable(juce::Colour(0xFF40A0D0), {boxX / outW, 1.0f}, {1.0f, 0.0f}, 0.4f));
        ok = ok && write("pedal_cable_dout" + std::to_string(i) + ".png", static_cast<int>(outW) - 20, 32, cable(juce::Colour(0xFF60C060), {boxX / outW, 1.0f}, {0.0f, 0.0f}, 0.4f));
    }
    ok = ok && write("pedal_cable_nostomp.png", 60, 20, cable(juce::Colour(0xFF40A0D0), {0.0f, 0.0f}, {1.0f, 0.0f}, -0.8f));
    return ok && write("pedal_cable_nostomp_direct.png", 60, 28, cable(juce::Colour(0xFF60C060), {0.0f, 0.0f}, {1.0f, 0.0f}, -0.8f));
}

// The nine drawbars of an organ, 16 x 64 at 1x: a handle on top in the colour of
// its footage (brown for the sub-octaves, white for the octaves, black for the
// mutations) and a shaft below with the eight steps marked.
bool WriteDrawbars(const juce::File& folder, float scale)
{
    const juce::uint32 handles[] = {0xFF7A4A2A, 0xFF7A4A2A, 0xFFECE8E0, 0xFFECE8E0, 0xFF1E1E1E, 0xFFECE8E0,
        0xFF1E1E1E, 0xFF1E1E1E, 0xFFECE8E0};
    if (!folder.createDirectory())
        return false;
    for (int i = 0; i < 9; ++i) {
        const int w = juce::roundToInt(16.0f * scale), h = juce::roundToInt(64.0f * scale);
        juce::Image bar(juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g(bar);
            const float W = static_cast<float>(w), H = static_cast<float>(h);
            const juce::Rectangle<float> shaft(W * 0.25f, 14.0f * scale, W * 0.5f, H - 14.0f * scale);
            g.setColour(juce::Colour(0xFFB8BEC6));
            g.fillRect(shaft);
            g.setColour(juce::Colour(0xFF3A3F47));
            for (int step = 1; step <= 8; ++step)
                g.fillRect(shaft.getX(), shaft.getY() + shaft.getHeight() * static_cast<float>(step) / 9.0f, shaft.getWidth(), scale);
            const juce::Rectangle<float> handle(scale, scale, W - 2.0f * scale, 14.0f * scale);
            const juce::Colour colour(handles[i]);
            g.setGradientFill(juce::ColourGradient(colour.brighter(0.3f), 0.0f, handle.getY(), colour.darker(0.3f), 0.0f,
                handle.getBottom(), false));
            g.fillRoundedRectangle(handle, 3.0f * scale);
            g.setColour(juce::Colour(0xFF20242A));
            g.drawRoundedRectangle(handle, 3.0f * scale, scale);
        }
        const juce::File file = folder.getChildFile(juce::String(i + 1) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(bar, out))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: norvak-widget-strips OUTDIR SCALE\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = static_cast<float>(std::atof(argv[2]));
    if (!(scale > 0.0f && scale <= 4.0f)) {
        std::fprintf(stderr, "norvak-widget-strips: scale %s out of range\n", argv[2]);
        return 1;
    }
    const juce::File folder(Norvak::JuceNorvakLib::ToJuceString(argv[1]));
    folder.createDirectory();
    const auto knob = [](juce::Graphics& g, int frame, float size, float scale) {
        DrawKnob(g, static_cast<float>(frame) / 63.0f, size, scale);
    };
    const auto hoverKnob = [](juce::Graphics& g, int frame, float size, float scale) {
        DrawKnob(g, static_cast<float>(frame) / 63.0f, size, scale, true);
    };
    if (!WriteStrip(folder.getChildFile("knob_64.png"), 64, 48, scale, knob) || !WriteStrip(folder.getChildFile("knob_hover_64.png"), 64, 48, scale, hoverKnob) || !WriteStrip(folder.getChildFile("pad_25.png"), 25, 64, scale, DrawPad) || !WriteFaderCap(folder.getChildFile("fader_cap.png"), scale) || !WriteModularPictures(folder, scale) || !WriteDrawbars(folder.getChildFile("drawbars"), scale)) {
        std::fprintf(stderr, "norvak-widget-strips: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
