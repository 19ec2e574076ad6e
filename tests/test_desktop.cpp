// The window on a real X desktop with a window manager that draws frames: where it comes back
// after a restart, dialogs in front of it with stay-on-top on, the focus after STOP, plain text,
// and the take clock.
#include "about/AboutWindow.h"
#include "platform/Application.h"
#include "platform/SystemParts.h"
#include "support/Isolation.h"
#include "support/PrivateDesktop.h"
#include "support/TestWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

PrivateDesktop* desktop = nullptr;

const QString Ini = QStringLiteral("phonoquillatix.ini");

// The window shown and placed by the window manager, its frame known to Qt.
bool showPlaced(QWidget& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 5000))
        return false;
    return PumpUntil(
               [&] {
                   return !desktop->frameExtents(w.winId()).isEmpty() && w.windowHandle() &&
                          !w.windowHandle()->frameMargins().isNull();
               },
               5000) ||
           (std::fprintf(stderr, "frame %d,%d %dx%d geom %d,%d %dx%d ext %d mapped %d\n",
                         w.frameGeometry().x(), w.frameGeometry().y(), w.frameGeometry().width(),
                         w.frameGeometry().height(), w.geometry().x(), w.geometry().y(),
                         w.geometry().width(), w.geometry().height(),
                         int(desktop->frameExtents(w.winId()).size()),
                         w.testAttribute(Qt::WA_Mapped)),
            false);
}

// The outer corner of the frame, from what the X server and the window manager say.
QPoint frameCorner(QWidget& w) {
    const QList<int> e = desktop->frameExtents(w.winId());
    if (e.size() != 4)
        return {INT_MIN, INT_MIN};
    return desktop->clientOrigin(w.winId()) - QPoint(e[0], e[2]);
}

QString settingsLine(TestEnvironment& env) {
    const QStringList lines =
        QString::fromLatin1(env.files->readFile(env.path(Ini))).split(QStringLiteral("\r\n"));
    return lines.value(1);
}

TEST(Desktop, TenRestartsLeaveThePositionToThePixel) {
    ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
    TestEnvironment env;
    env.files->writeFile(env.path(Ini), "SETTINGS=262,300,0,0,\r\n");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        auto w = env.makeWindow();
        ASSERT_TRUE(showPlaced(*w));
        PumpUntil([&] { return frameCorner(*w) == QPoint(300, 262); }, 3000);
        EXPECT_EQ(frameCorner(*w), QPoint(300, 262)) << "the frame's outer corner, on screen";
        w->close();
        EXPECT_EQ(settingsLine(env), QStringLiteral("SETTINGS=262,300,0,0,"));
    }
}

// A top that converts and a left that does not: the top is applied, the left stays where the
// window manager puts a new window.
TEST(Desktop, PartBadSettingsKeepTheWindowManagersLeft) {
    ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
    int placedLeft = 0;
    {
        TestEnvironment env;
        auto w = env.makeWindow();
        ASSERT_TRUE(showPlaced(*w));
        placedLeft = frameCorner(*w).x();
        ASSERT_GT(placedLeft, 50) << "the window manager centres new windows here";
    }
    TestEnvironment env;
    env.files->writeFile(env.path(Ini), "SETTINGS=300,abc,0,0,\r\n");
    auto w = env.makeWindow();
    ASSERT_TRUE(showPlaced(*w));
    PumpUntil([&] { return frameCorner(*w).y() == 300; }, 3000);
    EXPECT_EQ(frameCorner(*w), QPoint(placedLeft, 300));
    w->close();
    EXPECT_EQ(settingsLine(env), QStringLiteral("SETTINGS=300,%1,0,0,").arg(placedLeft));
}

// Saved on a bigger screen that is gone: the window comes back whole on this one.
TEST(Desktop, APositionOffTheScreenComesBackWhole) {
    ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
    TestEnvironment env;
    env.files->writeFile(env.path(Ini), "SETTINGS=1749,3000,0,0,\r\n");
    auto w = env.makeWindow();
    ASSERT_TRUE(showPlaced(*w));
    const QRect screen(0, 0, 1024, 768);
    PumpUntil([&] { return screen.contains(QRect(frameCorner(*w), w->frameGeometry().size())); },
              3000);
    EXPECT_TRUE(screen.contains(QRect(frameCorner(*w), w->frameGeometry().size())))
        << frameCorner(*w).x() << "," << frameCorner(*w).y();
}

int stackIndex(quint64 window) {
    return int(desktop->stacking().indexOf(window));
}

// Stay-on-top is switched in place, and every kind of dialog opens above the window, whether
// the window stays on top or not.
TEST(Desktop, DialogsOpenInFrontOfTheWindowAndStayOnTopKeepsTheWindow) {
    ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
    TestEnvironment env;
    auto w = env.makeWindow();
    ASSERT_EQ(env.dialogs.owner, w.get()) << "the window hands itself to the dialogs";
    const auto dialogs = platform::makeDialogs();
    dialogs->setOwner(env.dialogs.owner);
    ASSERT_TRUE(showPlaced(*w));
    const quint64 id = w->winId();

    // A window of another program that was active last must not matter either.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(200, 100);
    ASSERT_TRUE(showPlaced(other));

    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"message", [&] { dialogs->message(QStringLiteral("Nothing to Play")); }},
        {"warning", [&] { dialogs->warning(QStringLiteral("File Error!")); }},
        {"error", [&] { dialogs->error(QStringLiteral("No mixer to be found")); }},
        {"application error", [&] { dialogs->applicationError(QStringLiteral("Broken")); }},
        {"confirm",
         [&] { dialogs->confirm(QStringLiteral("File already exists. Overwrite it ?")); }},
        {"folder",
         [&] { dialogs->selectDirectory(QStringLiteral("To select a directory"), {}, {}); }},
    };
    for (const bool onTop : {true, false}) {
        w->ClickMenu(ui(w).stayOnTopAction);
        ASSERT_EQ(w->StayOnTop(), onTop);
        EXPECT_EQ(quint64(w->winId()), id) << "switching stay-on-top made a new X window";
        EXPECT_TRUE(PumpUntil([&] { return desktop->above(id) == onTop; }, 3000))
            << "the window manager was not told; on top: " << onTop;
        for (const auto& [what, open] : kinds) {
            SCOPED_TRACE(std::string(what) + (onTop ? ", on top" : ", not on top"));
            other.activateWindow();
            PumpUntil([&] { return other.isActiveWindow(); }, 2000);
            int dialogAt = -1, windowAt = -1;
            QTimer poll;
            QElapsedTimer since;
            since.start();
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                dialogAt = stackIndex(dialog->winId());
                windowAt = stackIndex(id);
                if ((dialogAt >= 0 && dialogAt > windowAt) || since.elapsed() > 3000)
                    dialog->reject();
            });
            poll.start(20);
            open();
            poll.stop();
            ASSERT_GE(windowAt, 0);
            EXPECT_GT(dialogAt, windowAt) << "the dialog is stacked below the window";
        }
    }
}

// During a take the status bar shows its time and size beside the panel and the message; STOP
// takes it away and hands the focus to RECORD; the end of a replay hands it to REPLAY. The
// scripted sound system says how far the writer got and when the replay ends.
TEST(Desktop, TakeClockAndTheFocusAfterStop) {
    ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    ASSERT_EQ(env.scripted->recorders.size(), 1u);
    FakeSoundSystem::RecordingDevice& recorder = *env.scripted->recorders.front();
    ASSERT_TRUE(showPlaced(*w));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 5000));
    ASSERT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 3000));
    ui(w).statusLine->setMessage(QStringLiteral("Quorvax record"));
    EXPECT_EQ(ui(w).statusLine->clock(), QString());

    ui(w).recordButton->setFocus();
    QTest::keyClick(ui(w).recordButton, Qt::Key_Return);
    ASSERT_TRUE(ui(w).stopButton->isEnabled()) << "no take started";
    ASSERT_TRUE(recorder.recording);
    // Two seconds of 44100 Hz stereo 16-bit sound.
    recorder.bytes = 2 * 44100 * 2 * 2;
    QLabel* clock = ui(w).statusLine->clockLabel();
    // Time, size, and the recording time the disk still holds.
    const QRegularExpression form(QStringLiteral(
        "^(\\d\\d):(\\d\\d):(\\d\\d)  (\\d+\\.\\d) MB  (\\d+ h \\d+ min|\\d+ min|\\d+ s) left$"));
    EXPECT_TRUE(form.match(ui(w).statusLine->clock()).hasMatch())
        << ui(w).statusLine->clock().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return ui(w).statusLine->clock().startsWith("00:00:01"); }, 3000))
        << "the clock does not advance: " << ui(w).statusLine->clock().toStdString();
    const QRegularExpressionMatch m = form.match(ui(w).statusLine->clock());
    ASSERT_TRUE(m.hasMatch());
    // Two seconds of 44100 Hz stereo 16-bit sound are about 0.35 MB.
    EXPECT_GE(m.captured(4).toDouble(), 0.2);
    EXPECT_LE(m.captured(4).toDouble(), 0.6);
    if (const QByteArray shot = qgetenv("PQX_TAKE_SCREENSHOT"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot));

    // Beside the panel and the message, at the right end, and readable by a screen reader.
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Quorvax record"));
    QWidget* bar = ui(w).statusLine;
    const QRect clockAt(clock->mapTo(bar, QPoint()), clock->size());
    EXPECT_TRUE(clock->isVisible());
    EXPECT_GE(clockAt.right(), bar->width() - 3);
    for (QLabel* other : bar->findChildren<QLabel*>()) {
        if (other == clock)
            continue;
        EXPECT_TRUE(other->isVisible());
        EXPECT_FALSE(QRect(other->mapTo(bar, QPoint()), other->size()).intersects(clockAt));
        EXPECT_GT(other->width(), 40) << "a text squeezed out of sight";
    }
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(clock);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), ui(w).statusLine->clock());
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Recording time and file size"));

    ui(w).stopButton->setFocus();
    QTest::keyClick(ui(w).stopButton, Qt::Key_Return);
    ASSERT_FALSE(ui(w).stopButton->isEnabled());
    EXPECT_EQ(ui(w).statusLine->clock(), QString());
    EXPECT_FALSE(clock->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), ui(w).recordButton);
    EXPECT_EQ(ui(w).statusLine->message(), QStringLiteral("Quorvax record"));
    EXPECT_FALSE(ui(w).blinkTimer->isActive()) << "the clock keeps ticking after STOP";
    PumpEvents(200); // a fixed time: the clock may not come back
    EXPECT_EQ(ui(w).statusLine->clock(), QString()) << "the clock came back after STOP";

    // A replay that ends by itself, with the focus on its STOP button.
    w->Click(ui(w).replayButton);
    ASSERT_TRUE(ui(w).stopReplayButton->isEnabled());
    ui(w).stopReplayButton->setFocus();
    ASSERT_EQ(env.scripted->players.size(), 1u);
    // The play's start changes nothing: the replay runs on.
    PumpEvents(100); // a fixed time in which the start arrives
    EXPECT_TRUE(ui(w).stopReplayButton->isEnabled());
    env.scripted->players.front()->finishPlaying();
    EXPECT_TRUE(PumpUntil([&] { return !ui(w).stopReplayButton->isEnabled(); }, 8000));
    EXPECT_EQ(QApplication::focusWidget(), ui(w).replayButton);
    EXPECT_FALSE(ui(w).folderEdit->hasFocus());
}

// Help and the About window's link through the real shell, on a desktop without any opener and
// then with a stand-in for xdg-open that notes what it is asked to open.
TEST(Desktop, HelpAndTheAboutLinkReachTheDesktopsOpener) {
    QTemporaryDir folder;
    QFile help(folder.filePath(QStringLiteral("phonoquillatix.htm")));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();
    const QString bin = folder.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString asked = folder.filePath(QStringLiteral("asked"));
    const QString oldFolder = QDir::currentPath();
    const QByteArray oldPath = qgetenv("PATH");
    // The program runs in its own folder; no desktop is named that would bring its own opener.
    QDir::setCurrent(folder.path());
    qputenv("PATH", bin.toLocal8Bit());
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER", "DEFAULT_BROWSER"})
        qunsetenv(name);
    struct Restore {
        QString folder;
        QByteArray path;
        ~Restore() {
            QDir::setCurrent(folder);
            qputenv("PATH", path);
        }
    } restore{oldFolder, oldPath};

    TestEnvironment env;
    const std::unique_ptr<platform::Shell> shell = platform::makeShell();
    platform::Platform system = env.view();
    system.shell = shell.get();
    MainWindow w(env.unit(), system);
    w.setTerminateApplication([] {});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));

    ui(w).helpAction->trigger();
    EXPECT_EQ(ui(w).statusLine->message(),
              QStringLiteral("Help cannot be shown: no program opens documents on this desktop "
                             "(install xdg-utils)"));

    QFile opener(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >>'%1'\n").arg(asked).toLocal8Bit());
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto askedFor = [&] {
        QFile f(asked);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).split('\n')
                                           : QStringList();
    };
    const QString document =
        QUrl::fromLocalFile(folder.filePath(QStringLiteral("phonoquillatix.htm"))).toString();
    ui(w).helpAction->trigger();
    EXPECT_TRUE(PumpUntil([&] { return askedFor().size() >= 2; }, 10000));
    EXPECT_EQ(askedFor().value(0), document);

    // The link's default address is that same document.
    AboutWindow info(w.versionText(), shell.get());
    info.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info, 5000));
    QTest::mouseClick(info.findChild<QLabel*>(QStringLiteral("link")), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return askedFor().size() >= 3; }, 10000));
    EXPECT_EQ(askedFor().value(1), document);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    IsolatedEnvironment isolated;
    qunsetenv("WAYLAND_DISPLAY");
    PrivateDesktop privateDesktop;
    desktop = &privateDesktop;
    if (!privateDesktop.running()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(privateDesktop.error()));
        return 1;
    }
    qputenv("DISPLAY", privateDesktop.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QApplication app(argc, argv);
        platform::InitializeApplication();
        result = RUN_ALL_TESTS();
    }
    return result;
}
