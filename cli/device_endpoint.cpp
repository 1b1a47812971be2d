// The sound device endpoint of bandix-cli: the PortAudio endpoint when this
// build has it (BANDIX_DEVICES), else none.
#include "cli/devices.h"

#ifdef BANDIX_WITH_DEVICES
#include "devices/portaudio_device.h"
#endif

namespace bandix::cli {

void InstallDeviceEndpoint() {
#ifdef BANDIX_WITH_DEVICES
    InstallPortAudioDevice();
#endif
}

} // namespace bandix::cli
