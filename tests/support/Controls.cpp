/*
 * Finds the main window's controls by object name and type, and plays the events a test cannot
 * wait for. The first ui() call for a window searches its children and keeps the pointers; later
 * calls reuse them until the window is destroyed. The ticks go through ui() to reach the timer,
 * while the activation goes straight to the window.
 */
#include "Controls.h"

#include "window/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <map>

namespace {

Controls Find(const MainWindow& w) {
    Controls c{};
    QStringList missing;
    const auto find = [&]<class T>(T*& control, const char* name) {
        // Both the type and the name must match, so a control that changed its type counts as
        // missing too.
        control = w.findChild<T*>(QLatin1String(name));
        if (!control)
            missing << QLatin1String(name);
    };
    // The member's own name is the one looked for.
#define FIND(name) find(c.name, #name)
    FIND(targetGroup);
    FIND(menuBar);
    FIND(fileMenu);
    FIND(quitAction);
    FIND(folderLabel);
    FIND(folderEdit);
    FIND(browseButton);
    FIND(nameLabel);
    FIND(nameEdit);
    FIND(targetLabel);
    FIND(sourceGroup);
    FIND(sourceBox);
    FIND(volumeButton);
    FIND(formatGroup);
    FIND(channelsLabel);
    FIND(channelsBox);
    FIND(rateLabel);
    FIND(rateBox);
    FIND(bitsLabel);
    FIND(bitsBox);
    FIND(recordGroup);
    FIND(statusLine);
    FIND(recordButton);
    FIND(stopButton);
    FIND(mp3Button);
    FIND(deleteButton);
    FIND(aboutAction);
    FIND(replayGroup);
    FIND(replayButton);
    FIND(stopReplayButton);
    FIND(recordAtLaunchAction);
    FIND(askBeforeOverwrite);
    FIND(blinkTimer);
    FIND(levelBar);
    FIND(stayOnTopAction);
    FIND(helpAction);
    FIND(deviceButton);
#undef FIND
    // Checked after all lookups, so one run names all the missing controls together.
    if (!missing.isEmpty())
        qFatal("The main window has no control named %s (of the type the tests expect)",
               qPrintable(missing.join(QStringLiteral(", "))));
    return c;
}

} // namespace

const Controls& ui(const MainWindow& w) {
    // The controls live as long as their window: found once, forgotten when it goes, so that a
    // later window at the same address is looked up anew.
    static std::map<const MainWindow*, Controls> known;
    auto it = known.find(&w);
    if (it == known.end()) {
        it = known.emplace(&w, Find(w)).first;
        // By the time destroyed() is sent the window is no longer a MainWindow, so only its
        // address is used, as the key.
        QObject::connect(&w, &QObject::destroyed, [&w] { known.erase(&w); });
    }
    // A map's entries do not move when others are added, so this reference holds until its own
    // window goes.
    return it->second;
}

void Activate(MainWindow& w) {
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
}

void BlinkTick(MainWindow& w) {
    // The timer's own signal, as its interval would send it.
    if (!QMetaObject::invokeMethod(ui(w).blinkTimer, "timeout", Qt::DirectConnection))
        qFatal("the blink timer has no timeout signal");
}

void ClockTick(MainWindow& w) {
    BlinkTick(w);
    BlinkTick(w);
}

// Setting the index from code does not send activated(), so it is sent by hand, after the index,
// for handlers to find the new entry current.
void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}
