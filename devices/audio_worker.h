// One thread that makes every call into the sound library, one after the
// other. PortAudio is not thread-safe, and a sound server that has frozen
// blocks its calls without a timeout: a caller therefore waits for its job
// only so long, and a job that overruns leaves the worker "stuck" until it
// returns by itself. The worker lives until the process ends.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace bandix {

class AudioWorker {
public:
    static AudioWorker &Get();

    // Queues `job` on the worker and waits up to `timeout` for it. False when
    // it did not finish in time, or at once when the worker is stuck with an
    // earlier job; the job then runs later. A job must therefore own what it
    // touches (no references to the caller's frame).
    bool run(std::function<void()> job, std::chrono::milliseconds timeout);
    // Queues `job` without waiting for it.
    void post(std::function<void()> job);
    // True while a job that overran its time is still running.
    bool stuck();

private:
    struct Job {
        std::function<void()> work;
        bool done = false;
    };
    AudioWorker() = default;
    void loop();
    void startThread();

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::shared_ptr<Job> overrun_;   // the job that overran, while it runs
    bool started_ = false;
};

} // namespace bandix
