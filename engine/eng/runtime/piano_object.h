// The piano object as an engine instance sees it: the thing that computes the
// piano model from parameter sets, keeps a worker thread, takes engine events
// and renders audio.
//
// Contract:
//   - startWorker/stopWorker start and stop the worker; stopWorker returns once
//     the worker no longer runs. The worker calls the change listener from the
//     worker thread, never while stopped: about 70 times a second while the
//     host renders in real time; rendering offline, for each block that follows
//     a settings change and a few times a second otherwise.
//   - setParams hands over new parameter sets; asynchronous unless `wait`, in
//     which case the model is complete when the call returns.
//   - render fills every channel of `chunk` (chunk.frames frames). With the
//     real-time flag of `info` set it never allocates, waits or reports through
//     the hook: when the model is busy it outputs silence. Without the flag it
//     may wait for a pending update first.
//   - syncControls runs on the render thread right after render, with the
//     live-controls and parameter parts of the settings held (in real time only
//     when both were free at once; otherwise the block's sync is skipped). It
//     sends host edits to the audio side and writes the audio side's changes
//     back; true when it wrote anything back.
//   - postEvent (EngineEventSink) may come from any thread and never blocks.
//   - shutdown stops everything; the object is destroyed afterwards.
//
// Engine instances build pianos through the factory hook. None is installed
// until the piano model lands; tests install a stand-in.
#pragma once

#include <memory>

#include "eng/params/all_user_params.h"
#include "eng/params/engine_event.h"
#include "eng/params/param.h"

namespace kelm {

class SamplesChunk;
class SamplesManager;

// Receives the piano's periodic change notice (on its worker thread).
class PianoChangeListener {
public:
    virtual ~PianoChangeListener() = default;
    virtual void onPianoChanged() = 0;
};

class PianoObject : public EngineEventSink {
public:
    ~PianoObject() override = default;

    virtual void startWorker() = 0;
    virtual void stopWorker() = 0;
    // Empties the event queue and queues a reset of the sounding state.
    virtual void reset() = 0;
    virtual void shutdown() = 0;
    virtual void render(SamplesChunk& chunk, const RenderInfo& info, int flag) = 0;
    virtual bool syncControls(LiveControls& controls, AllUserParams& user) = 0;
    virtual void setParams(MultiRParam params, bool wait) = 0;
};

// What a piano is built with: the instance's settings (its piano-status part is
// the piano's to keep up to date), the instance's samples cache and the listener
// of its change notice. All outlive the piano.
struct PianoContext {
    EngineSettings& settings;
    SamplesManager& samples;
    PianoChangeListener& listener;
};

using PianoFactory = std::unique_ptr<PianoObject> (*)(const PianoContext& context);

// The factory engine instances use; null while none is installed. Set it before
// instances are created; the previous factory is returned.
PianoFactory pianoFactory();
PianoFactory setPianoFactory(PianoFactory factory);

} // namespace kelm
