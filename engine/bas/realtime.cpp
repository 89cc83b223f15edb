#include "bas/realtime.h"

namespace kelm {

namespace {
// Initial-exec: the flag lives in the static TLS block, so a thread's first read
// never makes the dynamic loader allocate, even when the engine is loaded at run
// time.
constinit thread_local bool t_realTime __attribute__((tls_model("initial-exec"))) = false;
} // namespace

bool isRealTimeThread() noexcept
{
    return t_realTime;
}

bool setRealTimeThread(bool realTime) noexcept
{
    const bool previous = t_realTime;
    t_realTime = realTime;
    return previous;
}

} // namespace kelm
