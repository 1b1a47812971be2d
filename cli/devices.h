// Sound devices from the command line: the device ids of --in-device and
// --out-device and the command `devices`.
#pragma once
#include <optional>

#include "cli/cli_common.h"

namespace bandix::cli {

// Installs the sound device endpoint when this build has one
// (cli/device_endpoint.cpp); without one, device use ends with a message.
// Called only when a command asks for a device, so that work with wave files
// never starts the sound system. Installing twice does nothing more.
void InstallDeviceEndpoint();

// Checks that a device with this id can be asked for: an endpoint is linked
// and the id is -1 (the default device) or one of its devices.
std::optional<CliError> CheckInputDevice(int id);
std::optional<CliError> CheckOutputDevice(int id);

// The command `devices`: the input and output lists as the dialog shows them.
int RunDevices(bool json);

} // namespace bandix::cli
