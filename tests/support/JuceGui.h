// Helpers of the editor tests: the framework's GUI runs for the whole program (one
// environment, registered by tests/jucenorvaklib/gui_environment.cpp), components
// are drawn into images, and pixels are compared with a tolerance.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace juce {
// The framework's own step of its message loop (Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace Norvak::test {

// Runs what the framework has queued: ended modal states, then posted messages.
// Without a message manager nothing can have been posted, and the framework's step
// would wait for a run loop for ever: there is then nothing to run.
inline void PumpMessages()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
    }
}

// Averages each channel over a pixel region of an image.
inline juce::Colour MeanColour(const juce::Image& image, juce::Rectangle<int> region)
{
    region = region.getIntersection(image.getBounds());
    double a = 0, r = 0, g = 0, b = 0;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x) {
            const juce::Colour c = pixels.getPixelColour(x, y);
            a += c.getAlpha();
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    const double n = std::max(1, region.getWidth() * region.getHeight());
    return juce::Colour::fromRGBA(juce::uint8(r / n + 0.5), juce::uint8(g / n + 0.5), juce::uint8(b / n + 0.5),
        juce::uint8(a / n + 0.5));
}

// Every channel within `tolerance` (0..255).
inline ::testing::AssertionResult ColourNear(juce::Colour actual, juce::Colour expected, int tolerance = 4)
{
    const auto near = [&](int x, int y) { return std::abs(x - y) <= tolerance; };
    if (near(actual.getAlpha(), expected.getAlpha()) && near(actual.getRed(), expected.getRed()) && near(actual.getGreen(), expected.getGreen()) && near(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString(true) << " instead of "
                                         << expected.toDisplayString(true);
}

// Whether a display is reachable (the test runner starts a virtual one).
inline bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace Norvak::test

#include <rapidxml.hpp>

#include <memory>
#include <vector>

namespace Norvak::test {

// A parsed XML text that keeps its buffer; Root() is the first element.
class XmlText {
public:
    explicit XmlText(const std::string& text) : buffer_(text.begin(), text.end())
    {
        buffer_.push_back('\0');
        document_.parse<0>(buffer_.data());
    }
    rapidxml::xml_node<char>* Root() { return document_.first_node(); }

private:
    std::vector<char> buffer_;
    rapidxml::xml_document<char> document_;
};

// The bytes of `image` as a PNG file.
inline std::string PngBytes(const juce::Image& image)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    return std::string(static_cast<const char*>(png.getData()), png.getDataSize());
}

// `image` passed through PNG, as a snapshot file would hold it.
inline juce::Image ViaPng(const juce::Image& image)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    juce::MemoryInputStream in(png.getData(), png.getDataSize(), false);
    return juce::PNGImageFormat().decodeImage(in);
}

// A component drawn through the framework's snapshot, passed through PNG as a file
// would be.
inline juce::Image SnapshotViaPng(juce::Component& component, float scale = 1.0f)
{
    return ViaPng(component.createComponentSnapshot(component.getLocalBounds(), true, scale));
}

// A strip of `frames` stacked w x h frames, frame i (from 1 at the top) filled with
// colourOf(i).
template <class ColourOf>
juce::Image FrameStrip(int frames, int w, int h, ColourOf colourOf)
{
    juce::Image image(juce::Image::ARGB, w, h * frames, true);
    for (int i = 1; i <= frames; ++i)
        image.clear({0, h * (i - 1), w, h}, colourOf(i));
    return image;
}

// A mouse event at (x, y) of `component` from the desktop's main mouse source.
inline juce::MouseEvent MouseAt(juce::Component& component, float x, float y, juce::ModifierKeys mods = {})
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, {x, y}, mods, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now,
        {x, y}, now, 1, false);
}

} // namespace Norvak::test
