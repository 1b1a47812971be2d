// Reading a damaged block's stretch again: a recording whose source reads
// differently with each setting (as the front end does), so that the block
// progress line has the stretch come again until a reading gives the block
// right, or the read attempts or the settings run out.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/sample_source.h"
#include "engine/session.h"
#include "engine/state.h"
#include "signal.h"

namespace bandix {
namespace {

using test::Signal;
using Samples = std::vector<std::uint8_t>;

// One take of the recording for each setting, all of one length: setting k
// reads take k up to where the stretch read again ends, take 0 behind it.
class Takes final : public SampleSource {
public:
    explicit Takes(std::vector<Samples> takes) : takes_(std::move(takes)) {}
    std::size_t read(std::uint8_t *dest, std::size_t n) override {
        std::size_t done = 0;
        while (done < n && pos_ < size()) {
            const bool other = pos_ < until_;
            const std::uint64_t end = other ? std::min(until_, size()) : size();
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, end - pos_));
            std::memcpy(dest + done, takes_[other ? setting_ : 0].data() + pos_, k);
            done += k;
            pos_ += k;
        }
        return done;
    }
    std::uint64_t size() const override { return takes_[0].size(); }
    std::uint64_t position() const override { return pos_; }
    bool seek(std::uint64_t offset) override {
        until_ = 0;
        pos_ = offset;
        return true;
    }
    int settings() const override { return static_cast<int>(takes_.size()); }
    bool readAgain(std::uint64_t from, std::uint64_t until, int setting) override {
        settingsAsked.push_back(setting);
        setting_ = static_cast<std::size_t>(setting);
        until_ = setting == 0 ? 0 : until;
        pos_ = from;
        return true;
    }
    std::vector<int> settingsAsked;

private:
    std::vector<Samples> takes_;
    std::size_t setting_ = 0;
    std::uint64_t until_ = 0, pos_ = 0;
};

// A file of a header and two blocks (02 and `last`) of bytes 01; in a
// damaged take, the first byte of one block has its first two bits swapped
// (it reads 02, the take keeps its length).
enum class Damage { None, Block02, LastBlock };
Samples Tape(Damage damage, std::uint8_t last) {
    Signal s;
    s.block(1, test::KCHeader("AGAIN", "COM", 2, 0x300, 0x400, 0), true, 400);
    for (std::uint8_t number : {std::uint8_t{2}, last}) {
        const bool spoilt = damage == (number == 2 ? Damage::Block02 : Damage::LastBlock);
        s.waves(21, 160);
        s.wave(39);
        s.byte(number);
        if (spoilt) {
            s.wave(s.zeroWave);
            s.wave(s.oneWave);
            s.waves(s.zeroWave, 6);
            s.wave(39);
        } else {
            s.byte(1);
        }
        for (int i = 1; i < 128; ++i)
            s.byte(1);
        s.byte(128);   // the check of 128 bytes 01
    }
    s.end();
    return s.samples;
}

struct Got {
    int done = -1;
    Samples data;
    std::vector<std::string> status;
    std::vector<ReadAgainNote> notes;
};

Got ReceiveFrom(SampleSource &source, TransferRoutine routine, int attempts) {
    test::RecordingObserver obs;
    SignalLevel = 0;
    WaveInputSource = &source;
    ReceiveRequest request;
    request.routine = routine;
    request.observer = &obs;
    request.waveInId = WaveFileId;
    request.start = 0;
    request.readAttempts = static_cast<std::int16_t>(attempts);
    const ReceiveResult result = Receive(request);
    WaveInputSource = nullptr;
    Got got;
    got.done = result.doneFlag.value_or(-1);
    got.status = obs.statusLines();
    got.notes = result.readAgain;
    if (DataStoreExists())
        got.data.assign(DataStoreBytes(), DataStoreBytes() + result.bytes);
    ReleaseTransfer();
    return got;
}

bool Shown(const Got &got, const std::string &cells) {
    return std::any_of(got.status.begin(), got.status.end(),
                       [&](const std::string &line) { return line.find(cells) != std::string::npos; });
}

struct AgainCase {
    const char *name;
    std::vector<Damage> takes;   // what each setting reads; an empty entry: silence
    bool silentSecond = false;   // setting 1 reads nothing at all
    int attempts = 4;
    bool right = true;           // the file comes back as it was sent
    std::vector<int> settingsAsked;
    std::vector<ReadAgainNote> notes;
    const char *cells = nullptr; // status cells that must show
    std::uint8_t last = 0xFF;    // the number of the last block
};
void PrintTo(const AgainCase &c, std::ostream *os) { *os << c.name; }

class ReadAgain : public ::testing::TestWithParam<AgainCase> {};

TEST_P(ReadAgain, KC85) {
    const AgainCase &c = GetParam();
    std::vector<Samples> takes;
    for (Damage d : c.takes)
        takes.push_back(Tape(d, c.last));
    if (c.silentSecond)
        takes.insert(takes.begin() + 1, Samples(takes[0].size(), 128));
    Takes source(takes);
    const Got got = ReceiveFrom(source, ReceiveKC85, c.attempts);
    ASSERT_EQ(got.done, 1) << (got.status.empty() ? "" : got.status.back());
    Got clean;
    {
        Takes one({Tape(Damage::None, c.last)});
        clean = ReceiveFrom(one, ReceiveKC85, 4);
    }
    ASSERT_EQ(clean.data.size(), 384u);
    EXPECT_EQ(got.data == clean.data, c.right);
    EXPECT_EQ(source.settingsAsked, c.settingsAsked);
    ASSERT_EQ(got.notes.size(), c.notes.size());
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.notes[i].block, c.notes[i].block);
        EXPECT_EQ(got.notes[i].readings, c.notes[i].readings);
        EXPECT_EQ(got.notes[i].setting, c.notes[i].setting);
        EXPECT_EQ(got.notes[i].right, c.notes[i].right);
    }
    if (c.cells) {
        EXPECT_TRUE(Shown(got, c.cells)) << c.cells;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, ReadAgain,
    ::testing::Values(
        AgainCase{"SecondSettingReadsTheBlockRight", {Damage::Block02, Damage::None}, false, 4, true, {1},
                  {{2, 2, 1, true}}, " 02?"},
        AgainCase{"OneAttemptTakesTheFirstDamagedRead", {Damage::Block02, Damage::None}, false, 1, false, {}, {},
                  " 02!"},
        AgainCase{"ThirdSettingAfterASecondThatFails", {Damage::Block02, Damage::Block02, Damage::None}, false, 4,
                  true, {1, 2}, {{2, 3, 2, true}}, nullptr},
        AgainCase{"AttemptsEndTheReadingsBeforeTheSettings", {Damage::Block02, Damage::Block02, Damage::None},
                  false, 2, false, {1}, {{2, 2, 1, false}}, " 02!"},
        AgainCase{"EverySettingFailsAndTheBlockIsTakenWithItsError",
                  {Damage::Block02, Damage::Block02, Damage::Block02}, false, 7, false, {1, 2}, {{2, 3, 2, false}},
                  " 02!"},
        AgainCase{"UndamagedTapeIsReadOnce", {Damage::None, Damage::None}, false, 4, true, {}, {}, nullptr},
        // Setting 1 loses block 02: the next block comes instead ("*"), and
        // the stretch is read once more as the first time, for block 02 with its error.
        AgainCase{"ASettingThatLosesTheBlockGoesBackToTheFirstReading", {Damage::Block02}, true, 2, false, {1, 0},
                  {{2, 3, 0, false}}, " 02!"},
        // The same for the last block: the input ends inside the reading.
        AgainCase{"TheInputEndingInsideAReadingGoesBackToTheFirst", {Damage::LastBlock}, true, 2, false, {1, 0, 0},
                  {{3, 3, 0, false}}, " 03!", 3}),
    [](const auto &info) { return std::string(info.param.name); });

// A BASICODE text has one check for all of it: the whole text is read again
// from its leader, and what the first reading stored goes.
TEST(ReadAgainText, BasicodeReadsItsTextAgainFromTheLeader) {
    std::string text;
    for (int line = 10; text.size() < 300; line += 10)
        text += std::to_string(line) + " PRINT \"NOCHMAL\"\r";
    const Samples clean = test::RunSend(SendBasicode, Samples(text.begin(), text.end())).samples;
    ASSERT_GT(clean.size(), 40000u);
    Samples damaged = clean;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 2), 40, std::uint8_t{128});
    Got right;
    {
        Takes one({clean});
        right = ReceiveFrom(one, ReceiveBasicode, 4);
    }
    ASSERT_EQ(right.done, 1);
    ASSERT_TRUE(right.notes.empty());
    {
        Takes once({damaged, clean});
        const Got got = ReceiveFrom(once, ReceiveBasicode, 1);
        EXPECT_EQ(got.done, 0) << "one reading: the check is wrong";
        EXPECT_TRUE(once.settingsAsked.empty());
        EXPECT_TRUE(got.notes.empty());
    }
    Takes takes({damaged, damaged, clean});
    const Got got = ReceiveFrom(takes, ReceiveBasicode, 4);
    ASSERT_EQ(got.done, 1) << (got.status.empty() ? "" : got.status.back());
    EXPECT_EQ(got.data, right.data);
    EXPECT_EQ(takes.settingsAsked, (std::vector<int>{1, 2}));
    ASSERT_EQ(got.notes.size(), 1u);
    EXPECT_EQ(got.notes[0].block, 0);
    EXPECT_EQ(got.notes[0].readings, 3);
    EXPECT_EQ(got.notes[0].setting, 2);
    EXPECT_TRUE(got.notes[0].right);
}

} // namespace
} // namespace bandix
