/*
 * Turns the samples of a recording into a list of files and blocks by running real receives over
 * them in memory. AnalyzeTape scans the signal, settles the coding, measures leader speed and
 * polarity, and hands the samples, speed-corrected or not, to DecodeFiles. That starts one receive
 * after another, each where the one before stopped, and matches the logged blocks with the leaders
 * of the scan. Input and results of a receive pass through globals of the engine such as
 * WaveInputStart, DataPos and ReceivedFileType, so two analyses must not run at once.
 */
#include "analysis/tape_analysis.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "analysis/block_log.h"
#include "analysis/speed_correct.h"
#include "decoders/decoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "engine/transfer.h"
#include "files/kc_files.h"
#include "files/save_received.h"

namespace bandix::cli {
namespace {

constexpr std::size_t StoreBytes = 32768;

// Waits for the end of one transfer; the status lines are not wanted here.
class EndWaiter : public TransferObserver {
public:
    void transferDone(int flag) override { end(flag); }
    // A failed open counts as an end with flag 0, so that wait() returns in this case too.
    void openFailed(int) override { end(0); }
    void showStatus() override {}
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // flag_ keeps its value, so an end reported before the wait begins is not lost.
        ended_.wait(lock, [this] { return flag_.has_value(); });
        return *flag_;
    }

private:
    void end(int flag) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag_ = flag;
        }
        ended_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> flag_;
};

// One receive over the samples from `start`; false when it could not run.
bool ReceiveOnce(TransferRoutine routine, std::uint64_t start, int &flag) {
    if (!CreateDataStore(StoreBytes))
        return false;
    DataPos = 0;
    ReceivedFileType = FileTypeDump;
    WaveInputStart = start;
    TransferMode = ModeReceive;
    EndWaiter waiter;
    if (!StartTransfer(routine, &waiter)) {
        TransferMode = ModeIdle;
        ReleaseDataStore();
        return false;
    }
    flag = waiter.wait();
    // The transfer was given a pointer to waiter, which lives on this stack, so its end is awaited
    // before the function returns.
    WaitForTransferEnd();
    TransferMode = ModeIdle;
    // On success the data store stays allocated: the caller reads the received bytes from it and
    // then releases it.
    return true;
}

// Where each block's leader begins and ends: the first leader of the coding
// between the end of the block before and the block's own end.
void LocateBlocks(const TapeScan &scan, const CodingShape &shape, std::uint64_t from,
                  std::vector<AnalyzedBlock> &blocks) {
    const std::uint32_t minWaves = std::max(shape.blockLeaderWaves, SteadyWavesAtLeast);
    for (auto &block : blocks) {
        // Without a matching leader both positions stay at the end of the block before.
        block.leaderStart = block.start = from;
        // The steady runs stand in tape order without overlapping, so their ends ascend and can be
        // searched by halves. A run that ends exactly at `from` is passed over, as it lies wholly
        // before this block.
        auto run = std::lower_bound(scan.steady.begin(), scan.steady.end(), from,
                                    [](const LeaderRun &r, std::uint64_t at) { return r.end <= at; });
        for (; run != scan.steady.end() && run->end <= block.end; ++run)
            if (run->waves() >= minWaves && IsLeaderOf(shape, *run)) {
                // A run may have begun before the end of the previous block; the leader then
                // counts from that end.
                block.leaderStart = std::max(run->start, from);
                block.start = run->end;
                break;
            }
        from = block.end;
    }
}

// The first leader of the coding behind `from`, for files without blocks.
std::uint64_t FirstLeaderAfter(const TapeScan &scan, const CodingShape &shape, std::uint64_t from,
                               std::uint64_t to) {
    for (const auto &run : scan.leaders)
        if (run.start >= from && run.start < to && IsLeaderOf(shape, run))
            return run.start;
    return from;
}

// Decodes file after file; `scan` is the scan of exactly these samples.
void DecodeFiles(const std::vector<std::uint8_t> &samples, const TapeScan &scan, const CodingShape &shape,
                 TapeAnalysis &out) {
    const int codingIndex = CodingIndexOf(shape);
    TransferRoutine routine = BuiltInReceiveRoutine(codingIndex);
    if (!routine)
        return;
    CodingIndex = static_cast<std::int8_t>(codingIndex);
    Z1013WholeMode = false;
    WaveInId = WaveFileId;
    WaveInputSamples = samples.data();
    WaveInputCount = samples.size();
    // One log serves all receives of the loop; take() after each of them separates the blocks of
    // one file from those of the next.
    BlockLog log;
    std::int16_t counter = 1;
    for (std::uint64_t start = 0;;) {
        int flag = 0;
        if (!ReceiveOnce(routine, start, flag))
            break;
        const std::uint64_t stopped = ReceivePosition();
        std::vector<AnalyzedBlock> blocks;
        // The file index is the place this file will get in out.files. If the file is dropped
        // below, its blocks are dropped with it, so the indices stay right.
        for (const BlockRead &read : log.take())
            blocks.push_back({0, 0, read.Position, read.Received, read.CheckRight, read.Accepted, read.Mark,
                              static_cast<int>(out.files.size())});
        LocateBlocks(scan, shape, start, blocks);
        AnalyzedFile file;
        file.complete = flag != 0 && DataPos > 0;
        file.bytes = DataPos;
        file.fileType = ReceivedFileType;
        file.start = blocks.empty() ? FirstLeaderAfter(scan, shape, start, stopped) : blocks.front().leaderStart;
        file.end = stopped;
        for (const auto &b : blocks) {
            file.blocks += b.accepted;
            file.withErrors += b.accepted && !b.checkRight;
        }
        if (file.complete) {
            // The name is formed from a copy, while file.bytes and file.fileType keep the figures
            // as received, before any conversion.
            std::vector<std::uint8_t> data(DataStoreBytes(), DataStoreBytes() + DataPos);
            int type = file.fileType;
            std::int32_t size = DataPos;
            if (type == FileTypeNone)
                size = ConvertZeppoData(data.data(), size, type);
            file.name = Cp1252ToUtf8(ProposeFileName(data.data(), size, type, Z1013HeaderKind, false, counter));
        }
        // Released after the naming, which still reads the received bytes from the store.
        ReleaseDataStore();
        if (file.complete || file.blocks > 0) {
            out.files.push_back(file);
            out.blocks.insert(out.blocks.end(), blocks.begin(), blocks.end());
        }
        // A receive that stopped at or before its own start would be repeated from there without
        // end.
        if (!flag || stopped <= start)
            break;
        start = stopped;
    }
    // The samples belong to the caller, so the engine must not keep a pointer to them.
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    WaveInputStart = 0;
}

} // namespace

// Compares addresses, not names: the shape must be the table's own element, as FindCodingShape and
// GuessCoding return it. A copy gives 0, for which DecodeFiles asks for a routine like for any
// other index.
int CodingIndexOf(const CodingShape &shape) {
    auto shapes = CodingShapes();
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (&shapes[i] == &shape)
            return static_cast<int>(i) + 1;
    return 0;
}

TapeAnalysis AnalyzeTape(const std::vector<std::uint8_t> &samples, const std::string &codingName, bool speedCorrect) {
    TapeAnalysis out;
    out.samples = samples.size();
    out.scan = ScanTape(samples.data(), samples.size());
    out.guess = GuessCoding(out.scan);
    out.coding = codingName.empty() ? out.guess.shape : FindCodingShape(codingName);
    if (!out.coding)
        return out;
    double weighted = 0;
    std::uint64_t swings = 0;
    for (const auto &run : out.scan.leaders)
        if (IsLeaderOf(*out.coding, run)) {
            // Long leaders weigh more: 1000 swings of period 20 and 500 of period 23 give a mean
            // wave of 21.
            weighted += run.period * run.swings;
            swings += run.swings;
            // BANDIX's own encoders begin each leader below the centre line,
            // and the swing behind it lies below it as well.
            out.normalPolarity += run.polarity < 0;
            out.invertedPolarity += run.polarity > 0;
        }
    if (swings > 0) {
        out.leaderPeriod = weighted / static_cast<double>(swings);
        // A leader shorter than nominal gives a positive speed: 21 / 20 - 1 = 0.05, a tape running
        // 5 % fast.
        out.speed = out.coding->leaderWave / out.leaderPeriod - 1;
    }
    if (!speedCorrect) {
        DecodeFiles(samples, out.scan, *out.coding, out);
        return out;
    }
    // As receive --speed-correct reads it; the times stay the recording's.
    SpeedCorrection plan = PlanSpeedCorrection(samples.data(), samples.size(), {out.coding});
    std::vector<std::uint8_t> corrected;
    // A message means failure: the result then carries the scan and the guess, but no files, and
    // speedCorrected stays false.
    if (!ApplySpeedCorrection(samples, plan, corrected).empty())
        return out;
    out.speedCorrected = true;
    // The corrected samples need a scan of their own, because the decoder's positions are compared
    // with its runs; out.scan stays that of the recording. The mapping back below relies on the
    // correctedFrom values that ApplySpeedCorrection has filled into the plan.
    DecodeFiles(corrected, ScanTape(corrected.data(), corrected.size()), *out.coding, out);
    auto original = [&](std::uint64_t &position) { position = plan.originalPosition(position); };
    for (auto &b : out.blocks) {
        original(b.leaderStart);
        original(b.start);
        original(b.end);
    }
    for (auto &f : out.files) {
        original(f.start);
        original(f.end);
    }
    return out;
}

} // namespace bandix::cli
