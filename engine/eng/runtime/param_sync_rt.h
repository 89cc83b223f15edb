// Finds which parameter groups of an engine instance's settings changed since
// the last look, so that the piano model is rebuilt only when its inputs moved.
//
// The synchroniser keeps a private snapshot of the live settings. When the
// live change counter moved, sync() first merges the sound's mapping texts into
// the live mapping set (texts that differ from the snapshot's were edited and
// replace the set's text mappings; unedited texts follow the set), then
// compares the live parameters, mappings and host controls with the snapshot;
// the piano status part is compared every time. It copies the fields of the
// changed groups into the snapshot and returns the changed groups. One thread
// at a time calls sync(), never the audio thread; reading the snapshot is for
// that thread only. None of its lock holds counts as a live change.
#pragma once

#include <cstdint>

#include "eng/params/all_user_params.h"
#include "eng/params/param_group.h"

namespace kelm {

class ParamSync {
public:
    // The counter value that makes the first comparison run whatever the live
    // counter says.
    static constexpr std::int32_t kNeverSeen = std::int32_t(0xfe496a39u);

    explicit ParamSync(EngineSettings& live) : live_(live) {}
    ParamSync(const ParamSync&) = delete;
    ParamSync& operator=(const ParamSync&) = delete;

    const ParamGroup& sync();
    const ParamGroup& changed() const { return changed_; }
    EngineSettings& snapshot() { return snapshot_; }

private:
    EngineSettings& live_;
    EngineSettings snapshot_;
    ParamGroup changed_;
    std::int32_t seen_ = kNeverSeen;
};

} // namespace kelm
