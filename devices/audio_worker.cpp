/*
 * Runs jobs in queue order on one detached thread, so that a caller can stop waiting for one that
 * hangs. post only queues, while run also waits, up to a timeout. One mutex guards the queue, the
 * done flags and the overrun mark, and is released during the work.
 */
#include "devices/audio_worker.h"

#include <thread>

namespace bandix {

AudioWorker &AudioWorker::Get() {
    // Never destroyed: a job may still hang in the sound library at exit.
    static AudioWorker *worker = new AudioWorker();
    return *worker;
}

void AudioWorker::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        std::shared_ptr<Job> job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        job->work();
        lock.lock();
        job->done = true;
        // A job queued earlier may end first and must leave the mark; only the timed-out job
        // itself clears it.
        if (overrun_ == job)
            overrun_.reset();
        finished_.notify_all();
    }
}

void AudioWorker::startThread() {
    if (started_)
        return;
    std::thread([this] { loop(); }).detach();
    started_ = true;
}

void AudioWorker::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    startThread();
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    jobs_.push_back(job);
    wake_.notify_one();
}

// False doesn't cancel the job: it may still run after the return, so whatever it refers to must
// live on.
bool AudioWorker::run(std::function<void()> work, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    startThread();
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    jobs_.push_back(job);
    wake_.notify_one();
    if (overrun_)
        return false;  // it runs once the worker is free again
    if (finished_.wait_for(lock, timeout, [&] { return job->done; }))
        return true;
    overrun_ = job;
    return false;
}

bool AudioWorker::stuck() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overrun_ != nullptr;
}

} // namespace bandix
