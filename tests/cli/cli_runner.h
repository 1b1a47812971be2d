// Runs the real bandix-cli binary as a subprocess, and builds the files and
// recordings that the command-line tests feed it.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bandix::cli::test {

struct CliRun {
    int exitCode = -1;      // -1: the process did not end normally
    std::string out, err;   // stdout and stderr
    // stdout parsed as JSON (a null value when it is none).
    nlohmann::json json() const;
};

// Runs bandix-cli with the arguments in the folder `cwd`; stdin is empty,
// stdout and stderr are files (so no terminal: one status line per change).
// With `terminal`, stderr is a pseudo-terminal instead.
CliRun RunCli(const std::vector<std::string> &args, const std::filesystem::path &cwd,
              bool terminal = false);

// Every path below `root`, relative to it (to see that nothing was written
// outside the output folder).
std::vector<std::string> FilesBelow(const std::filesystem::path &root);

// A KC machine program: KCHeader (name and type in KC characters, padded
// with blanks; 3 arguments when `start` is given) followed by the program.
std::vector<std::uint8_t> MakeKcc(const std::string &name, const std::string &type, std::uint16_t load,
                                  const std::vector<std::uint8_t> &program, int start = -1);
// A BasicFile: the length word and the text.
std::vector<std::uint8_t> MakeSss(const std::vector<std::uint8_t> &text);
// Bytes that change from one position to the next (a recognisable program).
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 1);

} // namespace bandix::cli::test
