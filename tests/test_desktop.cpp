// The window on a real X desktop with a window manager that draws frames: where it comes back
// after a restart, dialogs in front of it with stay-on-top on, the focus after STOP, plain text,
// and the take clock.
#include "platform/Application.h"
#include "platform/SystemParts.h"
#include "support/PrivateDesktop.h"
#include "support/SoundServer.h"
#include "support/TestWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
void PrintTo(const QPoint& p, std::ostream* os) {
    *os << '(' << p.x() << ", " << p.y() << ')';
}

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
        w->ClickMenu(w->MenuStayonTop);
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

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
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
