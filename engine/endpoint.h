// The endpoints of the transfer task: where a receive takes its samples from
// and where a send puts them. The task talks to one receive or send endpoint
// through these interfaces, whatever it is: a sample source (the wave file,
// samples in memory, a recording front end) or a sound device. The endpoints
// run in the transfer task; one that is told to stop (the quit request) or
// whose device fails ends the transfer itself with EndTransfer.
#pragma once
#include <cstdint>

namespace bandix {

struct WaveBuffer;

class ReceiveEndpoint {
public:
    virtual ~ReceiveEndpoint() = default;
    // 0 or the wave error code (nothing is held on error).
    virtual int open() = 0;
    // After a successful open: takes its buffers and starts recording.
    virtual void start() = 0;
    // The next buffer of samples (dwBytesRecorded of them are valid), or
    // nullptr when the recording has ended.
    virtual WaveBuffer *next() = 0;
    virtual void close() = 0;
    // The sample offset where reading begins, and the number of samples in
    // all (0 from a device).
    virtual std::uint64_t begin() const { return 0; }
    virtual std::uint64_t size() const { return 0; }
    // The samples come out of the front end's filters (see SampleSource).
    virtual bool throughFrontEnd() const { return false; }
    // Reading a stretch again with another setting (SampleSource::settings
    // and readAgain); a device plays nothing twice.
    virtual int settings() const { return 1; }
    virtual bool readAgain(std::uint64_t from, std::uint64_t until, int setting) {
        (void)from, (void)until, (void)setting;
        return false;
    }
};

class SendEndpoint {
public:
    virtual ~SendEndpoint() = default;
    virtual int open() = 0;
    // After a successful open: takes its buffers; the first one to fill.
    virtual WaveBuffer *start() = 0;
    // Takes the buffer with dwBufferLength samples filled in; the next one
    // to fill, or nullptr when the write failed or the send is to stop.
    virtual WaveBuffer *hand(WaveBuffer *filled) = 0;
    // After the last buffer was handed over (success) or on failure: waits
    // until everything has been played or written, and closes. The outcome.
    virtual bool finish(bool success) = 0;
};

} // namespace bandix
