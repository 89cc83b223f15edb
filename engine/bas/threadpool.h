// A pool of named worker threads that runs jobs in submission order, except that
// jobs sharing an exclusion tag never run at the same time. A caller that waits
// may help by running queued jobs itself, and a pool without workers runs every
// job at once on the submitting thread.
//
// Pools, workers and jobs carry guard words checked on every hand-over, so memory
// damage is reported ("1322") instead of silently running a broken job.
#pragma once

#include "bas/chrono.h"
#include "bas/mutex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kelm {

class ThreadPool {
public:
    class Job {
    public:
        static constexpr uint32_t kAlive = 0x2E38E4A7;
        static constexpr uint32_t kDead = 0xD138E4A7;

        Job() = default;
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        virtual void run() = 0;
        // Destroying a job that is running or still in one of the pool's lists is
        // an internal error.
        virtual ~Job();

        // -1 (the default) for none; set before submitting.
        void setExclusionTag(int tag) { tag_ = tag; }
        int exclusionTag() const { return tag_; }
        // The thread that ran the job last: 0 a calling thread, 1 and up a worker.
        int workerIndex() const { return workerIndex_; }
        bool isRunning() const { return running_.load(std::memory_order_relaxed); }
        bool autoDelete() const { return autoDelete_; }

    protected:
        uint32_t guard_ = kAlive;

    private:
        friend class ThreadPool;
        enum class List : uint8_t { None,
            Queue,
            Running,
            Done };

        std::atomic<bool> running_{false};
        bool autoDelete_ = false;
        int workerIndex_ = 0;
        int tag_ = -1;
        Job* next_ = nullptr;
        List list_ = List::None;
    };

    static constexpr uint32_t kAlive = 0x0E38E4A9;
    static constexpr uint32_t kDead = 0xF138E4A9;

    ThreadPool(int threadCount, const std::string& name);
    // Waits for queued and running jobs (without helping), then stops the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Stops and deletes the workers above n and sizes the worker table to n. Call it
    // only while no job runs.
    void setThreadCount(int n);
    int threadCount();
    // Creates every missing worker now (they are otherwise created when needed).
    void startWorkers();

    // Queues the jobs in order and wakes the workers. Without workers each job runs
    // at once on the caller. A job that is already queued is refused.
    void submit(Job* const* jobs, int count, bool autoDelete);
    void submit(Job* job, bool autoDelete = false) { submit(&job, 1, autoDelete); }

    // Returns when the queue is empty and no job runs; with help, the caller runs
    // queued jobs itself meanwhile (as thread 0). Finished jobs are released from
    // the pool (not deleted).
    void waitAll(bool help);
    // Waits until a job submitted without auto-delete has run, and releases it from
    // the pool. Other threads may go on submitting meanwhile.
    void waitJob(Job* job);

    // Takes the first eligible queued job and runs it on the calling thread as
    // thread `index`; false when none could be taken.
    bool runOneJob(int index, TscTimer* timer = nullptr);

    const std::string& name() const { return name_; }

private:
    struct JobList {
        Job* first = nullptr;
        Job* last = nullptr;
        int count = 0;
    };
    class Worker;

    static void append(JobList& list, Job* job, Job::List which);
    static bool remove(JobList& list, Job* job, Job* previous = nullptr);
    bool tagIsRunning(int tag) const;
    void releaseDone();
    bool checkJob(const Job* job, int site) const;
    bool checkPool() const;

    Mutex queueMutex_;
    JobList queue_;
    JobList running_;
    JobList done_;
    Event poolEvent_;
    std::string name_;
    Mutex workerMutex_;
    std::vector<Worker*> workers_;
    std::atomic<int> workerSlots_{0};
    uint32_t guard_ = kAlive;
};

} // namespace kelm
