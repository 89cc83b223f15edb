// The steps of the handshake by which the two halves restore a state together, and
// the "StateSynchronisation" value that tells the other half of each.
//
// | step               | half       | set when                                   | value sent        |
// |--------------------|------------|--------------------------------------------|-------------------|
// | kIdle              | both       | a new instance; a refused state            | -                 |
// | kControllerLoading | controller | its own state arrives (setState)           | 0.1 to processor  |
// | kControllerDone    | controller | its own or the component's state is taken  | 0.2 on kApplied   |
// | kReceived          | processor  | a state arrives (setState), being applied  | -                 |
// | kApplied           | processor  | applied; waits for the controller's half   | 0.4 each tick     |
// | kDone              | both       | the processor heard 0.2 at kApplied; the   | -                 |
// |                    |            | controller heard 0.4 at kControllerDone    |                   |
//
// The processor keeps its outputs silent from 0.1 (or kReceived) until kDone, or
// until it gives up after a bounded number of ticks. A controller at kIdle or kDone
// that takes the component's state goes to kControllerDone: that counts as its half.
#pragma once

#include <cstdint>

namespace Norvak::WrapperLib {

enum class StateSync : int32_t {
    kIdle = 0,
    kControllerLoading = 1,
    kControllerDone = 2,
    kReceived = 3,
    kApplied = 4,
    kDone = 5,
};

// The "StateSynchronisation" value of a step: 0.0 to 0.4 for kIdle to kApplied, 1.0
// for kDone.
constexpr float StateSyncValue(StateSync step) noexcept
{
    switch (step) {
    case StateSync::kIdle: return 0.0f;
    case StateSync::kControllerLoading: return 0.1f;
    case StateSync::kControllerDone: return 0.2f;
    case StateSync::kReceived: return 0.3f;
    case StateSync::kApplied: return 0.4f;
    case StateSync::kDone: return 1.0f;
    }
    return 0.1f;
}

} // namespace Norvak::WrapperLib
