// The seam to real sound devices. The core library knows no sound library:
// a device endpoint implements this interface and installs itself with
// InstallWaveDevice. Without one, opening a device fails with ErrNoDevice.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bandix {

struct WaveBuffer;
class TaskQueue;

struct WaveDeviceEntry {
    std::int16_t id;      // -1 the default device, 0.. a device
    std::string name;     // UTF-8, at most 31 characters
};

class WaveDevice {
public:
    virtual ~WaveDevice() = default;

    // All of these run in the transfer task. `queue` receives the device's
    // notifications: InputData / OutputDone with the buffer, DeviceFailed.
    // Open returns 0 or an error code for the dialog's wave error message.
    virtual int openInput(std::int16_t id, TaskQueue &queue) = 0;
    virtual void addInputBuffer(WaveBuffer *buffer) = 0;
    virtual void startInput() = 0;
    // Stops recording; no notification arrives after it returns.
    virtual void resetInput() = 0;
    virtual void closeInput() = 0;

    virtual int openOutput(std::int16_t id, TaskQueue &queue) = 0;
    virtual void writeOutput(WaveBuffer *buffer) = 0;
    // Blocks until everything written has been played, or until the queue
    // holds a message (the quit request, a failure). True when drained.
    virtual bool drainOutput() = 0;
    // Stops playing at once and drops what is queued.
    virtual void resetOutput() = 0;
    virtual void closeOutput() = 0;

    // Text for an error code other than 4 and 35 (UTF-8).
    virtual std::string errorText(int code) = 0;

    virtual std::vector<WaveDeviceEntry> inputDevices() = 0;
    virtual std::vector<WaveDeviceEntry> outputDevices() = 0;
};

void InstallWaveDevice(WaveDevice *device);
WaveDevice *InstalledWaveDevice();

} // namespace bandix
