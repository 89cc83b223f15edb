// A container whose content can be shown motion-blurred, horizontally (mode 1),
// vertically (2) or both (3): blurring takes a snapshot of the container with its
// children, hides the children and stops taking clicks; mode 0 restores the clicks
// and shows the children again. The snapshot is taken by the editor's snapshot
// refresh when an OpenGL view drives it, else at once; it is drawn with a
// separable box blur of the given size, so the content is never blank.
//
// XML: "blurable-component", no attributes of its own. Message thread.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class BlurableComponent : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT;

    explicit BlurableComponent(const std::string& title);

    void SetBlur(int mode, float size);
    void RefreshOpenGLSnapshot() override;
    bool HasOpenGLContent() const override;
    void PaintOverSmartComponent(juce::Graphics& g) override;

    int GetMode() const { return mode; }
    float GetBlurSize() const { return blurSize; }
    bool IsChanged() const { return changed; }
    bool IsSnapshotPending() const { return snapshotPending; }
    const juce::Image& GetBlurSnapshot() const { return snapshot; }
    // The snapshot blurred for the current mode and size (cached).
    const juce::Image& GetBlurred();

    // A box blur of `radius` pixels along x and/or y, in place.
    static void BoxBlur(juce::Image& image, int radius, bool horizontal, bool vertical);

private:
    void TakeSnapshot();
    void ShowChildren(bool visible);

    bool changed = false;
    bool savedIntercepts = true;
    bool savedChildClicks = true;
    juce::Image snapshot;
    juce::Image blurred;
    bool blurredValid = false;
    float blurSize = 0.0f;
    int mode = 0;
    bool snapshotPending = false;
};

} // namespace Norvak::JuceNorvakLib
