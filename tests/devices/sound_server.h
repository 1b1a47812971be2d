// The private sound server of the device tests (tests/sound-server/start):
// a PulseAudio server whose default output "tape" is recorded again from its
// default input "tape.monitor".
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace bandix::test {

class SoundServer {
public:
    static SoundServer &Get();

    // Starts the server unless it runs, and points this process and its
    // children at it (PULSE_SERVER). Empty when it answers, else why not.
    std::string ensure();
    // Sends the server a signal (SIGKILL: gone; SIGSTOP/SIGCONT: frozen).
    bool signal(int sig);
    // Stops the server if this process started it.
    void stopIfStarted();

private:
    std::string folder() const;
    bool started_ = false;
};

} // namespace bandix::test

// Skips the test with the reason when the server cannot run here; under CI
// (CI=true) a server that does not start fails the test instead.
#define BANDIX_REQUIRE_SOUND_SERVER()                                                       \
    do {                                                                                    \
        std::string why_ = ::bandix::test::SoundServer::Get().ensure();                     \
        if (!why_.empty()) {                                                                \
            const char *ci_ = std::getenv("CI");                                            \
            if (ci_ && std::string(ci_) == "true")                                          \
                FAIL() << "sound server did not start under CI: " << why_;                  \
            GTEST_SKIP() << "no sound server (" << why_ << "); device test skipped";         \
        }                                                                                   \
    } while (0)
