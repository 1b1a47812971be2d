/*
 * Runs a receive or a send to its end while showing its progress. The engine reports status lines,
 * the end or a failed open to a TransferWaiter, which keeps them under a mutex. A poll every 100
 * ms moves the lines to the StatusDisplay and the caller's log, refreshes the percentage and
 * passes on a cancel. When the engine returns, the remaining lines are collected and the result is
 * put into a TransferOutcome.
 */
#include "cli/run_transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/cli_common.h"
#include "engine/state.h"

namespace bandix::cli {

// The flag and ended_ change under one lock, so a waiter that sees the end also sees the flag. The
// notification follows the unlocking, so that the woken thread does not run into a held mutex.
void TransferWaiter::transferDone(int flag) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = flag;
        ended_ = true;
    }
    changed_.notify_all();
}

// Ends the wait just as transferDone does, but leaves the done flag unset, which keeps the two
// endings apart.
void TransferWaiter::openFailed(int code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = code;
        ended_ = true;
    }
    changed_.notify_all();
}

void TransferWaiter::showStatus() {
    // The text is fetched before locking, which keeps the lock short.
    std::string text = StatusTextUtf8();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.push_back(std::move(text));
    }
    changed_.notify_all();
}

bool TransferWaiter::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers an end reported before the wait began, and it keeps the wait going when
    // only a status line caused the wake-up. False means that the time ran out.
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

std::vector<std::string> TransferWaiter::takeStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Swapping empties the list in the same step, so each line is handed out once and in order.
    out.swap(status_);
    return out;
}

std::optional<int> TransferWaiter::doneFlag() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

std::optional<int> TransferWaiter::openFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

StatusDisplay::StatusDisplay(bool withProgress)
    : terminal_(isatty(STDERR_FILENO) == 1), withProgress_(withProgress) {}

StatusDisplay::~StatusDisplay() { finish(); }

void StatusDisplay::show(const std::string &status) {
    std::string printable = TerminalSafe(status);
    // Compared after the cleaning, so a repeated status prints nothing. finish() clears last_, and
    // the next transfer may show the same text again.
    if (printable == last_)
        return;
    last_ = printable;
    if (terminal_) {
        draw();
    } else {
        std::fprintf(stderr, "%s\n", last_.c_str());
        std::fflush(stderr);
    }
}

namespace {

// The share of the input read so far, -1 when the input has no known size.
int PercentRead() {
    std::uint64_t size = ReceiveInputSize();
    if (size == 0)
        return -1;
    // Clamped so that a position past the end gives 100: 150000 of 600000 gives 25, and 700000 of
    // 600000 gives 100.
    std::uint64_t position = std::min(ReceivePosition(), size);
    return static_cast<int>(position * 100 / size);
}

} // namespace

void StatusDisplay::refresh() {
    if (!terminal_ || !withProgress_ || !drawn_)
        return;
    // Most polls find the percentage unchanged; redrawing only on a change avoids needless output.
    if (PercentRead() != lastPercent_)
        draw();
}

void StatusDisplay::draw() {
    // The carriage return writes over the old line, and the erase sequence at the end removes what
    // a longer one left. Both forms of the cell are seven characters wide, so the text does not
    // jump.
    std::string line = "\r";
    if (withProgress_) {
        lastPercent_ = PercentRead();
        char cell[16];
        if (lastPercent_ >= 0)
            std::snprintf(cell, sizeof cell, "[%3d%%] ", lastPercent_);
        else
            std::snprintf(cell, sizeof cell, "[    ] ");
        line += cell;
    }
    line += last_;
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void StatusDisplay::finish() {
    // Clearing drawn_ makes a second call harmless: callers finish explicitly and the destructor
    // does so again, but only one newline is written.
    if (terminal_ && drawn_) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
    last_.clear();
    lastPercent_ = -1;
}

namespace {

// Shows the status lines as they come and passes Ctrl+C on as a cancel.
class TransferWatch {
public:
    TransferWatch(StatusDisplay &display, std::vector<std::string> &statusLog)
        : display_(display), statusLog_(statusLog) {
        // From the first transfer on, Ctrl+C cancels instead of ending the
        // tool (before it, nothing has been written that would need cleaning up).
        InstallCancelHandler();
    }
    TransferObserver *observer() { return &waiter_; }
    // Ten times a second: the progress, and a cancel asked for with Ctrl+C.
    std::function<void()> poll() {
        return [this] {
            takeStatus();
            display_.refresh();
            // cancelled_ makes sure that the cancel is passed on once, although the request stays
            // visible to later polls.
            if (CancelRequested() && !cancelled_) {
                cancelled_ = true;
                CancelTransfer();
            }
            // A transfer that does not end on the cancel (a plug-in that
            // never calls back) holds the tool no longer than a moment
            // after a second Ctrl+C or SIGTERM.
            if (HardStopRequested()) {
                // The first poll after the request only notes the time. At one poll every 100 ms,
                // about three more pass before the tool is ended.
                const auto now = std::chrono::steady_clock::now();
                if (!hardStop_)
                    hardStop_ = now;
                else if (now - *hardStop_ >= std::chrono::milliseconds(300))
                    EndAtOnce();
            }
        };
    }
    TransferOutcome outcome(StartOutcome start, std::optional<int> doneFlag, std::optional<int> openFailure) {
        TransferOutcome outcome;
        outcome.started = start == StartOutcome::Started;
        outcome.noMemory = start == StartOutcome::NoMemory;
        if (!outcome.started)
            return outcome;
        // Collects the lines that arrived after the last poll; they would otherwise be missing
        // from display and log.
        takeStatus();
        display_.refresh();
        outcome.doneFlag = doneFlag;
        outcome.openFailure = openFailure;
        // Asks again, because Ctrl+C may have come after the last poll.
        outcome.cancelled = cancelled_ || CancelRequested();
        return outcome;
    }

private:
    void takeStatus() {
        for (auto &line : waiter_.takeStatus()) {
            // Shown before it is moved into the log, since the move leaves the line without its
            // text.
            display_.show(line);
            statusLog_.push_back(std::move(line));
        }
    }
    StatusDisplay &display_;
    std::vector<std::string> &statusLog_;
    TransferWaiter waiter_;
    bool cancelled_ = false;
    std::optional<std::chrono::steady_clock::time_point> hardStop_;
};

} // namespace

TransferOutcome RunReceiveTransfer(ReceiveRequest request, StatusDisplay &display,
                                   std::vector<std::string> &statusLog) {
    // The request points into this object through observer and poll, so it has to live until
    // Receive has returned.
    TransferWatch watch(display, statusLog);
    request.observer = watch.observer();
    request.whileRunning = watch.poll();
    request.pollInterval = std::chrono::milliseconds(100);
    ReceiveResult result = Receive(request);
    TransferOutcome outcome = watch.outcome(result.start, result.doneFlag, result.openFailure);
    outcome.readAgain = std::move(result.readAgain);
    return outcome;
}

TransferOutcome RunSendTransfer(SendRequest request, StatusDisplay &display, std::vector<std::string> &statusLog) {
    TransferWatch watch(display, statusLog);
    request.observer = watch.observer();
    request.whileRunning = watch.poll();
    request.pollInterval = std::chrono::milliseconds(100);
    SendResult result = Send(request);
    return watch.outcome(result.start, result.doneFlag, result.openFailure);
}

} // namespace bandix::cli
