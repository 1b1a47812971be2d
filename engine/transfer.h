// The transfer task: one thread per transfer that opens the wave file or a
// sound device, runs a coding routine and reports how the transfer ended.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/state.h"
#include "engine/texts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bandix {

// A coding routine: a decoder or an encoder. It either returns (the transfer
// ends as a success) or ends the transfer itself with EndTransfer.
using TransferRoutine = void (*)();

// How the task speaks to its owner. Called from the transfer task; an
// implementation must not block (the dialog queues the calls to its thread).
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // The transfer has ended; the task is gone once this returns. Last call.
    virtual void transferDone(int flag) = 0;
    // StatusText has changed.
    virtual void showStatus() = 0;
    // The endpoint could not be opened; no transferDone follows. Last call.
    virtual void openFailed(int code) = 0;
    // LevelPeak has changed (once per receive buffer).
    virtual void levelChanged() {}
};

// Starts a transfer in TransferMode (set by the caller: ModeReceive or
// ModeSend) with the routine. False when a transfer is still running or the
// thread cannot be created. The owner has prepared the data store.
bool StartTransfer(TransferRoutine routine, TransferObserver *observer);
// Posts the quit request; false when no task is alive.
bool CancelTransfer();
bool TransferTaskAlive();
// Waits until the task has ended (its last message has been delivered).
void WaitForTransferEnd();

// Ends the transfer; never returns to the coding routine.
[[noreturn]] void EndTransfer(std::uint8_t success);

// Status line text (code page 1252, at most 31 characters).
std::int16_t LoadStatusText(char dest[32], TextOrNumber text);
std::int16_t ShowStatus(TextOrNumber text);
inline std::int16_t ShowStatus(const char *text) { return ShowStatus(TextRef(text)); }
std::int16_t AttachSendStatus(TextOrNumber text);
inline std::int16_t AttachSendStatus(const char *text) { return AttachSendStatus(TextRef(text)); }
std::string StatusTextCp1252();
std::string StatusTextUtf8();
// Sets the status line from the owner's side while no task runs (e.g. "Abgebrochen!").
void SetStatusText(TextOrNumber text);

// Swing measurement (receive): the length of the next half-wave in samples.
// A sample on the centre line (128) continues the swing in progress; a swing
// longer than 65535 samples is reported as 65535, and so is a full wave. When
// the recording runs out, the swing in progress is delivered (if it has a
// sample), then two swings of 65535 (the signal has stopped), and the request
// after those ends the transfer.
inline std::uint16_t ReadSwing();
inline std::uint16_t ReadFullWave();
// Swing synthesis (send): a half-wave of n samples of the opposite polarity,
// with the stepped edge when n >= 4; n = 0 only turns the polarity.
inline void WriteSwing(std::int16_t n);
inline void WriteFullWave(std::int16_t n);

// How every signal a send writes ends, whatever its coding (built in or a
// plug-in): once the send routine has succeeded, the task writes a closing
// wave, two swings each as long as the last swing written (at least 4
// samples, so that each has its edge), then SignalTailSamples at the centre
// line. Behind the last swing of the coding the signal thus crosses the
// centre line in both directions, so that a reader that counts the edges of
// one direction finds the end of the last wave in either polarity of the
// playback, however it takes the quiet line; played inverted, that last wave
// measures as long as upright. A send that wrote no swing gets no end.
inline constexpr std::int16_t ClosingSwingLeast = 4;
inline constexpr std::uint32_t SignalTailSamples = 441;   // 20 ms at 22050 Hz

// Receive progress, safe to read from the owner while the task runs: the
// sample offset in the wave file's data up to which the swings have been
// measured, and the number of samples the data hold (0 from a device).
// After the task's last message, ReceivePosition is where reading stopped.
std::uint64_t ReceivePosition();
std::uint64_t ReceiveInputSize();
// True while a receive reads samples out of the front end's filters (a
// converted recording): the band limit draws a half-wave after a long one
// out and shortens one after a short one, and a decoder whose bit lengths
// lie close may move its limit with the bit before (transfer task only).
bool ReceiveThroughFrontEnd();

// Reading a stretch of the input again: a recording that a front end
// converts can be read once more from a point with another setting, as if
// the tape had been played again from there. For the transfer task only,
// between two swings.
struct ReceiveMark {
    std::uint64_t position = 0;   // ReceivePosition
    bool negative = false;        // the class of the swing that begins there
    std::uint16_t leader = 0;     // HandedOverLeader there
};
ReceiveMark MarkReceive();
// The settings the input can read a stretch with, its own included (1: only
// its own, as from a device, the wave file in the fixed format or samples in
// memory).
int ReceiveSettings();
// The swings from the mark on come again, read with setting k (0: the
// input's own) up to a little behind where the reading stands now, and from
// there on as they came before. False when the input cannot read the stretch
// again; nothing changes then.
bool ReadAgain(const ReceiveMark &from, int setting);
// The reading again has reached its end (the block it was for has been
// decided): the input ending from here on ends the transfer as it would have.
void EndReadingAgain();
// True when the input ended inside a stretch read again with another setting
// since the last ReadAgain: the swings then came again from the mark with the
// input's own setting, as they came the first time.
bool ReadingAgainGivenUp();

// What was read again in a receive, as the decoders note it: a block (or a
// BASICODE text) decided after more than one reading of its stretch.
struct ReadAgainNote {
    std::uint16_t block = 0;     // its number or address (0: a text)
    std::uint8_t readings = 0;   // of its stretch, the first one included
    std::uint8_t setting = 0;    // the input's setting of the reading taken (0: its own)
    bool right = false;          // its check was right in that reading
};
// In the transfer task.
void NoteReadAgain(const ReadAgainNote &note);
// After the task's last message: the notes of the receive, in order.
std::vector<ReadAgainNote> ReadAgainNotes();

// After the task's last message of a send to the wave file: the samples
// written, and whether the send stopped because a wave file cannot hold more.
std::uint64_t WaveFileSamplesWritten();
bool WaveFileOverflowed();

// True inside the transfer task while a transfer runs.
bool OnTransferTaskThread();

// For an escape that does not throw: a plug-in routine written in C runs with
// an escape point; EndTransfer jumps there instead of unwinding by exception.
// The plug-in glue sets and clears it around the plug-in's entry.
using EscapeHook = void (*)();
void SetTransferEscape(EscapeHook hook);
// Does EndTransfer's work without leaving: closes the endpoint and records
// the result for the task entry. Used by an escape hook before it jumps.
void FinishTransfer(std::uint8_t success);

// --- the inline part of swing measurement -------------------------------------
// Most swings are a few samples long and end inside a window of 64 samples
// of the buffer at hand, whose swing ends are kept as bit masks: ReadSwing
// measures those here, without a call and without scanning the samples.
// A swing that the window does not show the end of, and the end of the
// recording, take the full path in transfer.cpp, which also moves the
// window. Everything here belongs to the transfer task.
namespace swing_detail {

struct alignas(64) ReceiveCursor {
    const std::uint8_t *samples = nullptr;  // the buffer being read
    std::uint32_t index = 0;                // its next sample
    std::uint32_t count = 0;                // its valid samples
    // The window: bit k of windowEnds[0] is set where samples[windowBase + k]
    // ends a non-negative swing, of windowEnds[1] where it ends a negative
    // one. Both are zero whenever the buffer changes.
    std::uint32_t windowBase = 0;
    bool negative = false;                  // the class of the swing in progress
    std::uint64_t start = 0;                // sample offset of samples[0] in the input
    std::uint64_t windowEnds[2] = {0, 0};
};
extern ReceiveCursor Cursor;
extern std::atomic<std::uint64_t> Position;  // ReceivePosition

std::uint16_t ReadSwingFull();

// Bit 7 of each byte of eight raw samples is set where a sample ends a swing
// of the class: a non-negative swing ends below 128 (bit 7 clear), a negative
// one above 128 (bit 7 set and another bit). The sum of the low bits never
// carries into the next byte.
inline std::uint64_t SwingEndBits(std::uint64_t eight, bool negative) {
    constexpr std::uint64_t high = 0x8080808080808080u;
    constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t isNegative = 0u - static_cast<std::uint64_t>(negative);
    const std::uint64_t above = eight & ((eight & low) + low);
    return ((above & isNegative) | (~eight & ~isNegative)) & high;
}

// The end bits of eight samples gathered into one byte: bit k for sample k
// (of a little-endian load).
inline unsigned GatherEndBits(std::uint64_t bits) {
    return static_cast<unsigned>(((bits >> 7) * 0x0102040810204080u) >> 56);
}

// The first of 16 samples at p that ends a swing of the class, or 16, in
// portable code. No branch depends on the samples: the length of a swing is
// not predictable.
inline unsigned FindSwingEndIn16Portable(const std::uint8_t *p, bool negative) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t first, second;
        std::memcpy(&first, p, 8);
        std::memcpy(&second, p + 8, 8);
        const unsigned ends = GatherEndBits(SwingEndBits(first, negative)) |
                              GatherEndBits(SwingEndBits(second, negative)) << 8 | 1u << 16;
        return static_cast<unsigned>(std::countr_zero(ends));
    } else {
        for (unsigned k = 0; k < 16; ++k)
            if (negative ? p[k] > 128 : p[k] < 128)
                return k;
        return 16;
    }
}

// The same with SSE2 where the processor has it.
inline unsigned FindSwingEndIn16(const std::uint8_t *p, bool negative) {
#if defined(__SSE2__)
    const __m128i level =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi8(static_cast<char>(0x80)));
    const int above = _mm_movemask_epi8(_mm_cmpgt_epi8(level, _mm_setzero_si128()));
    const int below = _mm_movemask_epi8(level);
    const unsigned ends = static_cast<unsigned>(negative ? above : below) | 1u << 16;
    return static_cast<unsigned>(std::countr_zero(ends));
#else
    return FindSwingEndIn16Portable(p, negative);
#endif
}

// The send side: WriteSwing writes a swing of 4..16 samples here when the
// buffer has room for 16 samples behind it and the volume has not changed.
struct SendCursor {
    std::uint8_t *samples = nullptr;        // the buffer being filled
    std::uint32_t index = 0;                // its next sample
    std::uint32_t quickEnd = 0;             // below it, 16 samples fit (0: take the full path)
    std::int8_t level = 0;                  // the level of the swing in progress, kept by
                                            // the task so that a volume change never turns its sign
    std::uint32_t volumeChangesSeen = 0;
    std::int16_t lastSwing = 0;             // the length of the last swing written (0: none yet;
                                            // negative: the polarity has turned once since)
};
extern SendCursor Sending;

void WriteSwingFull(std::int16_t n);

// The raw samples of the stepped edge of a swing at level `full`: the
// centre line, then 1/2, 3/4 and 7/8 of the level, by arithmetic shifts
// (rounding towards minus infinity); byte k of the result is sample k.
inline std::uint32_t SteppedEdge(std::int8_t full) {
    const int b = full;
    const int e1 = b >> 1;
    const int e2 = e1 + (b >> 2);
    const int e3 = e2 + (b >> 3);
    return 128u | static_cast<std::uint32_t>((e1 + 128) & 0xFF) << 8 |
           static_cast<std::uint32_t>((e2 + 128) & 0xFF) << 16 | static_cast<std::uint32_t>((e3 + 128) & 0xFF) << 24;
}

// Writes a swing of 4 + run samples at `out`: the edge, then the level.
// Sixteen samples are stored at once, so up to 15 samples behind the swing
// are written too; the next swing writes over them, and only the samples
// before the buffer's index are ever handed over.
inline void FillSwing(std::uint8_t *out, std::uint32_t edge, std::uint8_t full, std::uint32_t run) {
#if defined(__SSE2__)
    const __m128i level = _mm_set1_epi8(static_cast<char>(full));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(edge)), _mm_slli_si128(level, 4)));
    for (std::uint32_t k = 16; k < 4 + run; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), level);
#else
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t>(edge >> (8 * k));
    std::memset(out + 4, full, run);
#endif
}

} // namespace swing_detail

inline std::uint16_t ReadSwing() {
    swing_detail::ReceiveCursor &c = swing_detail::Cursor;
    const std::uint32_t offset = c.index - c.windowBase;
    if (offset < 64) {
        const std::uint64_t ends = c.windowEnds[c.negative] >> offset;
        if (ends != 0) {
            // The first sample of the other polarity is consumed.
            const auto at = static_cast<std::uint32_t>(std::countr_zero(ends));
            const std::uint32_t next = c.index + at + 1;
            SignalLevel.store(static_cast<std::int8_t>(c.samples[next - 1] - 128), std::memory_order_relaxed);
            c.index = next;
            c.negative = !c.negative;
            swing_detail::Position.store(c.start + next, std::memory_order_relaxed);
            return static_cast<std::uint16_t>(at + 1);
        }
    }
    return swing_detail::ReadSwingFull();
}

inline std::uint16_t ReadFullWave() {
    // Two swings that both end in the window are measured together: the
    // class of the swing in progress is the same again after them.
    swing_detail::ReceiveCursor &c = swing_detail::Cursor;
    const std::uint32_t offset = c.index - c.windowBase;
    if (offset < 64) {
        const std::uint64_t first = c.windowEnds[c.negative] >> offset;
        const std::uint64_t second = c.windowEnds[!c.negative] >> offset;
        // first ^ -first has the bits above the first end (none when there is none).
        if (const std::uint64_t ends = second & (first ^ (0 - first)); ends != 0) {
            const auto length = static_cast<std::uint32_t>(std::countr_zero(ends)) + 1;
            const std::uint32_t next = c.index + length;
            SignalLevel.store(static_cast<std::int8_t>(c.samples[next - 1] - 128), std::memory_order_relaxed);
            c.index = next;
            swing_detail::Position.store(c.start + next, std::memory_order_relaxed);
            return static_cast<std::uint16_t>(length);
        }
    }
    const std::uint32_t a = ReadSwing();
    const std::uint32_t b = ReadSwing();
    return static_cast<std::uint16_t>(a + b < 65535 ? a + b : 65535);
}

inline void WriteSwing(std::int16_t n) {
    swing_detail::SendCursor &c = swing_detail::Sending;
    if (n >= 4 && n <= 16 && c.index < c.quickEnd &&
        VolumeChanges.load(std::memory_order_relaxed) == c.volumeChangesSeen) {
        const auto full = static_cast<std::int8_t>(-c.level);
        c.level = full;
        SignalLevel.store(full, std::memory_order_relaxed);
        swing_detail::FillSwing(c.samples + c.index, swing_detail::SteppedEdge(full),
                                static_cast<std::uint8_t>(full + 128), static_cast<std::uint32_t>(n - 4));
        c.index += static_cast<std::uint32_t>(n);
        c.lastSwing = n;
        return;
    }
    swing_detail::WriteSwingFull(n);
}

inline void WriteFullWave(std::int16_t n) {
    const auto first = static_cast<std::int16_t>(n >> 1);
    WriteSwing(first);
    WriteSwing(static_cast<std::int16_t>(n - first));
}

} // namespace bandix
