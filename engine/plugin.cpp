#include "engine/plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/data_store.h"
#include "engine/file_kinds.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "plugins/bandix_plugin.h"

namespace bandix {
namespace {

constexpr std::size_t NameHintLength = 255;
constexpr unsigned MostWarnings = 10;

// The library of the current transfer and its entry. Written by the owner
// only while no transfer runs; read by the task.
void *PluginModule = nullptr;
TransferRoutine PluginEntry = nullptr;

// The hint of SETNAMEHINT, written by the task, read by the owner after the
// transfer.
char NameHint[NameHintLength + 1] = {};

// Where an end of the transfer leaves the plug-in's frames. Between the
// setjmp in RunPluginEntry and the longjmp of EscapeFromEntry lie only the
// plug-in's own frames, the exports and engine operations that hold nothing
// with a destructor while they may end the transfer.
std::jmp_buf EntryEscape;
thread_local bool InPluginEntry = false;

std::atomic<unsigned> Warnings{0};

// Set while ADDDATABLOCK or SETNAMEHINT works on the received data; cleared
// with release order when it returns, or when the transfer ends inside it.
std::atomic<bool> StoringCall{false};

[[noreturn]] void EscapeFromEntry() { std::longjmp(EntryEscape, 1); }

// The transfer routine of every plug-in transfer: runs the entry with the
// escape point set. Whether the entry returns or the transfer ends inside
// it, the task entry then finds the transfer finished or finishes it.
void RunPluginEntry() {
    if (TransferMode.load() == ModeReceive)
        ReceivedFileType = FileTypeDump;   // unless the name hint tells otherwise
    if (setjmp(EntryEscape) == 0) {
        InPluginEntry = true;
        SetTransferEscape(EscapeFromEntry);
        PluginEntry();
    }
    InPluginEntry = false;
    StoringCall.store(false, std::memory_order_release);
    SetTransferEscape(nullptr);
}

void Warn(const char *format, const char *function) {
    unsigned n = Warnings.fetch_add(1);
    if (n < MostWarnings) {
        std::fprintf(stderr, "BANDIX: ");
        std::fprintf(stderr, format, function);
        std::fputc('\n', stderr);
    } else if (n == MostWarnings) {
        std::fprintf(stderr, "BANDIX: weitere Warnungen zu Plug-in-Aufrufen unterdrückt\n");
    }
}

// True when an export may act: in the transfer task, inside the plug-in's
// entry, and (when `mode` is given) in that direction.
bool MayRun(const char *function, std::uint8_t mode = ModeIdle) {
    if (!OnTransferTaskThread() || !InPluginEntry) {
        Warn("Plug-in ruft %s außerhalb seiner Übertragung auf; ignoriert", function);
        return false;
    }
    if (mode != ModeIdle && TransferMode.load() != mode) {
        Warn(mode == ModeReceive ? "Plug-in ruft %s beim Senden auf; ignoriert"
                                 : "Plug-in ruft %s beim Empfangen auf; ignoriert",
             function);
        return false;
    }
    return true;
}

// The kind of received data that a name hint tells by its extension.
void TakeFileTypeFromHint(const char *hint) {
    int type = FileTypeFromExtension(hint);
    ReceivedFileType = static_cast<std::uint8_t>(type);
    if (type == FileTypeZ1013)
        Z1013HeaderKind = 1;   // "*.Z80": a header with its marker
}

} // namespace

std::vector<std::string> ListCodingPlugins(const std::string &directory) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= 4 || name[0] == '.' || name.compare(name.size() - 4, 4, ".BDX") != 0)
            continue;
        std::error_code statusError;
        if (it->is_regular_file(statusError))
            names.push_back(std::move(name));
    }
    return names;
}

TransferRoutine LoadCodingPlugin(const std::string &entryText, const char *entryName,
                                 std::string &message) {
    message.clear();
    if (TransferTaskAlive()) {
        message = FormatMessage(TextCannotLoadPlugin, entryText) + "\nEine Übertragung läuft noch.";
        return nullptr;
    }
    ReleaseCodingPlugin();
    std::string path = CodingPluginPath(entryText, ".", InstalledPluginDirectory());
    dlerror();
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *reason = dlerror();
        message = FormatMessage(TextCannotLoadPlugin, entryText) + "\n" + (reason ? reason : "");
        return nullptr;
    }
    void *entry = dlsym(module, entryName);
    if (!entry) {
        dlclose(module);
        message = FormatMessage(TextNoPluginEntry, entryName);
        return nullptr;
    }
    PluginModule = module;
    PluginEntry = reinterpret_cast<TransferRoutine>(entry);
    Warnings.store(0);
    return RunPluginEntry;
}

void ReleaseCodingPlugin() {
    if (!PluginModule)
        return;
    if (TransferTaskAlive()) {
        std::fprintf(stderr, "BANDIX: Plug-in wird während einer Übertragung nicht freigegeben\n");
        return;
    }
    dlclose(PluginModule);
    PluginModule = nullptr;
    PluginEntry = nullptr;
    NameHint[0] = '\0';
}

bool CodingPluginLoaded() { return PluginModule != nullptr; }

bool SettlePluginCalls(std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (StoringCall.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string CodingPluginNameHint() { return PluginModule ? std::string(NameHint) : std::string(); }

} // namespace bandix

// --- the exports -------------------------------------------------------------
// None of them holds an object with a destructor while it calls an engine
// operation that may end the transfer: the end leaves by longjmp.

using bandix::MayRun;
using bandix::ModeReceive;
using bandix::ModeSend;

extern "C" {

uint16_t READSWING(void) {
    if (!MayRun("READSWING", ModeReceive))
        return 0;
    return bandix::ReadSwing();
}

void WRITESWING(int16_t n) {
    if (!MayRun("WRITESWING", ModeSend))
        return;
    bandix::WriteSwing(n < 0 ? 0 : n);
}

void ENDPROCESS(int16_t success) {
    if (!MayRun("ENDPROCESS"))
        return;
    bandix::EndTransfer(static_cast<std::uint8_t>(success & 0xFF));
}

int16_t SETSTATUS(uintptr_t text) {
    if (!MayRun("SETSTATUS"))
        return 0;
    if (bandix::TransferMode.load() == ModeReceive)
        return bandix::ShowStatus(text);
    return bandix::AttachSendStatus(text);
}

int32_t GETSIZEDATA(void) {
    if (!MayRun("GETSIZEDATA"))
        return 0;
    return bandix::DataRemaining();
}

int16_t GETDATABLOCK(void *dest, int16_t count) {
    if (!MayRun("GETDATABLOCK", ModeSend) || !dest)
        return 0;
    return bandix::ReadDataBlock(dest, count);
}

void ADDDATABLOCK(const void *src, int16_t count) {
    if (!MayRun("ADDDATABLOCK", ModeReceive) || !src)
        return;
    bandix::StoringCall.store(true);
    bandix::AppendDataBlock(src, count);
    bandix::StoringCall.store(false, std::memory_order_release);
}

void GETNAME(char *dest, int16_t max) {
    if (!MayRun("GETNAME") || !dest || max < 1)
        return;
    const char *path = bandix::FileNameBuffer;
    std::size_t length = strnlen(path, sizeof bandix::FileNameBuffer - 1);
    std::size_t from = bandix::SplitFileName(std::string_view(path, length)).nameOffset;
    std::size_t n = std::min<std::size_t>(length - from, static_cast<std::size_t>(max - 1));
    std::memcpy(dest, path + from, n);
    dest[n] = '\0';
}

void SETNAMEHINT(const char *name) {
    if (!MayRun("SETNAMEHINT") || !name)
        return;
    bandix::StoringCall.store(true);
    std::size_t n = strnlen(name, bandix::NameHintLength);
    std::memcpy(bandix::FileNameBuffer, name, n);
    bandix::FileNameBuffer[n] = '\0';
    std::memcpy(bandix::NameHint, name, n);
    bandix::NameHint[n] = '\0';
    if (bandix::TransferMode.load() == ModeReceive)
        bandix::TakeFileTypeFromHint(bandix::NameHint);
    bandix::StoringCall.store(false, std::memory_order_release);
}

} // extern "C"
