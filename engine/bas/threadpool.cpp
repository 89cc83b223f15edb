/*
 * Runs jobs on worker threads and, where asked, on waiting callers. A job travels from queue_ to
 * running_ and then either to done_ or to deletion, and its list_ field names the list that holds
 * it. submit() fills the queue and wakes workers; their loops and helping waiters both take work
 * through runOneJob(). queueMutex_ guards the lists and workerMutex_ the worker table; where both
 * are held, workerMutex_ is taken first. A job kept in done_ must be released by waitAll(),
 * waitJob() or the pool's destructor before it may be destroyed or submitted again.
 */
#include "bas/threadpool.h"

#include "bas/error.h"
#include "bas/string_utils.h"

namespace kelm {

namespace {

// Guard words get their top byte flipped when the object dies.
constexpr uint32_t kWorkerAlive = 0x54FE09E5;
constexpr uint32_t kWorkerDead = 0xABFE09E5;

// How long a waiter sleeps before it re-checks on its own. The pool event is an
// auto-reset event: with several waiters one wake-up can go to the wrong one.
constexpr unsigned kWaitSliceMs = 10;

} // namespace

// Jobs ------------------------------------------------------------------------------

ThreadPool::Job::~Job()
{
    if (!KELM_CHECK(!running_.load(std::memory_order_relaxed) && list_ == List::None && next_ == nullptr))
        return;
    // The store below goes through a volatile pointer because a compiler may drop a plain write to
    // an object whose lifetime is ending.
    checkGuardWord(kAlive, guard_);
    *const_cast<volatile uint32_t*>(&guard_) = kDead;
}

// Workers ---------------------------------------------------------------------------

class ThreadPool::Worker {
public:
    Worker(ThreadPool* pool, int index) : pool_(pool), index_(index)
    {
        // A pool named "io" calls its second worker "io-2"; an empty pool name leaves the thread
        // unnamed.
        if (!pool->name().empty())
            thread_.setName(strFormat("%s-%d", pool->name().c_str(), index));
        thread_.setEntry(&Worker::entry, this);
        // Started from the constructor body, when every member is initialised, because loop() may
        // use stop_, mutex_ and event_ at once.
        thread_.start(Thread::kNormal);
    }

    ~Worker()
    {
        stop();
        *const_cast<volatile uint32_t*>(&guard_) = kWorkerDead;
    }

    // The flag is set before the signal, so a worker woken by it finds stop_ true. A job in
    // progress is finished first, since loop() looks at the flag only between jobs; join() waits
    // for that.
    void stop()
    {
        mutex_.lock();
        stop_ = true;
        mutex_.unlock();
        event_.signal();
        thread_.join();
    }

    void wake() { event_.signal(); }

private:
    static void entry(void* self) { static_cast<Worker*>(self)->loop(); }

    void loop()
    {
        if (!checkGuardWord(kWorkerAlive, guard_))
            return;
        for (;;) {
            mutex_.lock();
            const bool stopping = stop_;
            mutex_.unlock();
            if (stopping)
                return;
            // After each job the worker searches again before it sleeps. That is how a job held
            // back by its tag gets taken once the job with the same tag has left the running list.
            if (pool_->runOneJob(index_)) {
                ++jobsRun_;
                continue;
            }
            mutex_.lock();
            // stop() may have set the flag while the queue was being searched, so it is read again
            // under the mutex that the wait uses; otherwise the worker could go to sleep after
            // being told to stop.
            if (stop_) {
                mutex_.unlock();
                return;
            }
            event_.wait(mutex_);
            mutex_.unlock();
        }
    }

    uint32_t guard_ = kWorkerAlive;
    Thread thread_;
    ThreadPool* pool_;
    bool stop_ = false;
    Mutex mutex_;
    Event event_;
    int index_;
    uint64_t jobsRun_ = 0;
};

// Lists -----------------------------------------------------------------------------

void ThreadPool::append(JobList& list, Job* job, Job::List which)
{
    job->next_ = nullptr;
    job->list_ = which;
    if (list.last)
        list.last->next_ = job;
    else
        list.first = job;
    list.last = job;
    ++list.count;
}

// Unlinks a job; the caller holds queueMutex_. Without `previous` the list is walked to find it:
// removing B from A, B, C stops at A and links A to C. Removing C makes B the last entry, and
// removing a sole entry leaves both ends null.
bool ThreadPool::remove(JobList& list, Job* job, Job* previous)
{
    if (!KELM_CHECK(list.count > 0 && list.first != nullptr))
        return false;
    if (!previous && list.first != job) {
        previous = list.first;
        while (previous->next_ && previous->next_ != job)
            previous = previous->next_;
        if (!KELM_CHECK(previous->next_ == job)) // not in this list
            return false;
    }
    if (previous)
        previous->next_ = job->next_;
    else
        list.first = job->next_;
    if (list.last == job) {
        list.last = previous;
        if (!KELM_CHECK(job->next_ == nullptr))
            return false;
    }
    job->next_ = nullptr;
    job->list_ = Job::List::None;
    --list.count;
    return true;
}

// Empties done_ from the head. The jobs are only unlinked, so their owners may then reuse or
// destroy them. The caller holds queueMutex_.
void ThreadPool::releaseDone()
{
    while (Job* job = done_.first)
        remove(done_, job, nullptr);
}

bool ThreadPool::tagIsRunning(int tag) const
{
    for (const Job* job = running_.first; job; job = job->next_)
        if (job->tag_ == tag)
            return true;
    return false;
}

// `site` tells the hand-overs apart: 1 before a run on the submitting thread, 2 when taken from
// the queue, 3 after the run, 4 after leaving the running list.
bool ThreadPool::checkJob(const Job* job, int site) const
{
    return checkGuardWord(Job::kAlive, job->guard_, site);
}

bool ThreadPool::checkPool() const
{
    return checkGuardWord(kAlive, guard_);
}

// Pool ------------------------------------------------------------------------------

ThreadPool::ThreadPool(int threadCount, const std::string& name) : name_(name)
{
    setThreadCount(threadCount);
}

ThreadPool::~ThreadPool()
{
    queueMutex_.lock();
    while (queue_.count > 0 || running_.count > 0)
        poolEvent_.waitFor(queueMutex_, kWaitSliceMs);
    releaseDone();
    queueMutex_.unlock();
    // Workers are stopped only after the lists have drained, and with queueMutex_ released,
    // because a worker needs that mutex to finish its loop.
    setThreadCount(0);
    checkPool();
    *const_cast<volatile uint32_t*>(&guard_) = kDead;
}

void ThreadPool::setThreadCount(int n)
{
    if (n < 0)
        n = 0;
    workerMutex_.lock();
    // Going from 4 to 2 deletes entries 2 and 3, the workers numbered 3 and 4. The join happens
    // under workerMutex_, so a job still inside submit() would wait for that mutex while this
    // thread waits for the job.
    for (size_t i = size_t(n); i < workers_.size(); ++i)
        delete workers_[i]; // stops and joins it
    // Growing adds null entries; submit() or startWorkers() creates those workers later.
    workers_.resize(size_t(n), nullptr);
    workerSlots_.store(n, std::memory_order_release);
    workerMutex_.unlock();
}

int ThreadPool::threadCount()
{
    return workerSlots_.load(std::memory_order_acquire);
}

void ThreadPool::startWorkers()
{
    workerMutex_.lock();
    for (size_t i = 0; i < workers_.size(); ++i)
        if (!workers_[i])
            workers_[i] = new Worker(this, int(i) + 1);
    workerMutex_.unlock();
}

void ThreadPool::submit(Job* const* jobs, int count, bool autoDelete)
{
    queueMutex_.lock();
    for (int i = 0; i < count; ++i) {
        // The whole batch is checked before anything is queued, so one null or listed job refuses
        // all of them. A finished job still in done_ counts as listed.
        if (!KELM_CHECK(jobs[i] && jobs[i]->next_ == nullptr && jobs[i]->list_ == Job::List::None)) {
            queueMutex_.unlock();
            return; // already in the pool: refused
        }
    }
    queueMutex_.unlock();

    if (workerSlots_.load(std::memory_order_acquire) == 0) {
        for (int i = 0; i < count; ++i) {
            Job* job = jobs[i];
            if (!checkJob(job, 1))
                continue;
            job->autoDelete_ = autoDelete;
            job->workerIndex_ = 0;
            job->running_.store(true, std::memory_order_relaxed);
            job->run();
            job->running_.store(false, std::memory_order_relaxed);
            if (autoDelete) {
                delete job;
            } else {
                queueMutex_.lock();
                // Put in done_ like a job run by a worker, so that waitJob() finds it there.
                append(done_, job, Job::List::Done);
                queueMutex_.unlock();
            }
        }
        return;
    }

    queueMutex_.lock();
    for (int i = 0; i < count; ++i) {
        jobs[i]->autoDelete_ = autoDelete;
        append(queue_, jobs[i], Job::List::Queue);
    }
    queueMutex_.unlock();

    workerMutex_.lock();
    // Stops as soon as the queue is empty, so a few short jobs need not create a thread for every
    // slot.
    for (size_t i = 0; i < workers_.size(); ++i) {
        queueMutex_.lock();
        const bool empty = queue_.count == 0;
        queueMutex_.unlock();
        if (empty)
            break;
        if (!workers_[i])
            workers_[i] = new Worker(this, int(i) + 1);
        workers_[i]->wake();
    }
    workerMutex_.unlock();
}

bool ThreadPool::runOneJob(int index, TscTimer* timer)
{
    queueMutex_.lock();
    Job* job = nullptr;
    Job* previous = nullptr;
    // Exclusion is decided from the running list: helping callers all count as
    // thread 0, so a per-thread table would lose the tag of one of them.
    for (Job* j = queue_.first; j; previous = j, j = j->next_) {
        // With tag 5 running and queued tags 5, 5, -1, the third job is taken; the two skipped
        // ones keep their places.
        if (j->tag_ == -1 || !tagIsRunning(j->tag_)) {
            job = j;
            break;
        }
    }
    if (!job) {
        queueMutex_.unlock();
        return false;
    }
    if (!remove(queue_, job, previous)) {
        queueMutex_.unlock();
        return false;
    }
    if (!checkJob(job, 2)) {
        // A damaged job is dropped, not run; waiters of it are released.
        queueMutex_.unlock();
        poolEvent_.signal();
        return true;
    }
    append(running_, job, Job::List::Running);
    queueMutex_.unlock();

    job->running_.store(true, std::memory_order_relaxed);
    job->workerIndex_ = index;
    if (timer)
        timer->start();
    job->run();
    if (timer)
        timer->stop();
    job->running_.store(false, std::memory_order_relaxed);
    checkJob(job, 3);

    queueMutex_.lock();
    remove(running_, job, nullptr);
    // Copied while the mutex is held: once it is released, a waiter may take a finished job out of
    // done_ and its owner may destroy it.
    const bool autoDelete = job->autoDelete_;
    if (!autoDelete)
        append(done_, job, Job::List::Done);
    checkJob(job, 4);
    queueMutex_.unlock();

    if (autoDelete)
        delete job;
    checkPool();
    poolEvent_.signal();
    return true;
}

void ThreadPool::waitAll(bool help)
{
    if (help)
        while (runOneJob(0)) {
        }
    queueMutex_.lock();
    while (queue_.count > 0 || running_.count > 0) {
        // Queued jobs can remain after the first loop because their tags are busy or new ones
        // arrived. The mutex is released around runOneJob(), which locks it itself; if nothing
        // could be taken, the caller sleeps for a slice.
        if (help && queue_.count > 0) {
            queueMutex_.unlock();
            const bool ran = runOneJob(0);
            queueMutex_.lock();
            if (ran)
                continue;
        }
        poolEvent_.waitFor(queueMutex_, kWaitSliceMs);
    }
    releaseDone();
    queueMutex_.unlock();
}

void ThreadPool::waitJob(Job* job)
{
    // An auto-delete job is destroyed as soon as it has run, so its list_ could not be polled
    // here.
    if (!KELM_CHECK(job && !job->autoDelete_))
        return;
    // Only the queue mutex is held, and it is released while sleeping, so other
    // threads keep submitting and workers keep taking jobs during the wait.
    queueMutex_.lock();
    while (job->list_ == Job::List::Queue || job->list_ == Job::List::Running)
        poolEvent_.waitFor(queueMutex_, kWaitSliceMs);
    if (KELM_CHECK(job->list_ == Job::List::Done))
        remove(done_, job, nullptr);
    queueMutex_.unlock();
}

} // namespace kelm
