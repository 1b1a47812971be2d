/*
 * Checks the engine's data store, the growing buffer that a receive fills and a send empties, with
 * DataSize and DataPos as shared counters. The first tests set those globals by hand and call the
 * store directly. The others hand a small routine to a whole transfer; some routines leave their
 * findings in Remaining and CapacityAtEnd for the test to compare. The stored bytes come from
 * Pattern(), so a lost or shifted block shows up.
 */
#include <cstring>
#include <numeric>

#include "engine/data_store.h"
#include "engine/state.h"
#include "engine_run.h"

namespace bandix {
namespace {
using namespace test;

// Seven times i alone would repeat after 256 bytes; i / 251 shifts the sequence, so byte 256 is
// 1793 mod 256 = 1 and not 0 like byte 0.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

struct ReadCase {
    const char *name;
    std::size_t capacity;
    std::int32_t size, pos;
    std::int16_t count;
    std::int16_t copied;
};

// In the last row the capacity limits the read, not the size: 10 - 8 = 2 bytes are copied, though
// DataSize would leave 12. A position past the size gives 0, not a negative count.
const ReadCase ReadCases[] = {
    {"less than remains", 10, 10, 0, 4, 4},
    {"exactly what remains", 10, 10, 6, 4, 4},
    {"more than remains", 10, 10, 6, 5, 4},
    {"nothing remains", 10, 10, 10, 5, 0},
    {"count 0", 10, 10, 3, 0, 0},
    {"position past the size", 10, 10, 12, 1, 0},
    {"size beyond the store", 10, 20, 8, 5, 2},
};

TEST(DataStore, ReadDataBlockTakesAtMostWhatRemains) {
    for (const ReadCase &c : ReadCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CreateDataStore(c.capacity));
        auto bytes = Pattern(c.capacity);
        std::memcpy(DataStoreBytes(), bytes.data(), c.capacity);
        DataSize = c.size;
        DataPos = c.pos;
        std::vector<std::uint8_t> dest(64, 0xEE);
        EXPECT_EQ(ReadDataBlock(dest.data(), c.count), c.copied);
        EXPECT_EQ(DataPos, c.pos + c.copied);
        for (int i = 0; i < c.copied; ++i)
            EXPECT_EQ(dest[i], bytes[c.pos + i]);
        // The pattern's first ten bytes run from 0 to 63, so 0xEE here can only be the untouched
        // filler.
        EXPECT_EQ(dest[c.copied], 0xEE) << "copied past the count";
        ReleaseDataStore();
    }
}

TEST(DataStore, AppendGrowsByDoublingOnlyPastTheCapacity) {
    ASSERT_TRUE(CreateDataStore(32768));
    DataPos = 0;
    auto bytes = Pattern(32769);
    // 32767 is the largest std::int16_t. One more byte fills the store exactly, and only byte
    // 32769 forces the doubling.
    AppendDataBlock(bytes.data(), 32767);
    AppendDataBlock(bytes.data() + 32767, 1);
    EXPECT_EQ(DataStoreCapacity(), 32768u) << "an append that ends at the capacity must not grow";
    AppendDataBlock(bytes.data() + 32768, 1);
    EXPECT_EQ(DataStoreCapacity(), 65536u);
    EXPECT_EQ(DataPos, 32769);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), DataStoreBytes()));
    ReleaseDataStore();

    // A store smaller than the block doubles until the block fits.
    ASSERT_TRUE(CreateDataStore(100));
    DataPos = 0;
    // The capacity doubles four times, to 200, 400, 800 and 1600, as 800 is still too small for
    // 1000 bytes.
    AppendDataBlock(bytes.data(), 1000);
    EXPECT_EQ(DataStoreCapacity(), 1600u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1000, DataStoreBytes()));
    ReleaseDataStore();
}

// The routines run in the transfer task and note what they saw.
std::vector<std::int32_t> Remaining;
std::size_t CapacityAtEnd;

void Append100000() {
    auto bytes = Pattern(100000);
    for (std::size_t at = 0; at < bytes.size(); at += 30000) {
        auto n = static_cast<std::int16_t>(std::min<std::size_t>(30000, bytes.size() - at));
        AppendDataBlock(bytes.data() + at, n);
        Remaining.push_back(DataRemaining());
    }
    // Noted while the transfer runs, so that the test can compare it afterwards without needing
    // the store.
    CapacityAtEnd = DataStoreCapacity();
}

TEST(DataStore, ReceiveOf100000BytesGrowsTheStore) {
    Remaining.clear();
    auto r = RunReceiveSamples(Append100000, Steady(100, 128));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.data, Pattern(100000));
    EXPECT_EQ(Remaining, (std::vector<std::int32_t>{30000, 60000, 90000, 100000}));
    // A 32768-byte store has to double twice, to 65536 and 131072, before 100000 bytes fit.
    EXPECT_GE(CapacityAtEnd, 131072u);
}

void ReadInSevens() {
    std::uint8_t buf[7];
    std::int32_t taken = 0;
    while (std::int16_t n = ReadDataBlock(buf, 7)) {
        taken += n;
        // Only a wrong remainder is recorded here. With 100 bytes, 14 reads of 7 and one of 2
        // leave the list holding just the total.
        if (DataRemaining() != DataSize - taken)
            Remaining.push_back(DataRemaining());
    }
    Remaining.push_back(taken);
}

TEST(DataStore, SendTakesEveryByteOnce) {
    Remaining.clear();
    auto r = RunSend(ReadInSevens, Pattern(100));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(Remaining, std::vector<std::int32_t>{100}) << "DataRemaining strayed from DataSize - taken";
}

void AppendInThousands() {
    auto bytes = Pattern(40000);
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        AppendDataBlock(bytes.data() + at, 1000);
}

TEST(DataStore, FailedGrowthEndsTheReceiveAndKeepsTheData) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), Steady(100, 128));
    RecordingObserver obs;
    // Room for the store and one wave buffer, not for the doubled store.
    SetEngineMemoryLimit(32768 + 4128 + 1000);
    ASSERT_TRUE(BeginReceive(AppendInThousands, dir.file("in.wav"), obs));
    ASSERT_TRUE(obs.waitForEnd());
    EXPECT_EQ(obs.doneFlag(), 0);
    EXPECT_EQ(obs.endMessages(), 1);
    // 32 blocks fit into 32768 bytes; the 33rd would end at 33000 and needs a store of 65536, more
    // than the limit of 37896 allows. The position must stay behind the last whole block.
    EXPECT_EQ(DataPos, 32000);
    ASSERT_TRUE(DataStoreExists());
    EXPECT_EQ(DataStoreCapacity(), 32768u);
    auto bytes = Pattern(32000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), DataStoreBytes()));
    // EndRun() releases the store and lifts the limit, so the checks of the kept bytes come before
    // it and the check for leftover memory after it.
    EndRun();
    EXPECT_EQ(EngineMemoryInUse(), 0u);
}

TEST(DataStore, ReceiveWithoutStoreEndsAtTheFirstAppend) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), Steady(100, 128));
    RecordingObserver obs;
    ASSERT_TRUE(BeginReceive(AppendInThousands, dir.file("in.wav"), obs, /*store=*/false));
    ASSERT_TRUE(obs.waitForEnd());
    EXPECT_EQ(obs.doneFlag(), 0);
    EXPECT_EQ(DataPos, 0);
    EndRun();
}

} // namespace
} // namespace bandix
