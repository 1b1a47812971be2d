// What the fuzz targets share: the check that ends an input as a crash, a
// private folder removed at exit, a file dialog that answers nothing, and a
// receive that must end within its time budget.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/transfer.h"
#include "files/file_ui.h"

namespace bandix::fuzz {

inline void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

// A new folder under /tmp named after `name`, made once and removed when the
// fuzzer exits.
inline const std::string &WorkDir(const char *name) {
    static const std::string *dir = [name] {
        std::string pattern = std::string("/tmp/bandix-fuzz-") + name + "-XXXXXX";
        char *made = mkdtemp(pattern.data());
        Require(made != nullptr);
        auto *path = new std::string(made);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return path;
    }();
    return *dir;
}

struct SilentUi : FileUi {
    std::optional<std::string> chooseSaveFile(const std::string &, int) override { return std::nullopt; }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int, const std::string &) override {}
};

// Runs the receive; cancels it once `budget` (counted from `begin`) is
// spent (and says so in `cancelled`) and takes it as a hang when it runs on
// to twice that. Checks what every receive must keep: it started, and the
// store holds what it says.
inline ReceiveResult ReceiveWithin(ReceiveRequest request, std::chrono::steady_clock::time_point begin,
                                   std::chrono::steady_clock::duration budget, bool *cancelledOut = nullptr) {
    bool cancelled = false;
    request.whileRunning = [&] {
        const auto spent = std::chrono::steady_clock::now() - begin;
        if (!cancelled && spent > budget) {
            CancelTransfer();
            cancelled = true;
        }
        Require(spent < 2 * budget);
    };
    ReceiveResult got = Receive(request);
    if (cancelledOut)
        *cancelledOut = cancelled;
    Require(got.started());
    Require(got.bytes >= 0 && static_cast<std::size_t>(got.bytes) <= DataStoreCapacity());
    return got;
}

} // namespace bandix::fuzz
