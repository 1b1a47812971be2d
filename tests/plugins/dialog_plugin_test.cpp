// Plug-ins in the dialog: the coding list's entries, a receive through a
// plug-in file, and the library released whichever way the transfer ended.
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>

#include "dialog_kit.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "tape.h"

namespace bandix::test {
namespace {

class PluginDialogTest : public DialogFixture {
protected:
    void install() {
        InstallPlugin(BANDIX_KC87_PLUGIN, dir->path(), "KC87.BDX");
        InstallPlugin(TestPlugin("LOADONLY.BDX"), dir->path(), "LOADONLY.BDX");
        ASSERT_EQ(ListCodingPlugins().size(), 2u);
        plugins = CodingPluginEntries();   // and any installed ones behind them
    }
    // The dialog over the wave file with the coding list entry of `plugin`.
    void openWith(const std::string &plugin) {
        int index = 7 + static_cast<int>(std::find(plugins.begin(), plugins.end(), plugin) - plugins.begin());
        openDialog("4 " + std::to_string(index) + " 4 -2 -2");
        ASSERT_EQ(ctl<QComboBox>(IdCoding)->currentText().toStdString(), plugin);
    }
    std::vector<std::string> plugins;
};

TEST_F(PluginDialogTest, CodingListEndsWithThePluginFiles) {
    install();
    openDialog();
    auto *list = ctl<QComboBox>(IdCoding);
    ASSERT_EQ(list->count(), 7 + static_cast<int>(plugins.size()));
    EXPECT_EQ(list->itemText(7).toStdString(), plugins[0]);
    EXPECT_EQ(list->itemText(8).toStdString(), plugins[1]);
    // then the installed SWINGS.BDX; the installed KC87.BDX is hidden
    EXPECT_EQ(plugins, (std::vector<std::string>{plugins[0], plugins[1], "SWINGS.BDX"}));
}

// This program lies in a folder laid out as an installation: its
// lib/bandix holds the shipped KC87.BDX and SWINGS.BDX.
TEST_F(PluginDialogTest, InstalledPluginsFollowTheCurrentDirectorysUnlessHidden) {
    std::string installed = InstalledPluginDirectory();
    ASSERT_TRUE(installed.ends_with("installation/lib/bandix")) << installed;
    std::vector<std::string> shipped = ListCodingPlugins(installed);
    ASSERT_EQ(shipped.size(), 2u);

    // Nothing in the current directory: the installed ones, and they serve.
    plugins = CodingPluginEntries();
    ASSERT_EQ(plugins, shipped);
    std::vector<std::uint8_t> program = MachineProgram("HALLO", "KCC", 384);
    KC85Tape tape(NominalTones);
    tape.file(program, 0);
    WriteWave("BANDIX.WAV", tape.samples());
    openWith("KC87.BDX");
    EXPECT_EQ(ctl<QComboBox>(IdCoding)->count(), 9);
    ctl<QCheckBox>(IdAutoSave)->click();
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([] { return TransferMode.load() != ModeIdle; }));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ReadFileBytes(dir->file("HALLO.KCC")), program);

    // A receive-only KC87.BDX in the current directory comes first and hides
    // the installed one: a send with it has no SAVE.
    InstallPlugin(TestPlugin("LOADONLY.BDX"), dir->path(), "KC87.BDX");
    plugins = CodingPluginEntries();
    ASSERT_EQ(plugins, (std::vector<std::string>{"KC87.BDX", "SWINGS.BDX"}));
    openWith("KC87.BDX");
    auto *list = ctl<QComboBox>(IdCoding);
    ASSERT_EQ(list->count(), 9);
    EXPECT_EQ(list->itemText(8).toStdString(), "SWINGS.BDX");
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->sendFile(QString::fromStdString(dir->file("HALLO.KCC")));
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    EXPECT_EQ((*box)->text.toStdString(), "Ausgewählte DLL hat keinen Eintrittspunkt SAVE");
    EXPECT_FALSE(wasInMode(ModeSend));
}

TEST_F(PluginDialogTest, ReceiveThroughKc87SavesTheFileAndReleasesTheLibrary) {
    install();
    std::vector<std::uint8_t> program = MachineProgram("HALLO", "KCC", 384);
    KC85Tape tape(NominalTones);   // 1200/2400 Hz, as the KC87 itself writes
    tape.file(program, 0);
    WriteWave("BANDIX.WAV", tape.samples());
    openWith("KC87.BDX");
    ctl<QCheckBox>(IdAutoSave)->click();
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([] { return TransferMode.load() != ModeIdle; }));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ReadFileBytes(dir->file("HALLO.KCC")), program);
    EXPECT_FALSE(CodingPluginLoaded());
}

TEST_F(PluginDialogTest, ReceiveOnlyPluginChosenForASendShows115) {
    install();
    WriteFileBytes(dir->file("SPIEL.KCC"), MachineProgram("SPIEL", "KCC", 200));
    openWith("LOADONLY.BDX");
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->sendFile(QString::fromStdString(dir->file("SPIEL.KCC")));
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    EXPECT_EQ((*box)->text.toStdString(), "Ausgewählte DLL hat keinen Eintrittspunkt SAVE");
    EXPECT_FALSE(wasInMode(ModeSend));
    EXPECT_EQ(TransferMode.load(), ModeIdle);
    EXPECT_FALSE(CodingPluginLoaded());
}

TEST_F(PluginDialogTest, FailedOpenReleasesTheLibrary) {
    install();   // and no BANDIX.WAV to read
    openWith("KC87.BDX");
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(CodingPluginLoaded());
}

} // namespace
} // namespace bandix::test
