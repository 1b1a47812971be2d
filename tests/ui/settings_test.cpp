// The settings line: its numbers, how the dialog reads it at start and when
// it writes it.
#include <QComboBox>
#include <QPushButton>
#include <filesystem>

#include "dialog_kit.h"
#include "engine/wave_device.h"
#include "test_device.h"
#include "engine/state.h"
#include "ui/settings.h"
#include "ui/spin_field.h"

namespace bandix::test {
namespace {

// Checks how a number is read from text, how a stored line becomes settings values and back, and
// when the dialog reads and writes that line. The first two parts run tables through the parser
// functions and need no dialog. The dialog tests put a line into the settings file, open the
// dialog, and compare its controls, the global state and the file afterwards. The order matters:
// the line has to be stored before the dialog opens, because the dialog reads it at start.
struct NumberCase {
    const char *text;
    // Empty when the text must be rejected, which keeps a refusal apart from a valid 0.
    std::optional<std::int32_t> value;
};

TEST(ParseNumber, DecimalAndHexadecimal) {
    // Hexadecimal may use all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is one above
    // the largest value and is refused. Blanks are skipped in front only; a trailing blank or a
    // leading tab makes the text invalid.
    const NumberCase cases[] = {
        {"4", 4},         {"  -2", -2},        {"+7", 7},          {"$A", 10},
        {"$ff", 255},     {"$FFFFFFFF", -1},   {"-$10", -16},      {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},          {"$100000000", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"-", std::nullopt}, {"$", std::nullopt},
        {"4x", std::nullopt}, {"4 ", std::nullopt}, {"\t4", std::nullopt}, {"x", std::nullopt},
        {"$G", std::nullopt},
    };
    // The quotes in the message make inputs of blanks visible.
    for (const NumberCase &c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

struct SettingsCase {
    // Empty stands for no stored line, a separate case from a stored line of length zero; both
    // give the defaults.
    std::optional<std::string> stored;
    int readAttempts, coding, volume, waveIn, waveOut;
};

TEST(SettingsText, ValuesAsTheStoredLineGivesThem) {
    // Wide numbers are cut, not limited: 257 - 256 = 1 and 200 - 256 = -56 in 8 signed bits, 70000
    // - 65536 = 4464 in 16 bits.
    const SettingsCase cases[] = {
        {std::nullopt, 4, 0, 4, 0, 0},
        {"4 0 4 0 0", 4, 0, 4, 0, 0},
        {"7 2 5 -2 1", 7, 2, 5, -2, 1},
        {"4 257 4 0 0", 4, 1, 4, 0, 0},     // only the low 8 bits of the coding count
        {"4 0 260 0 0", 4, 0, 4, 0, 0},     // and of the volume
        {"5", 5, 5, 5, 5, 5},               // the last number repeats
        {"4 0 3", 4, 0, 3, 3, 3},
        {"x 1 4 0 0", 4, 1, 4, 0, 0},       // an invalid number gives its default
        {"$A 0 4 0 0", 10, 0, 4, 0, 0},     // kept although the dialog takes only 1..7
        {"4  2 0 0", 4, 0, 2, 0, 0},        // two blanks: an empty number between them
        {"4 200 4 0 0", 4, -56, 4, 0, 0},
        {"70000 0 4 0 0", 4464, 0, 4, 0, 0},
        {"", 4, 0, 4, 0, 0},
    };
    for (const SettingsCase &c : cases) {
        SettingsValues v = ParseSettingsText(c.stored);
        // As vectors of int, one failure shows all five values together.
        EXPECT_EQ(std::vector<int>({v.readAttempts, v.codingIndex, v.volume, v.waveInId, v.waveOutId}),
                  std::vector<int>({c.readAttempts, c.coding, c.volume, c.waveIn, c.waveOut}))
            << (c.stored ? *c.stored : "(none)");
    }
    // The formatted text has no line end; the file the dialog writes does.
    EXPECT_EQ(FormatSettingsText({4, 1, 4, -2, -1}), "4 1 4 -2 -1");
}

class SettingsTest : public DialogFixture {
protected:
    std::string settingsFile() { return dir->file("config/TARVEN/BANDIX"); }
    // Gives the file's bytes with their line end, or empty if nothing was ever written.
    std::optional<std::string> stored() {
        if (!std::filesystem::exists(settingsFile()))
            return std::nullopt;
        auto bytes = ReadFileBytes(settingsFile());
        return std::string(bytes.begin(), bytes.end());
    }
    void store(const std::string &line) { storeSettings(line); }
};

TEST_F(SettingsTest, PathFollowsXdgConfigHome) {
    EXPECT_EQ(SettingsFilePath(), dir->file("config") + "/TARVEN/BANDIX");
    // The XDG rules accept absolute paths only, so a relative one is ignored and HOME with .config
    // takes its place.
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    setenv("HOME", dir->path().c_str(), 1);
    EXPECT_EQ(SettingsFilePath(), dir->file(".config") + "/TARVEN/BANDIX");
}

TEST_F(SettingsTest, DialogShowsTheStoredValues) {
    store("7 2 5 -2 1\n");
    openDialog();
    EXPECT_TRUE(dialog->settingsInstalled());
    EXPECT_EQ(ctl<SpinField>(IdReadAttempts)->text(), "7");
    EXPECT_FALSE(ctl<SpinField>(IdReadAttempts)->isEnabled()) << "input from the wave file";
    EXPECT_EQ(ctl<SpinField>(IdVolume)->text(), "5");
    // The level is twice the square of the volume: 2*5*5 = 50.
    EXPECT_EQ(SignalLevel.load(), 50) << "showing the volume sets the level";
    EXPECT_EQ(ctl<QComboBox>(IdCoding)->currentIndex(), 2);
    EXPECT_EQ(ctl<QComboBox>(IdWaveIn)->currentText(), "Datei BANDIX.WAV");
    // No sound device here: the output falls back to the wave file, and the
    // stored device stays what the settings keep.
    EXPECT_EQ(ctl<QComboBox>(IdWaveOut)->currentText(), "Datei BANDIX.WAV");
    EXPECT_EQ(WaveOutId.load(), -2);
    dialog->command(IdInstall);
    // The last number is still 1 although WaveOutId is -2: installing without the sound card
    // present does not lose the chosen device.
    EXPECT_EQ(stored(), "7 2 5 -2 1\n");
}

TEST_F(SettingsTest, CodingBeyondTheListLeavesItWithoutSelection) {
    store("4 9 4 0 0");
    openDialog();
    EXPECT_EQ(ctl<QComboBox>(IdCoding)->currentIndex(), -1);
    // The missing selection must not flow back as -1; the stored index is kept.
    EXPECT_EQ(CodingIndex.load(), 9);
}

TEST_F(SettingsTest, NothingIsWrittenUntilInstalled) {
    openDialog();
    EXPECT_FALSE(dialog->settingsInstalled());
    // A changed value alone must not create the file when the dialog ends.
    ctl<SpinField>(IdVolume)->setText("6");
    dialog->command(IdEnd);
    EXPECT_TRUE(dialog->ended());
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SettingsTest, InstallWritesTheLineAndEveryCloseAfterIt) {
    PacedTestDevice device;
    // Installed before the dialog opens, so that device 0 of the default settings exists when the
    // dialog looks for it.
    InstallWaveDevice(&device);
    openDialog();
    ctl<SpinField>(IdReadAttempts)->setText("3");
    ctl<QPushButton>(IdInstall)->click();
    EXPECT_EQ(stored(), "3 0 4 0 0\n");
    EXPECT_TRUE(dialog->settingsInstalled());

    ctl<SpinField>(IdVolume)->setText("7");
    ctl<QComboBox>(IdCoding)->setFocus();
    // Set past the controls: the list still shows the old coding, so the 5 written at the end
    // shows that the line is built from the program state.
    WaveInId = -2;
    CodingIndex = 5;
    dialog->command(IdEnd);
    EXPECT_EQ(stored(), "3 5 7 -2 0\n");
    // No temporary file is left beside it.
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir->file("config/TARVEN")))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);

    // The next start reads it back.
    ResetProgramState();
    // Starts again from reset state; otherwise the checks below could pass on values left by the
    // first dialog.
    InstallWaveDevice(&device);
    openDialog();
    EXPECT_TRUE(dialog->settingsInstalled());
    EXPECT_EQ(ReadAttempts.load(), 3);
    EXPECT_EQ(CodingIndex.load(), 5);
    EXPECT_EQ(Volume.load(), 7);
    EXPECT_EQ(WaveInId.load(), -2);
    EXPECT_EQ(ctl<QComboBox>(IdCoding)->currentIndex(), 5);
    // The device is a local of this test, so the engine must let go of it before it is destroyed.
    InstallWaveDevice(nullptr);
}

TEST_F(SettingsTest, UnreadableSettingsGiveTheDefaults) {
    // The path exists but cannot be read as a file, which must count as not installed.
    std::filesystem::create_directories(settingsFile());   // a folder where the file should be
    openDialog();
    EXPECT_FALSE(dialog->settingsInstalled());
    EXPECT_EQ(ReadAttempts.load(), 4);
    EXPECT_EQ(Volume.load(), 4);
}

} // namespace
} // namespace bandix::test
