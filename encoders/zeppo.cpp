#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Swing lengths in samples at 22050 Hz as the Turbo Zeppo encoder writes the
// fast part behind the loader.
struct ZeppoWriteTiming {
    std::int16_t LeaderWave;     // full wave, 735 Hz
    std::int16_t LeaderCount;
    std::int16_t SyncSwing;
    std::int16_t OneBitSwing;
    std::int16_t ZeroBitSwing;   // the stepped edge alone
    std::int16_t EndSwing;       // after the last bit: longer than any bit, so a reader sees the end
};
constexpr ZeppoWriteTiming ZeppoWrite = {30, 512, 9, 9, 4, 30};

constexpr std::int32_t LoaderSize = 256;   // sent in the KC85 standard coding

// Lets the KC85 encoder see the loader alone; gives back the real size
// afterwards, also when the transfer ends inside the loader.
class LoaderOnly {
public:
    LoaderOnly() : size_(DataSize) { DataSize = LoaderSize; }
    ~LoaderOnly() { DataSize = size_; }
    LoaderOnly(const LoaderOnly &) = delete;
    LoaderOnly &operator=(const LoaderOnly &) = delete;

private:
    std::int32_t size_;
};

} // namespace

void SendZeppo() {
    {
        LoaderOnly loader;
        SendKC85();
    }
    AttachSendStatus(static_cast<TextOrNumber>(TextZeppo));
    for (std::int16_t i = 0; i < ZeppoWrite.LeaderCount; ++i)
        WriteFullWave(ZeppoWrite.LeaderWave);
    WriteSwing(ZeppoWrite.SyncSwing);
    std::uint8_t chunk[256];
    while (std::int16_t n = ReadDataBlock(chunk, sizeof chunk)) {
        for (std::int16_t i = 0; i < n; ++i)
            for (int bit = 7; bit >= 0; --bit)
                WriteSwing(((chunk[i] >> bit) & 1) ? ZeppoWrite.OneBitSwing : ZeppoWrite.ZeroBitSwing);
    }
    WriteSwing(ZeppoWrite.EndSwing);
}

} // namespace bandix
