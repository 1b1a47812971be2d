// The sound card endpoint: the engine's wave device over PortAudio.
//
// Device ids are PortAudio's device indexes (-1 its default device). A device
// that cannot take 22050 Hz, 8-bit, mono itself is opened in a format it
// takes and converted here. PortAudio is started for each transfer and each
// listing, so the lists follow the devices and sound servers present now.
#pragma once

namespace bandix {

class WaveDevice;

// The one endpoint of the process.
WaveDevice &PortAudioDevice();
// Makes it the engine's wave device.
void InstallPortAudioDevice();

// For tests: open every device at this rate and channel count (float
// samples, converted here), as for a device that cannot take the fixed
// format. A rate of 0 restores the normal choice.
void ForceDeviceFormat(double rate, int channels);

} // namespace bandix
