/*
 * Builds main windows for tests and supplies the waits around them. Two of the waits run Qt events
 * in short slices, while the third only sleeps, so queued work stands still. Window creation uses
 * the first kind to let a real sound system answer.
 */
#include "TestWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

void PumpEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is queued; the sleep keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Tested after `done`, so a condition met during a slow pass beyond `ms` still counts.
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool WaitWithoutEvents(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

QString BuildDir() {
    const QString fromCTest = qEnvironmentVariable("PQX_BUILD_DIR");
    return fromCTest.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                               : fromCTest;
}

QString CopyForAnyUser(const QString& program) {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pqx-any-user-XXXXXX"));
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // QTemporaryDir makes its folder for the owner alone; other users need read and execute to
    // reach the copy.
    QFile::setPermissions(folder.path(), open);
    const QString copy = folder.filePath(QFileInfo(program).fileName());
    // Keyed by file name alone: a second program of the same name gets the first one's copy.
    if (!QFileInfo::exists(copy)) {
        QFile::copy(program, copy);
        QFile::setPermissions(copy, open);
    }
    return copy;
}

std::unique_ptr<MainWindow> TestEnvironment::makeWindow() {
    return makeWindow(unit());
}

std::unique_ptr<MainWindow> TestEnvironment::makeWindow(const UnitStart& unit) {
    auto w = std::make_unique<MainWindow>(unit, view());
    // Captures this environment, which must therefore outlive the window.
    w->setTerminateApplication([this] { ++terminations; });
    // Null `scripted` means real sound; after 5000 ms the window is returned even if its sources
    // are still unknown.
    if (!scripted)
        PumpUntil([&] { return w->SourcesKnown(); }, 5000);
    return w;
}
