// A sound card for the dialog tests: its input plays a steady square wave at
// about the pace of a real card, so a receive stays running until it is
// cancelled; its output takes every buffer at once.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/task_queue.h"
#include "engine/wave_buffer.h"
#include "engine/wave_device.h"

namespace bandix::test {

// Feeds recorded samples from a worker thread and completes output buffers at once. Opening the
// input starts the worker, which takes one waiting buffer per period, fills it and posts it to the
// task queue. The mutex guards the waiting buffers and the running flag, which the caller and the
// worker share. Buffers are held by pointer and not owned; stopping the input forgets the waiting
// ones without posting them.
class PacedTestDevice : public WaveDevice {
public:
    // amplitude: the peak of the square wave; halfPeriod in samples.
    explicit PacedTestDevice(int amplitude = 100, int halfPeriod = 50, int bufferMs = 20)
        : amplitude_(amplitude), halfPeriod_(halfPeriod), bufferMs_(bufferMs) {}
    // A std::thread destroyed while still joinable ends the program, so the worker is joined
    // first.
    ~PacedTestDevice() override { stopInput(); }

    int openInput(std::int16_t, TaskQueue &queue) override {
        // Ends an earlier worker before a new one is assigned. It also empties the waiting list,
        // so buffers have to be added after opening.
        stopInput();
        queue_ = &queue;
        running_ = true;
        worker_ = std::thread([this] { feed(); });
        return 0;
    }
    void addInputBuffer(WaveBuffer *buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(buffer);
        wake_.notify_all();
    }
    void startInput() override {}
    // When this returns the worker has been joined, so no further input message follows.
    void resetInput() override { stopInput(); }
    void closeInput() override {}

    int openOutput(std::int16_t, TaskQueue &queue) override {
        queue_ = &queue;
        return 0;
    }
    void writeOutput(WaveBuffer *buffer) override {
        // One byte is one sample, so the buffer length counts samples.
        samplesPlayed += buffer->dwBufferLength;
        queue_->post({TaskMessageKind::OutputDone, buffer});
    }
    bool drainOutput() override { return true; }
    void resetOutput() override {}
    void closeOutput() override {}

    std::string errorText(int code) override { return "Testkarte: Fehler " + std::to_string(code); }
    std::vector<WaveDeviceEntry> inputDevices() override { return {{-1, "Wave-Mapper"}, {0, "Testkarte"}}; }
    std::vector<WaveDeviceEntry> outputDevices() override { return {{-1, "Wave-Mapper"}, {0, "Testkarte"}}; }

    std::atomic<std::uint64_t> samplesPlayed{0};

private:
    void stopInput() {
        {
            // The lock ends with this block, before the join: the worker needs the mutex to wake
            // and see the flag.
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            pending_.clear();
            wake_.notify_all();
        }
        if (worker_.joinable())
            worker_.join();
    }
    void feed() {
        // Runs on across buffers, so the wave has no jump where two of them meet.
        std::uint64_t t = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_) {
            // The condition looks at the running flag alone. A newly added buffer therefore does
            // not shorten the wait, which keeps the pace, while a stop ends it at once.
            wake_.wait_for(lock, std::chrono::milliseconds(bufferMs_), [this] { return !running_; });
            if (!running_ || pending_.empty())
                continue;
            WaveBuffer *b = pending_.front();
            pending_.pop_front();
            // With the default values samples 0 to 49 are 28 and 50 to 99 are 228. An amplitude
            // above 127 would not fit the byte.
            for (int i = 0; i < WaveBufferSamples; ++i, ++t)
                b->samples[i] = static_cast<std::uint8_t>((t / halfPeriod_) % 2 ? 128 + amplitude_ : 128 - amplitude_);
            b->dwBytesRecorded = WaveBufferSamples;
            queue_->post({TaskMessageKind::InputData, b});
        }
    }

    int amplitude_, halfPeriod_, bufferMs_;
    TaskQueue *queue_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WaveBuffer *> pending_;
    bool running_ = false;
    std::thread worker_;
};

} // namespace bandix::test
