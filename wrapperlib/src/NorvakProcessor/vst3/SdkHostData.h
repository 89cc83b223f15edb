// Reads the plug-in SDK's process record into the processor host's HostProcessData
// on the audio thread: the first input and output buses, the process mode, the time
// context, every point of every parameter queue (queue by queue) and the events.
// The arrays are made once by the constructor; points and events beyond them are
// dropped and counted. What a host may send but must not play is refused here and
// counted per block: parameter values that are not numbers (the others are held to
// 0..1), notes whose pitch lies outside 0..127, note-ons and pressures whose
// velocity is not a number or negative (a velocity above 1 plays as 1; a note-off
// with such a velocity still ends its note, at velocity 0). Offsets before the block become its
// first frame, offsets at or past its end its last frame.
#pragma once

#include "NorvakProcessor/HostProcessData.h"

#include <cstdint>
#include <memory>

namespace Steinberg::Vst {
struct ProcessData;
struct Event;
} // namespace Steinberg::Vst

namespace Norvak::WrapperLib {

class SdkHostData {
public:
    static constexpr uint32_t kMaxPoints = 16384;
    static constexpr uint32_t kMaxEvents = 2048;

    SdkHostData();

    const HostProcessData& Read(Steinberg::Vst::ProcessData& data) noexcept;
    static HostEvent ConvertEvent(const Steinberg::Vst::Event& event) noexcept;

    uint64_t DroppedPoints() const { return droppedPoints_; }
    uint64_t DroppedEvents() const { return droppedEvents_; }

    // What the last Read refused.
    struct Refused {
        uint32_t values = 0;
        uint32_t firstParamId = 0;
        uint32_t events = 0;
        int32_t firstEventPitch = 0;
    };
    const Refused& RefusedInBlock() const { return refused_; }

private:
    static bool Playable(HostEvent& event) noexcept;
    int32_t ClampOffset(int32_t offset) const noexcept;

    std::unique_ptr<HostParamPoint[]> points_;
    std::unique_ptr<HostEvent[]> events_;
    HostTimeContext context_;
    HostProcessData host_;
    uint64_t droppedPoints_ = 0;
    uint64_t droppedEvents_ = 0;
    Refused refused_;
};

} // namespace Norvak::WrapperLib
