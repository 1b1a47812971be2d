/*
 * Forks the command-line binary, with stdout and stderr captured in a temporary folder, and reads
 * the captures back after the child has been reaped. With a terminal, stderr comes through a
 * pseudo-terminal that the parent must empty before it waits for the child. The remaining helpers
 * build repeatable input files and list folders in a fixed order, so tests can compare exact
 * results.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/kc_headers.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

std::string ReadText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

nlohmann::json CliRun::json() const {
    // With exceptions off, text that is not JSON yields a discarded value instead of a throw.
    return nlohmann::json::parse(out, nullptr, false);
}

CliRun RunCli(const std::vector<std::string> &args, const std::filesystem::path &cwd, bool terminal) {
    bandix::test::TempDir capture;
    std::string outPath = capture.file("stdout"), errPath = capture.file("stderr");
    std::vector<std::string> argvStore{BANDIX_CLI};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Pointers are taken only once argvStore is complete: a later insertion could move the strings
    // and leave them dangling.
    for (auto &a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    CliRun run;
    int master = -1, slave = -1;
    if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = terminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The captures are opened before chdir, so their paths do not depend on cwd. A failed
        // setup or exec shows up as exit code 127; _exit keeps the child from flushing stdio
        // buffers copied from the parent.
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held its own copy of the slave, the read loop would never see the terminal
    // close.
    if (slave >= 0)
        close(slave);
    if (pid < 0) {
        if (master >= 0)
            close(master);
        return run;
    }
    // Drain the terminal while the tool runs, so that it never blocks on it.
    std::string terminalText;
    if (master >= 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                terminalText.append(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;   // EIO once the tool has closed its side
        }
        close(master);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal gives -1, distinct from every real exit code.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(outPath);
    run.err = terminal ? terminalText : ReadText(errPath);
    return run;
}

std::vector<std::string> FilesBelow(const std::filesystem::path &root) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).string());
    // Directory iteration has no specified order. Folders are listed too, as in "out",
    // "out/LANG.KCC".
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> MakeKcc(const std::string &name, const std::string &type, std::uint16_t load,
                                  const std::vector<std::uint8_t> &program, int start) {
    // Zero is a valid start address, so only a negative value means none.
    return bandix::test::KCMachineFile(name, type, load, program,
                         start >= 0 ? std::optional(static_cast<std::uint16_t>(start)) : std::nullopt);
}

std::vector<std::uint8_t> MakeSss(const std::vector<std::uint8_t> &text) {
    std::vector<std::uint8_t> f(2 + text.size());
    // Low byte first: 500 bytes (0x01F4) give F4 01. Texts above 65535 bytes do not fit the word.
    f[0] = static_cast<std::uint8_t>(text.size() & 0xFF);
    f[1] = static_cast<std::uint8_t>(text.size() >> 8);
    std::copy(text.begin(), text.end(), f.begin() + 2);
    return f;
}

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto &b : v) {
        // Unsigned wraparound keeps the sequence repeatable for a seed. Bits 16 to 23 are used
        // because the low bits repeat quickly: seed 0 gives x = 0x41C67EA6, so the first byte is
        // C6.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

} // namespace bandix::cli::test
