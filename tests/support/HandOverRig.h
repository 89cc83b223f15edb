// Drives RtUpdatable objects in tests and benchmarks the way the real-time
// manager does: the control side publishes one transaction, the audio side
// fetches it at a block start, lets each object adopt its payload (beginBlock)
// and renders.
//
//     HandOverRig rig;
//     Reverb r(&rig.context);
//     rig.publish([&] { r.update(...); });
//     rig.block([&] { r.beginBlock(); }, [&] { r.process(...); });
#pragma once

#include "eng/runtime/rt_updatable.h"

namespace testsupport {

struct HandOverRig {
    kelm::RtUpdateContext context;

    template <class F>
    bool publish(F&& f)
    {
        if (!context.beginUpdate()) return false;
        f();
        return context.commitUpdate();
    }

    // One audio block: adopt (when a transaction arrived), then render. The thread
    // is marked real-time for the block, as on the audio thread.
    template <class Adopt, class Render>
    void block(Adopt&& adopt, Render&& render)
    {
        context.setAudioThread();
        if (context.fetchUpdate()) adopt();
        context.releaseUpdate();
        render();
        context.clearAudioThread();
    }
};

} // namespace testsupport
