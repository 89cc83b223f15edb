// Reads the plug-in SDK's process record into the processor host's HostProcessData
// on the audio thread: the first input and output buses, the process mode, the time
// context, every point of every parameter queue (queue by queue) and the events.
// The arrays are made once by the constructor; points and events beyond them are
// dropped and counted.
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

private:
    std::unique_ptr<HostParamPoint[]> points_;
    std::unique_ptr<HostEvent[]> events_;
    HostTimeContext context_;
    HostProcessData host_;
    uint64_t droppedPoints_ = 0;
    uint64_t droppedEvents_ = 0;
};

} // namespace Norvak::WrapperLib
