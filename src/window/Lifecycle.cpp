// The main window's life cycle: activation, placement on screen, closing, and the menu
// commands.
#include "about/AboutWindow.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>

// --- Window events and placement ---------------------------------------------------------

bool MainWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && !inFirstActivation_)
        Dispatch([this] { firstActivation(); });
    if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowActivate ||
        e->type() == QEvent::WindowDeactivate)
        QueueActiveStateWatch();
    return QWidget::event(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!closing_) {
        closing_ = true;
        Dispatch([this] { windowClosing(); });
    }
    e->accept();
    // No command may reach a closed window; one being carried out is still answered.
    if (platform_.remote)
        platform_.remote->close();
    if (about)
        about->hide();
    RequestTermination();
}

QPoint ReachablePosition(QPoint wanted, QSize frame, int titleBar, const QList<QRect>& screens,
                         QRect fallbackArea) {
    const QRect bar(wanted, QSize(frame.width(), titleBar));
    for (const QRect& screen : screens) {
        const QRect seen = bar.intersected(screen);
        if (seen.height() >= titleBar && seen.width() >= 2 * titleBar)
            return wanted;
    }
    // A window bigger than the area keeps its top left corner in it.
    const int x = std::max(fallbackArea.left(),
                           std::min(wanted.x(), fallbackArea.right() + 1 - frame.width()));
    const int y = std::max(fallbackArea.top(),
                           std::min(wanted.y(), fallbackArea.bottom() + 1 - frame.height()));
    return {x, y};
}

void MainWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Some window systems never activate a window they were not asked to (a native Wayland
    // compositor, a desktop that prevents focus stealing): the first activation's work then
    // runs a moment after the window is on the screen, or the meter would never start.
    if (!FirstActivationDone && !activationFallbackWatched_ && windowHandle()) {
        activationFallbackWatched_ = true;
        windowHandle()->installEventFilter(this);
        if (windowHandle()->isExposed())
            ArmActivationFallback();
    }
    if (e->spontaneous() || testAttribute(Qt::WA_Mapped) || wantedFrame_ ||
        !(testAttribute(Qt::WA_Moved) || leftFromPlatform_))
        return;
    wantedFrame_ = pos();
    // A position saved on a screen that is gone (a monitor unplugged, a smaller one) would
    // leave the window out of reach: it comes back onto the screen under the mouse. Before the
    // window manager has framed the window, its title bar is not counted yet.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QPoint reachable = Reachable(*wantedFrame_, size() + QSize(0, titleBar), false);
    if (reachable != *wantedFrame_) {
        positionMended_ = true;
        leftFromPlatform_ = false;
        wantedFrame_ = reachable;
        move(reachable);
    }
    QTimer::singleShot(0, this, [this] { PlaceFrameOnceMapped(500); });
}

QPoint MainWindow::Reachable(QPoint wanted, QSize frame, bool inArea) const {
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens())
        screens << s->geometry();
    if (screens.isEmpty())
        return wanted;
    const QScreen* target = QGuiApplication::screenAt(QCursor::pos());
    if (!target)
        target = QGuiApplication::primaryScreen();
    if (!target)
        return wanted;
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // With no screen to count, the position is only put inside the area.
    return ReachablePosition(wanted, frame, titleBar, inArea ? QList<QRect>() : screens,
                             target->availableGeometry());
}

void MainWindow::PlaceFrameOnceMapped(int attemptsLeft) {
    if (!wantedFrame_)
        return;
    // The frame is known once the window manager has put one around the client area. The
    // window's own figure is asked: the widget keeps the first frame it saw, none.
    QWindow* win = windowHandle();
    const bool framed = win && testAttribute(Qt::WA_Mapped) && !win->frameMargins().isNull();
    if (framed) {
        if (leftFromPlatform_) {
            wantedFrame_->setX(win->framePosition().x());
            leftFromPlatform_ = false;
        }
        // A mended position is put inside the area again with the whole frame counted.
        if (positionMended_ && !frameRequested_)
            wantedFrame_ = Reachable(*wantedFrame_, win->frameGeometry().size(), true);
        if (win->framePosition() == *wantedFrame_) {
            wantedFrame_.reset();
            return;
        }
        // Asked once, by the client area's corner: Qt made the window counting its position
        // for the client area. The window manager's answer comes back as a move.
        if (!frameRequested_) {
            frameRequested_ = true;
            const QMargins m = win->frameMargins();
            win->setPosition(*wantedFrame_ + QPoint(m.left(), m.top()));
        }
    }
    if (attemptsLeft <= 0) {
        wantedFrame_.reset();
        return;
    }
    QTimer::singleShot(10, this, [this, attemptsLeft] { PlaceFrameOnceMapped(attemptsLeft - 1); });
}

QPoint MainWindow::WindowPosition() const {
    // A Wayland compositor never tells a window where it is (Qt answers 0,0 or the frame's
    // offset): the position read from the settings is kept, so a settings file carried back to
    // X11 still holds the last position a window system really gave.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        QPoint centre;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            centre = area.topLeft() + QPoint((area.width() - frameGeometry().width()) / 2,
                                             (area.height() - frameGeometry().height()) / 2);
        }
        return {readLeft_.value_or(centre.x()), readTop_.value_or(centre.y())};
    }
    QWindow* win = windowHandle();
    const QPoint now = win && testAttribute(Qt::WA_Mapped) ? win->framePosition() : pos();
    if (!wantedFrame_)
        return now;
    return {leftFromPlatform_ ? now.x() : wantedFrame_->x(), wantedFrame_->y()};
}

void MainWindow::SetWindowTop(int y) {
    readTop_ = y;
    if (!testAttribute(Qt::WA_Moved) && !testAttribute(Qt::WA_Mapped)) {
        // Not placed yet: the left stays the window manager's choice.
        leftFromPlatform_ = true;
        move(pos().x(), y);
        setAttribute(Qt::WA_Moved, false);
        return;
    }
    move(WindowPosition().x(), y);
}

void MainWindow::SetWindowLeft(int x) {
    readLeft_ = x;
    leftFromPlatform_ = false;
    move(x, WindowPosition().y());
}

void MainWindow::RequestTermination() {
    terminationRequested_ = true;
    // A remote "record" still waiting (for a take before to be completed, or for its own to
    // open) is answered now: no take starts or goes on once the program ends.
    take_->refuseWaitingRecords();
    if (TerminateApplication)
        TerminateApplication();
}

// --- First activation ----------------------------------------------------------------------

void MainWindow::ArmActivationFallback() {
    if (activationFallbackArmed_ || FirstActivationDone)
        return;
    activationFallbackArmed_ = true;
    QTimer::singleShot(ActivationFallbackMs, this, [this] {
        if (FirstActivationDone || inFirstActivation_ || closing_ || !isVisible())
            return;
        Dispatch([this] { firstActivation(); });
    });
}

void MainWindow::firstActivation() {
    if (FirstActivationDone)
        return;
    // Window activations that happen while this work runs (a dialog closing) must not start it
    // again; only a remote record command may run it nested, to its end.
    const bool outer = !inFirstActivation_;
    inFirstActivation_ = true;
    struct Reset {
        MainWindow* w;
        bool outer;
        ~Reset() {
            if (outer)
                w->inFirstActivation_ = false;
        }
    } reset{this, outer};

    if (platform_.files->fileExists(targetName())) {
        // A last file that cannot be opened is reported once; the user can still delete it. One
        // that opens is closed again at once, as STOP replay leaves it, before a take may start
        // at launch.
        if (replay_->checkLastFile(targetName()))
            Click(stopReplayButton);
        deleteButton->setEnabled(true);
        replayButton->setEnabled(true);
    } else {
        deleteButton->setEnabled(false);
        replayButton->setEnabled(false);
    }
    // A remote record command may have run this work to its end while the error box was open.
    if (FirstActivationDone)
        return;
    setWindowTitle(ProgramName + QStringLiteral(" V") + VersionText + QStringLiteral("[DX]"));
    sourceBox->setFocus();
    if (!FirstActivationDone && settings_.recordAtLaunch == QLatin1String("1")) {
        FirstActivationDone = true;
        Click(recordButton);
    }
    FirstActivationDone = true;
    meter_->start();
}

// --- Closing and menus ---------------------------------------------------------------------

void MainWindow::windowClosing() {
    meter_->stop();
    if (TakeRuns())
        Click(stopButton);
    saveSettings();
}

void MainWindow::quitChosen() {
    // Quitting writes no settings, but a running take is saved, never left half-described.
    if (TakeRuns())
        Click(stopButton);
    RequestTermination();
}

bool MainWindow::StayOnTop() const {
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void MainWindow::stayOnTopChosen() {
    const bool on = !StayOnTop();
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    // Only the window system is told: setting the widget's flags would make a new X window
    // (a new id, hidden and shown again) for a change the window manager makes in place.
    overrideWindowFlags(flags);
    if (QWindow* win = windowHandle())
        win->setFlags(flags);
    stayOnTopAction->setChecked(on);
}

void MainWindow::helpChosen() {
    const QString help = QStringLiteral("phonoquillatix.htm");
    // A Help that does nothing leaves the user guessing: the status bar says what is missing.
    switch (platform_.shell->openDocument(help)) {
    case platform::OpenOutcome::Handed:
        break;
    case platform::OpenOutcome::NoSuchFile:
        statusLine->setMessage(QStringLiteral("Help cannot be shown: %1 is not in the folder %2")
                                   .arg(help, platform_.files->currentFolder()));
        break;
    case platform::OpenOutcome::NoHandler:
        statusLine->setMessage(QStringLiteral("Help cannot be shown: no program opens documents "
                                              "on this desktop (install xdg-utils)"));
        break;
    }
}

void MainWindow::aboutChosen() {
    if (!about && makeAbout)
        about = makeAbout();
    if (!about)
        return;
    about->show();
    about->raise();
    about->activateWindow();
}
