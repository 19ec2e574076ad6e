// The input level meter and the recording sources.
#include "core/LevelMeter.h"
#include "window/MainWindow.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <utility>

namespace {

// After a scan's dialog closes the window takes its focus back a moment later; that return
// must not count as a change of its own, or every dialog would bring the next one.
constexpr std::int64_t WatchSettleMs = 500;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// --- Level meter ---------------------------------------------------------------------------

void MainWindow::StartMeter() {
    meterStartTried_ = true;
    // A take started first (at launch) shows its own level; the meter comes at its end.
    if (meterOnTake_)
        return;
    QString why;
    if (!MeterInput->start(why)) {
        UpdateMeter();
        Platform().dialogs->message(why);
    }
}

void MainWindow::StopMeter() {
    // Stopped for good (the window closes): neither a server that comes nor the end of a take
    // starts it again.
    meterStartTried_ = false;
    MeterInput->stop();
    UpdateMeter();
}

void MainWindow::MeterFollowsTake() {
    // The bar keeps the meter's last level, of the source the take records, until the take
    // tells its own.
    meterOnTake_ = true;
    MeterInput->stop();
    UpdateMeter();
}

void MainWindow::MeterFollowsInput() {
    if (!std::exchange(meterOnTake_, false))
        return;
    // Only a meter that was started before comes back, quietly like one a server restarts.
    if (meterStartTried_ && !closing_ && !MeterInput->isRunning()) {
        quietMeterStart_ = true;
        QString why;
        MeterInput->start(why);
    }
    UpdateMeter();
}

void MainWindow::TakeLevel(int peak) {
    if (!meterOnTake_)
        return; // a late notice of a take that has ended
    meterPeak_ = peak;
    UpdateMeter();
}

void MainWindow::ConnectMeter() {
    // The bar shows each level the moment it arrives.
    connect(MeterInput.get(), &platform::MeterCapture::levelMeasured, this,
            [this](int peak) { Dispatch([this, peak] { MeterLevel(peak); }); });
    connect(MeterInput.get(), &platform::MeterCapture::ended, this,
            [this](const QString&) { Dispatch([this] { MeterEnded(); }); });
    // A capture the server refused after start() returned: the message a refusal at once gives.
    connect(MeterInput.get(), &platform::MeterCapture::startFailed, this,
            [this](const QString& cause) {
                Dispatch([this, cause] {
                    UpdateMeter();
                    if (!quietMeterStart_)
                        Platform().dialogs->message(cause);
                });
            });
}

void MainWindow::MeterLevel(int peak) {
    meterPeak_ = peak;
    UpdateMeter();
}

void MainWindow::ConnectMeterToTake() {
    // The take's stream runs: the meter's may go. A take stopped before its stream opened
    // leaves the meter as it is.
    connect(TakeDevice(), &platform::RecordingDevice::opened, this, [this] {
        Dispatch([this] {
            if (CurrentTakeState() == TakeState::Recording)
                MeterFollowsTake();
        });
    });
    connect(TakeDevice(), &platform::RecordingDevice::levelMeasured, this,
            [this](int peak) { Dispatch([this, peak] { TakeLevel(peak); }); });
    // A take that cannot record any more gives the bar back to the meter; STOP does too.
    for (auto signal :
         {&platform::RecordingDevice::openFailed, &platform::RecordingDevice::recordingFailed,
          &platform::RecordingDevice::sizeLimitReached}) {
        connect(TakeDevice(), signal, this,
                [this](const QString&) { Dispatch([this] { MeterFollowsInput(); }); });
    }
    // A stalled take's bar falls to silence, as the meter's does.
    connect(TakeDevice(), &platform::RecordingDevice::recordingStalled, this,
            [this](const QString&) { Dispatch([this] { TakeLevel(0); }); });
}

void MainWindow::UpdateMeter() {
    if (MeterInput->isRunning() || meterOnTake_) {
        levelBar->setValue(core::MeterPosition(meterPeak_));
    } else {
        levelBar->setValue(0);
    }
}

void MainWindow::QueueActiveStateWatch() {
    if (watchQueued_)
        return;
    watchQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        watchQueued_ = false;
        Dispatch([this] { WatchActiveState(); });
    });
}

void MainWindow::WatchActiveState() {
    // While a scan shows its dialog the window is inactive; only the scan's end may decide
    // what the window's state is.
    if (scanInProgress_ || scanWaitsForServer_)
        return;
    const bool active = isActiveWindow();
    if (nowMs() < watchQuietUntilMs_) {
        WasActive = active;
        return;
    }
    if (active == WasActive)
        return;
    ScanSources();
    WasActive = isActiveWindow();
}

// --- Recording sources ---------------------------------------------------------------------

// The creation's scan needs to know whether there is a server: it waits for the first attempt
// to reach it to end (a moment for a server that answers), without holding the window, and at
// most this long (a server that is frozen), then scans with what is known.
constexpr int FirstScanWaitMs = 2000;

void MainWindow::ScanSourcesOnceServerAnswers() {
    if (platform_.sound->server().reach != platform::SoundServerView::Reach::Connecting) {
        ScanSources();
        return;
    }
    scanWaitsForServer_ = true;
    QTimer::singleShot(FirstScanWaitMs, this, [this] {
        if (scanWaitsForServer_)
            Dispatch([this] { FirstScanDue(); });
    });
}

void MainWindow::FirstScanDue() {
    scanWaitsForServer_ = false;
    statusLine->setPanelText(platform_.sound->server().productName);
    ScanSources();
    // The scan may have shown a dialog, after which the window's own state counts again.
    WasActive = isActiveWindow();
}

void MainWindow::ScanSources() {
    scanInProgress_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{scanInProgress_};
    auto fail = [this](const QString& text) {
        Platform().dialogs->error(text);
        watchQuietUntilMs_ = nowMs() + WatchSettleMs;
    };
    const platform::SoundServerView view = platform_.sound->server();
    if (view.reach != platform::SoundServerView::Reach::Present) {
        fail(QStringLiteral("No mixer to be found"));
        return;
    }
    if (view.sources.empty()) {
        fail(QStringLiteral("No recording device to be found"));
        return;
    }
    ShowSources(view.sources, true);
}

// The server came or went, or its sources or default changed: the box follows without a dialog
// (dialogs belong to the scans), and a meter that could not run starts once there is a server.
void MainWindow::SoundServerChanged() {
    if (closing_)
        return;
    if (scanWaitsForServer_) {
        if (platform_.sound->server().reach != platform::SoundServerView::Reach::Connecting)
            FirstScanDue();
        return;
    }
    if (scanInProgress_)
        return;
    const platform::SoundServerView view = platform_.sound->server();
    statusLine->setPanelText(view.productName);
    if (!view.sources.empty())
        ShowSources(view.sources, false);
    RestartMeterIfServerIsThere(view);
}

// A meter that could not run, or whose capture ended with its server, starts again once there
// is a server, without a word: it is not the user's doing.
void MainWindow::RestartMeterIfServerIsThere(const platform::SoundServerView& view) {
    if (meterStartTried_ && !MeterInput->isRunning() && !meterOnTake_ && !closing_ &&
        view.reach == platform::SoundServerView::Reach::Present) {
        quietMeterStart_ = true;
        QString why;
        MeterInput->start(why);
        UpdateMeter();
    }
}

// The meter's capture ended by itself. A server that went and is back already told the window
// while the capture still ran, so the capture's end is the moment to start it again; a moment
// later, so that a capture that keeps ending at once does not keep the window busy.
void MainWindow::MeterEnded() {
    UpdateMeter();
    QTimer::singleShot(MeterRetryMs, this, [this] {
        Dispatch([this] { RestartMeterIfServerIsThere(platform_.sound->server()); });
    });
}

// One entry per input in the server's order, the default one selected. A scan rebuilds the list
// from nothing, which also drops what the user picked or typed; a change of the server rebuilds
// it only when it changed, so that an open list stays open. Emptying it keeps the box's text.
void MainWindow::ShowSources(const std::vector<platform::SoundSource>& sources, bool anew) {
    QStringList shown, now;
    for (int i = 0; i < sourceBox->count(); ++i)
        shown.append(sourceBox->itemText(i));
    int selected = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        now.append(sources[i].description);
        if (sources[i].isDefault)
            selected = int(i);
    }
    if (anew || now != shown) {
        const QString text = sourceBox->currentText();
        sourceBox->clear();
        sourceBox->setEditText(text);
        sourceBox->addItems(now);
    }
    if (sourceBox->count() > 0)
        sourceBox->setCurrentIndex(selected);
}

void MainWindow::sourceChosen() {
    Platform().shell->openSoundSettings(platform::SoundSettings::Inputs);
}

void MainWindow::deviceClicked() {
    Platform().shell->openSoundSettings(platform::SoundSettings::Inputs);
}

void MainWindow::volumeClicked() {
    Platform().shell->openSoundSettings(platform::SoundSettings::Volume);
}
