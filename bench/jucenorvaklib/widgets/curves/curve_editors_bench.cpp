// The curve editors: the equaliser's response rebuilt and repainted after a handle
// move (600 x 300 at 1x and 2x), and a freehand stroke of 200 drag events through
// the curve editor, and the rebuild of a 32-point envelope from its stored record.
#include "bench/jucenorvaklib/GuiBench.h"
#include "widgets/curves/CurveEditor.h"
#include "widgets/curves/NoteCurveEditor.h"
#include "widgets/curves/ParamEQEditor.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Makes a left-button event on c at x, y. The press point is passed separately because a drag is
// measured from it: a stroke keeps downX and downY fixed while x and y move. Component c is both
// the receiver and the origin, so the coordinates are local to it.
juce::MouseEvent Event(juce::Component& c, float x, float y, float downX, float downY)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, {x, y}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
        juce::MouseInputSource::defaultTiltY, &c, &c, now, {downX, downY}, now, 1, false);
}

void EqRepaintAfterHandleMove(benchmark::State& state)
{
    StartGui();
    BenchParameters store;
    std::vector<int32_t> ids;
    // Ids equal their index, so a position in the equaliser's list is also the key in the store.
    // All 19 values start at 0.5; the loop after this one then overwrites the on value of each of
    // the five bands with 1, so it must come second.
    for (int i = 0; i < 19; ++i) {
        ids.push_back(i);
        store.values[i] = 0.5f;
    }
    for (int b = 0; b < 5; ++b)
        store.values[ParamEQ::OnIndex(b)] = 1.0f;
    ParamEQ eq("eq", &store, ids, ParamEQAttributes{0xFFE8A33Du, 10, 2, 3, true, true, {}, false});
    eq.setSize(600, 300);
    eq.UpdateAfterChildrenLoading();
    const float scale = static_cast<float>(state.range(0));
    float gain = 0.2f;
    for (auto _ : state) {
        // The gain climbs by 0.01 until it passes 0.8 and then falls back to 0.2, so each
        // iteration has a new response to compute and none repeats the last one.
        gain = gain > 0.8f ? 0.2f : gain + 0.01f;
        eq.WriteBand(2, 0.5f, gain, false);
        // The view is updated by hand between the write and the snapshot, so the picture drawn is
        // that of the new gain.
        eq.UpdateViewFromModel(-1);
        // The snapshot paints into an image of the scaled size: 600 x 300 pixels at scale 1 and
        // 1200 x 600 at scale 2.
        benchmark::DoNotOptimize(eq.createComponentSnapshot(eq.getLocalBounds(), true, scale));
    }
}
BENCHMARK(EqRepaintAfterHandleMove)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void CurveEditorFreehandStroke(benchmark::State& state)
{
    StartGui();
    BenchParameters store;
    std::vector<float> curve(128, 0.0f);
    // The store holds raw bytes, four for each float, so 128 points take 512 bytes. They are in
    // place before the editor is created and updated.
    store.data[0].resize(curve.size() * 4);
    std::memcpy(store.data[0].data(), curve.data(), store.data[0].size());
    CurveEditor editor("curve", &store, {0}, {"Curve"}, 0xFFFFFFFFu);
    editor.setSize(512, 200);
    editor.UpdateAfterChildrenLoading();
    for (auto _ : state) {
        // Each iteration is one whole gesture of press, 200 drags and release, so the next one
        // starts from a finished stroke.
        editor.mouseDown(Event(editor, 0, 100, 0, 100));
        // The pointer moves 2.5 pixels an event, up to x = 500 in an editor 512 wide, and swings
        // 80 pixels around the middle, from y = 20 to 180 within a height of 200.
        for (int i = 1; i <= 200; ++i)
            editor.mouseDrag(Event(editor, 2.5f * static_cast<float>(i), 100.0f + 80.0f * std::sin(0.05f * static_cast<float>(i)), 0, 100));
        editor.mouseUp(Event(editor, 500, 100, 0, 100));
    }
    // Items are drag events, so the rate is per drag, although the press and the release are in
    // the time too.
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(CurveEditorFreehandStroke)->Unit(benchmark::kMillisecond);

// Every handle, segment and the curve (bent segments, sampled per pixel) rebuilt
// from a 32-point record, as a preset load does.
void EnvelopeRebuild32Points(benchmark::State& state)
{
    StartGui();
    BenchParameters store;
    std::vector<int32_t> ids;
    // The ids run to 129 and equal their index, so position 128 in the list leads to the record
    // stored under key 128.
    for (int i = 0; i < 130; ++i)
        ids.push_back(i);
    NoteCurveEditor::Record record;
    record.count = 32;
    for (int i = 0; i < 32; ++i) {
        // Points are evenly spaced with x from 0 to 31 / 31 = 1, and y stays between 0.1 and 0.9.
        // There are 31 segments between 32 points, so the last point gets no tension; the others
        // alternate between 0.35 and 0.7.
        record.x[i] = static_cast<float>(i) / 31.0f;
        record.y[i] = 0.5f + 0.4f * std::sin(0.7f * static_cast<float>(i));
        if (i < 31)
            record.tension[i] = i % 2 ? 0.7f : 0.35f;
    }
    store.data[128].resize(sizeof record);
    std::memcpy(store.data[128].data(), &record, sizeof record);
    // The text must be writable and outlive the document: rapidxml parses in place, and its nodes
    // point into this buffer.
    std::string text = "<notecurveeditor segment-color='0xFFE8A33D' max-points='32'/>";
    rapidxml::xml_document<char> doc;
    doc.parse<0>(text.data());
    UIBuilderContext context;
    context.generator = &store;
    NoteCurveEditor editor("notes", &store, ids);
    // The attributes, max-points among them, are read before the editor is sized and updated.
    editor.ReadAttributes(doc.first_node(), context);
    editor.setSize(800, 300);
    editor.UpdateAfterChildrenLoading();
    for (auto _ : state) {
        // The editor gets a fresh copy each time, so whatever it does to its argument cannot reach
        // the next iteration.
        NoteCurveEditor::Record copy = record;
        benchmark::DoNotOptimize(editor.ConsumeGuiData(copy));
    }
}
BENCHMARK(EnvelopeRebuild32Points)->Unit(benchmark::kMicrosecond);

} // namespace
