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
