/*
 * Swaps a container's live children for a blurred picture of them. SetBlur starts, changes or ends
 * the effect; starting marks a snapshot as pending, and TakeSnapshot fulfils it, either from
 * RefreshOpenGLSnapshot or at once. GetBlurred derives the blurred image from the snapshot and
 * caches it until the mode, size or snapshot changes. PaintOverSmartComponent draws the result.
 */
#include "widgets/BlurableComponent.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string BlurableComponent::ELEMENT = "blurable-component";

BlurableComponent::BlurableComponent(const std::string& title) : SmartComponent(title) { openGLContent = true; }

void BlurableComponent::SetBlur(int newMode, float size)
{
    changed = false;
    // Only the step out of mode 0 requests a picture and saves the click flags. Doing so again
    // when going from mode 1 to 2 would save the flags as false and capture hidden children.
    if (mode == 0 && newMode != 0) {
        snapshotPending = true;
        getInterceptsMouseClicks(savedIntercepts, savedChildClicks);
        setInterceptsMouseClicks(false, false);
    }
    if (newMode == 0 && mode != 0) {
        setInterceptsMouseClicks(savedIntercepts, savedChildClicks);
        ShowChildren(true);
        snapshot = {};
        snapshotPending = false;
    }
    if (newMode != mode) {
        changed = true;
        mode = newMode;
    }
    // Mode 0 ignores the size passed in and keeps the former one.
    if (newMode != 0 && size != blurSize) {
        blurSize = size;
        changed = true;
    }
    blurredValid = blurredValid && !changed;
    // Without an OpenGL view nothing refreshes the snapshot later: take it now.
    if (snapshotPending && (!GetOpenGLRenderHelper() || !GetOpenGLRenderHelper()->GetContext()))
        TakeSnapshot();
    repaint();
}

void BlurableComponent::TakeSnapshot()
{
    snapshotPending = false;
    snapshot = getWidth() > 0 && getHeight() > 0 ? createComponentSnapshot(getLocalBounds(), true, 1.0f) : juce::Image();
    // Cleared after the capture, since a GetBlurred call during it would cache an image of the old
    // snapshot.
    blurredValid = false;
    // The children are hidden only now because the capture needs them visible.
    ShowChildren(false);
}

void BlurableComponent::RefreshOpenGLSnapshot()
{
    // Comes before the base refresh, so that it runs with the children already hidden.
    if (snapshotPending)
        TakeSnapshot();
    SmartComponent::RefreshOpenGLSnapshot();
}

void BlurableComponent::ShowChildren(bool visible)
{
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i)))
            child->setVisible(visible);
}

bool BlurableComponent::HasOpenGLContent() const
{
    bool anySmart = false;
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (const auto* child = dynamic_cast<const SmartComponent*>(getChildComponent(i))) {
            anySmart = true;
            if (child->HasOpenGLContent())
                return true;
        }
    // Smart children decide the answer; the container's own flag counts only when it has none.
    return anySmart ? false : openGLContent;
}

void BlurableComponent::BoxBlur(juce::Image& image, int radius, bool horizontal, bool vertical)
{
    if (radius < 1 || !image.isValid())
        return;
    const int w = image.getWidth(), h = image.getHeight();
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    std::vector<float> line;
    // Copies each line before writing it, so the averages read unblurred neighbours. The window
    // shrinks at the ends: with radius 2, index 0 averages three pixels.
    const auto pass = [&](int count, int length, auto pixel) {
        line.resize(static_cast<size_t>(length) * 4);
        for (int c = 0; c < count; ++c) {
            for (int i = 0; i < length; ++i) {
                const juce::PixelARGB* p = pixel(c, i);
                line[static_cast<size_t>(i) * 4 + 0] = p->getAlpha();
                line[static_cast<size_t>(i) * 4 + 1] = p->getRed();
                line[static_cast<size_t>(i) * 4 + 2] = p->getGreen();
                line[static_cast<size_t>(i) * 4 + 3] = p->getBlue();
            }
            for (int i = 0; i < length; ++i) {
                float sum[4] = {0, 0, 0, 0};
                int n = 0;
                for (int k = std::max(0, i - radius); k <= std::min(length - 1, i + radius); ++k, ++n)
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += line[static_cast<size_t>(k) * 4 + static_cast<size_t>(ch)];
                const auto v = [&](int ch) { return static_cast<juce::uint8>(std::lround(sum[ch] / static_cast<float>(n))); };
                pixel(c, i)->setARGB(v(0), v(1), v(2), v(3));
            }
        }
    };
    // The cast needs an ARGB image, which GetBlurred ensures by converting first.
    const auto at = [&](int x, int y) { return reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y)); };
    if (horizontal)
        pass(h, w, [&](int row, int i) { return at(i, row); });
    // Works on the horizontal result, so both passes together average over a square.
    if (vertical)
        pass(w, h, [&](int column, int i) { return at(column, i); });
}

const juce::Image& BlurableComponent::GetBlurred()
{
    if (!blurredValid) {
        // juce::Image shares its pixels, so without createCopy the in-place blur could alter the
        // snapshot, and the next size would blur it again.
        blurred = snapshot.isValid() ? snapshot.createCopy().convertedToFormat(juce::Image::ARGB) : juce::Image();
        // The radius is at least 1: size 0 gives 1, and 3.5 gives 5.
        BoxBlur(blurred, static_cast<int>(std::lround(std::max(0.0f, blurSize) + 1.0f)), mode == 1 || mode == 3, mode == 2 || mode == 3);
        blurredValid = true;
    }
    return blurred;
}

void BlurableComponent::PaintOverSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintOverSmartComponent(g);
    // While the snapshot is pending the children are still visible and need no picture over them.
    if (mode == 0 || snapshotPending)
        return;
    const juce::Image& image = GetBlurred();
    if (!image.isValid())
        return;
    g.setOpacity(1.0f);
    g.drawImage(image, getLocalBounds().toFloat());
}

} // namespace Norvak::JuceNorvakLib
