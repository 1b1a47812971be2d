// Running one transfer from the command line: the observer that the main
// thread waits on, and the status line on stderr.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/session.h"

namespace bandix::cli {

// Collects what the transfer task reports; the main thread waits on it.
class TransferWaiter : public TransferObserver {
public:
    void transferDone(int flag) override;
    void showStatus() override;
    void openFailed(int code) override;

    // Waits up to `timeout` for the task's last message; true once it came.
    bool waitForEnd(std::chrono::milliseconds timeout);
    // The status lines shown since the last call, in order (UTF-8).
    std::vector<std::string> takeStatus();
    std::optional<int> doneFlag() const;
    std::optional<int> openFailure() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::optional<int> done_, failed_;
    std::vector<std::string> status_;
};

// The status line on stderr. On a terminal one line, rewritten in place, with
// the share of the input read so far (receive); otherwise one line per change.
class StatusDisplay {
public:
    explicit StatusDisplay(bool withProgress);
    ~StatusDisplay();
    void show(const std::string &status);
    // Rewrites the terminal line with the current progress.
    void refresh();
    // Ends the terminal line, so that what follows starts on a new line.
    void finish();

private:
    void draw();
    bool terminal_;
    bool withProgress_;
    bool drawn_ = false;
    std::string last_;
    int lastPercent_ = -1;
};

struct TransferOutcome {
    bool started = false;            // the task could be created
    bool noMemory = false;           // the data store could not be created
    std::optional<int> doneFlag;     // transferDone
    std::optional<int> openFailure;  // openFailed
    bool cancelled = false;          // the user asked to cancel (Ctrl+C)
    std::vector<ReadAgainNote> readAgain;   // receive: what was read again
    bool succeeded() const { return doneFlag && *doneFlag != 0; }
};

// Runs the receive or send of the request (see engine/session.h), shows its
// status lines and appends them to `statusLog`, passes Ctrl+C on as a
// cancel, and returns when the task has ended. TransferMode is idle again
// afterwards; the store stays until ReleaseTransfer.
TransferOutcome RunReceiveTransfer(ReceiveRequest request, StatusDisplay &display,
                                   std::vector<std::string> &statusLog);
TransferOutcome RunSendTransfer(SendRequest request, StatusDisplay &display, std::vector<std::string> &statusLog);

} // namespace bandix::cli
