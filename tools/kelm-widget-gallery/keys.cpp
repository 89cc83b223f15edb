// Draws the on-screen keyboards' pictures as vectors, for one size folder:
//   OUTDIR/keyboard/info.txt and key_<up|down>_<note>_bounds_<x0>_<x1>.png, one
//     picture per key and state, x0 and x1 its left and right edge in the
//     keyboard's pixels;
//   OUTDIR/eight/info.txt and key_<note>/pos_<n>_x_<x>.png, the eight positions of
//     each key (1 nothing down, 2 the key, 3 the black key on its left, 4 both,
//     5 the white key on its left, 6 key and that one, 7 both neighbours, 8 all);
//   OUTDIR/soft/white_up.png, white_down.png, black_up.png and black_down.png, one
//     key of each kind to be stretched.
// White keys carry notches where their black neighbours lie, so the pictures tile
// without overlapping whatever the drawing order.
// Usage: norvak-key-images OUTDIR SCALE [FIRST COUNT]   (default: 21 88, A0 to C8)
#include "Skin/JuceText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Key sizes at scale 1, in pixels.
constexpr int kWhiteWidth = 14;
constexpr int kWhiteHeight = 80;
constexpr int kBlackWidth = 9;
constexpr int kBlackHeight = 50;

bool IsBlack(int note) { return (0x54A >> (note % 12)) & 1; }

struct Geometry {
    int first = 21, count = 88;
    int scale = 1;

    int WhiteWidth() const { return kWhiteWidth * scale; }
    int Height() const { return kWhiteHeight * scale; }
    int BlackHeight() const { return kBlackHeight * scale; }
    int BlackWidth() const { return kBlackWidth * scale; }
    // Number of white keys below `note` from the first key.
    int WhiteIndex(int note) const
    {
        int n = 0;
        for (int k = first; k < note; ++k)
            n += IsBlack(k) ? 0 : 1;
        return n;
    }
    // The key's span [x0, x1) in the keyboard's pixels.
    std::pair<int, int> Span(int note) const
    {
        if (!IsBlack(note)) {
            const int x0 = WhiteIndex(note) * WhiteWidth();
            return {x0, x0 + WhiteWidth()};
        }
        // The black key sits on the boundary of the white keys around it, a little
        // off centre as on a real keyboard.
        const int boundary = WhiteIndex(note) * WhiteWidth();
        const int cls = note % 12;
        const float shift = cls == 1 || cls == 6 ? -0.12f : cls == 3 || cls == 10 ? 0.12f
                                                                                  : 0.0f;
        const int x0 = boundary - BlackWidth() / 2 + juce::roundToInt(shift * static_cast<float>(BlackWidth()));
        return {x0, x0 + BlackWidth()};
    }
    bool Has(int note) const { return note >= first && note < first + count; }
};

juce::Colour WhiteTop(bool down) { return juce::Colour(down ? 0xFFD6D1C6 : 0xFFF7F4EC); }
juce::Colour WhiteBottom(bool down) { return juce::Colour(down ? 0xFFC2BCAF : 0xFFE4DFD3); }
const juce::Colour kEdge(0xFF6E6A62);
const juce::Colour kShadow(0x70000000);

// The area of the white key `note` in its own picture: its span without the
// notches of its black neighbours (and a one-pixel gap around them).
juce::RectangleList<int> WhiteArea(const Geometry& geo, int note)
{
    const auto [x0, x1] = geo.Span(note);
    juce::RectangleList<int> area(juce::Rectangle<int>(0, 0, x1 - x0, geo.Height()));
    for (const int neighbour : {note - 1, note + 1}) {
        if (!geo.Has(neighbour) || !IsBlack(neighbour))
            continue;
        const auto [b0, b1] = geo.Span(neighbour);
        area.subtract(juce::Rectangle<int>(b0 - x0 - geo.scale, 0, b1 - b0 + 2 * geo.scale, geo.BlackHeight() + geo.scale));
    }
    return area;
}

// The white key `note` in a picture of its span; `leftBlack` and `leftWhite` add
// the shadows that pressed neighbours on the left throw onto it.
juce::Image DrawWhite(const Geometry& geo, int note, bool down, bool leftBlack, bool leftWhite)
{
    const auto [x0, x1] = geo.Span(note);
    const int w = x1 - x0, h = geo.Height(), s = geo.scale;
    const float fs = static_cast<float>(s);
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.reduceClipRegion(WhiteArea(geo, note));
    // The body, its right edge a dark line, its lower corners rounded; a pressed key
    // sinks and shows a shadow at its top.
    juce::Path body;
    body.addRoundedRectangle(0.0f, 0.0f, static_cast<float>(w - s), static_cast<float>(h), 2.0f * fs, 2.0f * fs, false,
        false, true, true);
    g.setGradientFill(juce::ColourGradient(WhiteTop(down), 0.0f, 0.0f, WhiteBottom(down), 0.0f, static_cast<float>(h), false));
    g.fillPath(body);
    g.setColour(kEdge);
    g.fillRect(w - s, 0, s, h);
    if (down) {
        g.setGradientFill(juce::ColourGradient(kShadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 6.0f * fs, false));
        g.fillRect(0, 0, w - s, 6 * s);
    } else {
        g.setColour(juce::Colour(0xFFB9B3A6));
        g.fillRect(0, h - 3 * s, w - s, 3 * s);
    }
    // A pressed white neighbour on the left uncovers this key's left side.
    if (leftWhite) {
        g.setGradientFill(juce::ColourGradient(kShadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 3.0f * fs, 0.0f, false));
        g.fillRect(0, 0, 3 * s, h);
    }
    // A pressed black neighbour on the left lets light in beside its notch.
    if (leftBlack && geo.Has(note - 1) && IsBlack(note - 1)) {
        const int notchEnd = geo.Span(note - 1).second - x0 + s;
        g.setColour(juce::Colour(0x50FFFFFF));
        g.fillRect(notchEnd, 0, 2 * s, geo.BlackHeight() + s);
        g.setColour(kShadow);
        g.fillRect(0, geo.BlackHeight() + s, notchEnd, 2 * s);
    }
    return image;
}

// A black key; with `fullHeight` its picture is as high as a white key and
// transparent below the key, so that all pictures of a keyboard share one height.
juce::Image DrawBlack(const Geometry& geo, bool down, bool fullHeight)
{
    const int w = geo.BlackWidth(), h = geo.BlackHeight(), s = geo.scale;
    const float fs = static_cast<float>(s);
    juce::Image image(juce::Image::ARGB, w, fullHeight ? geo.Height() : h, true);
    juce::Graphics g(image);
    juce::Path body;
    body.addRoundedRectangle(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 1.5f * fs, 1.5f * fs, false,
        false, true, true);
    g.setGradientFill(juce::ColourGradient(juce::Colour(down ? 0xFF3A3A3C : 0xFF2B2B2D), 0.0f, 0.0f,
        juce::Colour(down ? 0xFF1E1E20 : 0xFF0C0C0E), 0.0f, static_cast<float>(h), false));
    g.fillPath(body);
    // The sloped front: long when up, short when pressed.
    const int front = (down ? 2 : 6) * s;
    g.setColour(juce::Colour(down ? 0xFF4A4A4E : 0xFF55555A));
    g.fillRect(s, h - front - s, w - 2 * s, front);
    g.setColour(juce::Colour(0x30FFFFFF));
    g.fillRect(s, 0, s, h - front - s);
    return image;
}

// A key as it stands in a keyboard: every picture as high as the keyboard.
juce::Image DrawKey(const Geometry& geo, int note, bool down, bool leftBlack = false, bool leftWhite = false)
{
    return IsBlack(note) ? DrawBlack(geo, down, true) : DrawWhite(geo, note, down, leftBlack, leftWhite);
}

bool Write(const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

bool WriteInfo(const juce::File& folder, const Geometry& geo, const char* what)
{
    return folder.getChildFile("info.txt")
        .replaceWithText(Norvak::JuceNorvakLib::ToJuceString(what) + "\nfirst note " + juce::String(geo.first) + ", " + juce::String(geo.count) + " keys, scale " + juce::String(geo.scale) + "\n");
}

bool WriteKeyboard(const juce::File& folder, const Geometry& geo)
{
    if (!folder.createDirectory() || !WriteInfo(folder, geo, "Key pictures of the image keyboard"))
        return false;
    for (int note = geo.first; note < geo.first + geo.count; ++note) {
        const auto [x0, x1] = geo.Span(note);
        for (const bool down : {false, true}) {
            const std::string name = std::string("key_") + (down ? "down" : "up") + "_" + std::to_string(note) + "_bounds_" + std::to_string(x0) + "_" + std::to_string(x1) + ".png";
            if (!Write(folder.getChildFile(Norvak::JuceNorvakLib::ToJuceString(name)), DrawKey(geo, note, down)))
                return false;
        }
    }
    return true;
}

bool WriteEightPositions(const juce::File& folder, const Geometry& geo)
{
    if (!folder.createDirectory() || !WriteInfo(folder, geo, "Key pictures of the eight-position keyboard"))
        return false;
    for (int note = geo.first; note < geo.first + geo.count; ++note) {
        const juce::File keyFolder = folder.getChildFile("key_" + juce::String(note));
        if (!keyFolder.createDirectory())
            return false;
        const int x = geo.Span(note).first;
        // A black key has no neighbours that throw shadows on it: two positions.
        const int positions = IsBlack(note) ? 2 : 8;
        for (int p = 0; p < positions; ++p) {
            const std::string name = "pos_" + std::to_string(p + 1) + "_x_" + std::to_string(x) + ".png";
            if (!Write(keyFolder.getChildFile(Norvak::JuceNorvakLib::ToJuceString(name)), DrawKey(geo, note, p & 1, p & 2, p & 4)))
                return false;
        }
    }
    return true;
}

bool WriteSoft(const juce::File& folder, const Geometry& geo)
{
    // A white key without notches: the black keys are drawn over it.
    Geometry one = geo;
    one.first = 60;
    one.count = 1;
    return folder.createDirectory() && Write(folder.getChildFile("white_up.png"), DrawWhite(one, 60, false, false, false)) && Write(folder.getChildFile("white_down.png"), DrawWhite(one, 60, true, false, false)) && Write(folder.getChildFile("black_up.png"), DrawBlack(geo, false, false)) && Write(folder.getChildFile("black_down.png"), DrawBlack(geo, true, false));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: norvak-key-images OUTDIR SCALE [FIRST COUNT]\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    Geometry geo;
    geo.scale = std::atoi(argv[2]);
    if (argc == 5) {
        geo.first = std::atoi(argv[3]);
        geo.count = std::atoi(argv[4]);
    }
    if (geo.scale < 1 || geo.scale > 4 || geo.first < 0 || geo.count < 1 || geo.first + geo.count > 128) {
        std::fprintf(stderr, "norvak-key-images: scale 1 to 4 and keys within notes 0 to 127\n");
        return 1;
    }
    const juce::File out(Norvak::JuceNorvakLib::ToJuceString(argv[1]));
    if (!out.createDirectory() || !WriteKeyboard(out.getChildFile("keyboard"), geo) || !WriteEightPositions(out.getChildFile("eight"), geo) || !WriteSoft(out.getChildFile("soft"), geo)) {
        std::fprintf(stderr, "norvak-key-images: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
