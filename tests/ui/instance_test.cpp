// One program per user session: a second start brings the first one's window
// back and ends with 221.
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <sys/wait.h>
#include <unistd.h>
#include <QTest>

#include "dialog_kit.h"
#include "ui/single_instance.h"

namespace bandix::test {
namespace {

// Tests the one-instance rule between real processes, with BANDIX_PROGRAM running beside
// SingleInstance objects in the test itself. Both sides meet in a runtime directory, which the
// objects get as an argument and the program as XDG_RUNTIME_DIR; a TempDir for each test keeps
// them apart from the user's own session. One test holds the claim here and lets the program fail,
// the next turns the roles round, and the last writes the lock of a dead process by hand.
class InstanceTest : public DialogFixture {};

TEST_F(InstanceTest, SecondStartRaisesTheFirstAndEndsWith221) {
    TempDir runtime;
    SingleInstance first(QString::fromStdString(runtime.path().string()));
    ASSERT_TRUE(first.claim());
    openDialog();
    int raised = 0;
    first.onRaiseRequest([&] {
        ++raised;
        RaiseWindow(dialog.get());
    });
    dialog->showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return dialog->windowState() & Qt::WindowMinimized; }, 5000));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
    // Lets the program run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(BANDIX_PROGRAM, {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // Polls instead of calling waitForFinished(), which would block this thread, where the first
    // instance and its window live too.
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    // exitCode() means something only after a normal exit.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 221);
    // The request may be handled here only after the second process has gone, hence another wait.
    EXPECT_TRUE(WaitUntil([&] { return raised == 1; }, 5000));
    EXPECT_FALSE(dialog->windowState() & Qt::WindowMinimized) << "restored from minimised";
    EXPECT_TRUE(dialog->isVisible());

    // In the same session a further claim fails as well.
    SingleInstance third(QString::fromStdString(runtime.path().string()));
    EXPECT_FALSE(third.claim());
}

TEST_F(InstanceTest, FirstStartRunsAndListens) {
    TempDir runtime;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
    // Keeps the program's configuration inside the test's own directory.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir->file("config")));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir->path().string()));
    program.start(BANDIX_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // It keeps running; a second start now finds it.
    QTest::qWait(500);
    EXPECT_EQ(program.state(), QProcess::Running);
    SingleInstance probe(QString::fromStdString(runtime.path().string()));
    // The socket shows that the program has got far enough to listen; only then is the failing
    // claim tried.
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(runtime.path() / "bandix.socket"); }, 10000));
    EXPECT_FALSE(probe.claim());
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}

} // namespace
} // namespace bandix::test

namespace bandix::test {
namespace {

TEST(SingleInstance, LockLeftByAProgramThatDiedIsTakenOver) {
    TempDir runtime;
    // A child that ends at once yields a process number that was real and is now dead.
    pid_t deadPid = fork();
    // _exit() skips the exit handlers and buffered output that the child copied from the test
    // process.
    if (deadPid == 0)
        _exit(0);
    // fork() gives -1 on failure, and waitpid(-1) would wait for any child.
    ASSERT_GT(deadPid, 0);
    // Collects the child; as a zombie it would still count as an existing process.
    waitpid(deadPid, nullptr, 0);
    {
        // Only asked for the lock's path. It makes no claim and is gone before the real instance
        // is created.
        SingleInstance probe(QString::fromStdString(runtime.path().string()));
        std::string lock = probe.lockPath().toStdString();
        // Process number, program name and host name, a line each. The real host name matters,
        // because a process number can be checked only on the machine it belongs to.
        std::string content = std::to_string(deadPid) + "\nbandix\n" +
                              QSysInfo::machineHostName().toStdString() + "\n";
        WriteFileBytes(lock, std::vector<std::uint8_t>(content.begin(), content.end()));
    }
    SingleInstance first(QString::fromStdString(runtime.path().string()));
    EXPECT_TRUE(first.claim());
}

} // namespace
} // namespace bandix::test
