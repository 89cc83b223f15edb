// Draws an SVG file into a PNG file, for the bitmaps the editor ships.
// Usage: norvak-rasterise INPUT.svg OUTPUT.png [SCALE]
#include "Skin/JuceText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: norvak-rasterise INPUT.svg OUTPUT.png [SCALE]\n");
        return 2;
    }
    // Declared before the drawable, image and stream, so it is destroyed after them and JUCE stays
    // initialised while they exist.
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = argc == 4 ? static_cast<float>(std::atof(argv[3])) : 1.0f;
    const juce::File input(Norvak::JuceNorvakLib::ToJuceString(argv[1]));
    const juce::File output(Norvak::JuceNorvakLib::ToJuceString(argv[2]));
    const auto svg = juce::parseXML(input);
    // atof gives 0 for text that is not a number, so such a scale fails here; the negated test
    // also refuses NaN.
    if (!svg || !(scale > 0.0f && scale <= 16.0f)) {
        std::fprintf(stderr, "norvak-rasterise: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto drawable = juce::Drawable::createFromSVG(*svg);
    const int width = svg->getIntAttribute("width", 16), height = svg->getIntAttribute("height", 16);
    if (!drawable || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "norvak-rasterise: %s is not a drawing of a known size\n", argv[1]);
        return 1;
    }
    // A 24 by 16 drawing at scale 1.5 becomes 36 by 24 pixels.
    const juce::Rectangle<float> area(0.0f, 0.0f, width * scale, height * scale);
    juce::Image image(juce::Image::ARGB, juce::roundToInt(area.getWidth()), juce::roundToInt(area.getHeight()), true);
    {
        // The block ends the Graphics before the image is encoded, so its drawing is complete by
        // then.
        juce::Graphics g(image);
        drawable->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
    }
    // FileOutputStream opens an existing file at its end, so without this the new PNG would follow
    // the old bytes.
    output.deleteFile();
    juce::FileOutputStream stream(output);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, stream)) {
        std::fprintf(stderr, "norvak-rasterise: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
