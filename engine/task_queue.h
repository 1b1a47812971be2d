// The transfer task's own message queue: the owner's quit request and the
// sound device's buffer notifications, delivered in order.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace bandix {

struct WaveBuffer;

enum class TaskMessageKind {
    Quit,          // the user cancelled
    InputData,     // a receive buffer has been filled (buffer)
    OutputDone,    // a send buffer has been played and is free (buffer)
    DeviceOpened,  // the device has been opened
    DeviceFailed,  // the device reported an error; text says what happened
};

struct TaskMessage {
    TaskMessageKind kind;
    WaveBuffer *buffer = nullptr;
    const char *text = nullptr;   // static text (UTF-8) for DeviceFailed
};

class TaskQueue {
public:
    void post(const TaskMessage &m) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(m);
        }
        ready_.notify_one();
    }
    // Waits up to `timeout` for a message; nothing when the time ran out.
    std::optional<TaskMessage> get(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !messages_.empty(); }))
            return std::nullopt;
        TaskMessage m = messages_.front();
        messages_.pop_front();
        return m;
    }
    std::optional<TaskMessage> peek() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.empty())
            return std::nullopt;
        TaskMessage m = messages_.front();
        messages_.pop_front();
        return m;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TaskMessage> messages_;
};

} // namespace bandix
