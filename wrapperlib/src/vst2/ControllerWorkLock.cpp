#include "vst2/ControllerWorkLock.h"

#include "ProcessLifetime.h"
#include "vst3/MessageThread.h"

#include <mutex>
#include <vector>

namespace Norvak {
namespace WrapperLib {

namespace {

// Never destroyed, as the message thread: a host may close an effect from its
// static destructors.
struct WorkLock {
    std::recursive_mutex mutex;
};
std::recursive_mutex& Lock() { return ProcessLifetime<WorkLock>().mutex; }

// The calling thread's holds, and the host calls they hold back.
thread_local int tHolds = 0;
thread_local std::vector<std::function<void()>> tAfterUnlock;

} // namespace

ControllerWorkLock::ControllerWorkLock(Mode mode)
{
    if (mode == kTryLock) {
        held_ = Lock().try_lock();
    } else {
        Lock().lock();
        held_ = true;
    }
    if (held_) ++tHolds;
}

ControllerWorkLock::~ControllerWorkLock()
{
    if (!held_) return;
    Lock().unlock();
    if (--tHolds > 0) return;
    // A call may take the lock itself, and runs what it held back as it lets go.
    while (!tAfterUnlock.empty()) {
        std::vector<std::function<void()>> calls;
        calls.swap(tAfterUnlock);
        for (const std::function<void()>& call : calls) call();
    }
}

bool ControllerWorkLock::HeldHere() { return tHolds > 0; }

void ControllerWorkLock::Defer(std::function<void()> call) { tAfterUnlock.push_back(std::move(call)); }

MessageThreadLease::MessageThreadLease() { taken_ = MessageThread::Instance().Lend(previous_); }

MessageThreadLease::~MessageThreadLease()
{
    if (taken_) MessageThread::Instance().GiveBack(previous_);
}

} // namespace WrapperLib
} // namespace Norvak
