// The input level meter and the recording sources.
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

void MainWindow::ConnectMeter() {
    meter_->follow(*take_);
    connect(meter_.get(), &recorder::Meter::levelChanged, levelBar, &QProgressBar::setValue);
    connect(meter_.get(), &recorder::Meter::failed, this, [this](const QString& cause) {
        Dispatch([this, cause] { Platform().dialogs->message(cause); });
    });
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
    if (sources_->reach() != recorder::Sources::Reach::Connecting) {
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
    statusLine->setPanelText(sources_->productName());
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
    if (sources_->reach() != recorder::Sources::Reach::Present) {
        fail(QStringLiteral("No mixer to be found"));
        return;
    }
    const std::vector<platform::SoundSource> sources = sources_->sources();
    if (sources.empty()) {
        fail(QStringLiteral("No recording device to be found"));
        return;
    }
    ShowSources(sources, true);
}

// The server came or went, or its sources or default changed: the box follows without a dialog
// (dialogs belong to the scans). The meter follows the server by itself.
void MainWindow::SoundServerChanged() {
    if (closing_)
        return;
    if (scanWaitsForServer_) {
        if (sources_->reach() != recorder::Sources::Reach::Connecting)
            FirstScanDue();
        return;
    }
    if (scanInProgress_)
        return;
    statusLine->setPanelText(sources_->productName());
    const std::vector<platform::SoundSource> sources = sources_->sources();
    if (!sources.empty())
        ShowSources(sources, false);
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
    sources_->openSoundSettings(platform::SoundSettings::Inputs);
}

void MainWindow::deviceClicked() {
    sources_->openSoundSettings(platform::SoundSettings::Inputs);
}

void MainWindow::volumeClicked() {
    sources_->openSoundSettings(platform::SoundSettings::Volume);
}
