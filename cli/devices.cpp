/*
 * Checks device ids and lists the sound devices through the installed endpoint. Both paths call
 * InstallDeviceEndpoint before InstalledWaveDevice, and the order matters: only after the
 * installation does a null device mean that there is no endpoint. The lists are built as JSON and
 * serve the JSON report as well as the plain text, so both show the same ids and names.
 */
#include "cli/devices.h"

#include <iostream>

#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_device.h"

namespace bandix::cli {
namespace {

CliError NoEndpoint() {
    return {ExitNoInput, "Keine Soundgeräte verfügbar: dieses bandix-cli wurde ohne Geräteanbindung "
                         "gebaut. Bitte eine Wave-Datei verwenden (-i/-o)."};
}

// Returns nullopt when the id may be used. The missing endpoint is tested first, so without one
// even the default device is refused. The default then passes without a look at the list, while
// another id must match an entry of the list for its direction. Both refusals carry exit code 3.
std::optional<CliError> CheckDevice(int id, bool input) {
    InstallDeviceEndpoint();
    WaveDevice *device = InstalledWaveDevice();
    if (!device)
        return NoEndpoint();
    if (id == WaveMapperId)
        return std::nullopt;
    for (const auto &entry : input ? device->inputDevices() : device->outputDevices())
        if (entry.id == id)
            return std::nullopt;
    return CliError{ExitNoInput, "Kein " + std::string(input ? "Eingabegerät" : "Ausgabegerät") +
                                     " mit der Nummer " + std::to_string(id) +
                                     " (siehe „bandix-cli devices“)."};
}

// The list as the dialog shows it: the wave file first, then the devices.
nlohmann::json DeviceList(const std::vector<WaveDeviceEntry> &devices) {
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", WaveFileId}, {"name", FormatMessage(112, "BANDIX.WAV")}});
    for (const auto &d : devices)
        list.push_back({{"id", d.id}, {"name", d.name}});
    return list;
}

void PrintList(const char *title, const nlohmann::json &list) {
    std::cout << title << ":\n";
    for (const auto &entry : list)
        std::cout << "  " << entry["id"].get<int>() << "\t" << entry["name"].get<std::string>() << "\n";
}

} // namespace

std::optional<CliError> CheckInputDevice(int id) { return CheckDevice(id, true); }
std::optional<CliError> CheckOutputDevice(int id) { return CheckDevice(id, false); }

int RunDevices(bool json) {
    InstallDeviceEndpoint();
    WaveDevice *device = InstalledWaveDevice();
    if (!device) {
        CliError error = NoEndpoint();
        if (json)
            PrintJson({{"result", "failure"}, {"message", error.message}, {"input", nullptr}, {"output", nullptr}});
        // Printed with --json too: the JSON document goes to stdout and this text to stderr, so
        // they do not mix.
        PrintError(error.message);
        return error.exitCode;
    }
    nlohmann::json in = DeviceList(device->inputDevices());
    nlohmann::json out = DeviceList(device->outputDevices());
    if (json) {
        PrintJson({{"result", "success"}, {"message", nullptr}, {"input", in}, {"output", out}});
    } else {
        PrintList("Eingabe", in);
        PrintList("Ausgabe", out);
    }
    return ExitSuccess;
}

} // namespace bandix::cli
