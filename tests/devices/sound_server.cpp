/*
 * Starts and stops a PulseAudio server through shell scripts and passes its address to the test
 * process in PULSE_SERVER. ensure() runs the start script, picks the address out of its output and
 * notes in started_ whether stopping it falls to this process. stopIfStarted() acts on that note;
 * a test environment registered during static initialization calls it after the tests.
 */
#include "sound_server.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bandix::test {

SoundServer &SoundServer::Get() {
    static SoundServer server;
    return server;
}

// The folder of a server that the environment started (tools/test), else
// this build's own.
std::string SoundServer::folder() const {
    if (const char *dir = std::getenv("BANDIX_SOUND_SERVER_DIR"); dir && *dir)
        return dir;
    return BANDIX_TEST_SOUND_SERVER_DIR;
}

std::string SoundServer::ensure() {
    bool ours = !std::getenv("BANDIX_SOUND_SERVER_DIR");
    std::string command = std::string(BANDIX_SOURCE_DIR) + "/tests/sound-server/start '" + folder() + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot run tests/sound-server/start";
    std::string output;
    char chunk[512];
    // Draining the pipe before pclose() keeps the script from blocking or dying on output that
    // nobody reads.
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    int status = pclose(pipe);
    std::istringstream lines(output);
    std::string line, server, why;
    while (std::getline(lines, line)) {
        const std::string prefix = "export PULSE_SERVER=";
        if (line.rfind(prefix, 0) == 0)
            server = line.substr(prefix.size());
        else if (!line.empty())
            why += (why.empty() ? "" : "; ") + line;
    }
    // Status 0 alone is not enough: without the export line there is no address to set.
    if (status != 0 || server.empty())
        return why.empty() ? "tests/sound-server/start failed" : why;
    const char *current = std::getenv("PULSE_SERVER");
    if (!current || server != current)
        setenv("PULSE_SERVER", server.c_str(), 1);
    // Once true, it stays true over later calls until stopIfStarted() clears it.
    started_ = started_ || ours;
    return {};
}

bool SoundServer::signal(int sig) {
    std::ifstream pidFile(folder() + "/bandix-sound-server.pid");
    long pid = 0;
    // kill() takes 0 and negative numbers as process groups, so such a value must not reach it.
    if (!(pidFile >> pid) || pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), sig) == 0;
}

void SoundServer::stopIfStarted() {
    if (!started_)
        return;
    std::string command = std::string(BANDIX_SOURCE_DIR) + "/tests/sound-server/stop '" + folder() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "tests/sound-server/stop failed\n");
    started_ = false;
}

namespace {

// Stops a server that this test program started, when it ends.
class StopServerAtEnd : public ::testing::Environment {
public:
    void TearDown() override { SoundServer::Get().stopIfStarted(); }
};

// GoogleTest takes ownership of the environment and deletes it.
const auto *const Registered = ::testing::AddGlobalTestEnvironment(new StopServerAtEnd);

} // namespace

} // namespace bandix::test
