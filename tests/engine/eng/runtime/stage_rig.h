// Drives runtime stages the way the block render does: publish() runs a control
// side build inside a transaction, adopt() lets the audio side take the new
// payloads of the given stages.
#pragma once

#include <utility>

#include "eng/runtime/rt_updatable.h"

namespace stagetest {

struct Rig {
    template <class F>
    bool publish(F&& build)
    {
        context.beginUpdate();
        const bool ok = std::forward<F>(build)();
        context.commitUpdate();
        return ok;
    }

    template <class... Stage>
    void adopt(Stage&... stages)
    {
        context.setAudioThread();
        if (context.fetchUpdate()) (stages.adoptPayload(), ...);
        context.releaseUpdate();
        context.clearAudioThread();
    }

    kelm::RtUpdateContext context;
};

} // namespace stagetest
