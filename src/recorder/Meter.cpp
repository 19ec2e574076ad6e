#include "recorder/Meter.h"

#include "core/LevelMeter.h"
#include "platform/Errors.h"
#include "recorder/Take.h"

#include <QTimer>
#include <utility>

namespace recorder {

Meter::Meter(platform::SoundSystem& sound, QObject* parent) : QObject(parent), sound_(sound) {
    // A silent input leaves the bar empty: one quiet level empties it, and the rest of the
    // silence does not wake the GUI thread at all.
    platform::MeterCapture::Settings settings;
    settings.quietBelow = core::MeterFirstStep();
    capture_ = sound_.createMeterCapture(settings);
    using C = platform::MeterCapture;
    // The bar shows each level the moment it arrives.
    connect(capture_.get(), &C::levelMeasured, this, &Meter::measured);
    // The capture ended by itself. A server that went and is back already told us while the
    // capture still ran, so its end is the moment to open it again; a moment later, so that a
    // capture that keeps ending at once does not keep the GUI thread busy.
    connect(capture_.get(), &C::ended, this, [this](const QString&) {
        show();
        QTimer::singleShot(RetryMs, this, [this] { restartIfServerIsThere(); });
    });
    // The server refused a capture after start() returned: the message a refusal at once gives.
    connect(capture_.get(), &C::startFailed, this, [this](const QString& cause) {
        show();
        if (!quiet_)
            emit failed(cause);
    });
    // A meter that could not run opens once there is a server.
    connect(&sound_, &platform::SoundSystem::changed, this, &Meter::restartIfServerIsThere);
}

Meter::~Meter() {
    capture_->stop();
}

bool Meter::capturing() const {
    return capture_->isRunning();
}

void Meter::start() {
    if (stopped_)
        return;
    wanted_ = true;
    // A take started first (at launch) shows its own level; the capture opens at its end.
    if (onTake_)
        return;
    open(false);
}

void Meter::stop() {
    stopped_ = true;
    wanted_ = false;
    capture_->stop();
    show();
}

void Meter::open(bool quiet) {
    // Each start decides for itself whether its failure is told: a quiet one before it does not
    // silence the user's own.
    quiet_ = quiet;
    try {
        capture_->start();
    } catch (const platform::Error& e) {
        show();
        if (!quiet)
            emit failed(e.text());
        return;
    }
    // A new capture shows nothing until its own first level: the one before may have been of
    // another source, or of a server that has gone since.
    peak_ = 0;
    show();
}

void Meter::restartIfServerIsThere() {
    if (wanted_ && !stopped_ && !onTake_ && !capture_->isRunning() &&
        sound_.server().reach == platform::SoundServerView::Reach::Present)
        open(true);
}

void Meter::follow(Take& take) {
    // The take's stream runs: the capture may go. A take stopped before its stream opened never
    // records, and leaves the meter as it is; every ending of one that did gives it back.
    connect(&take, &Take::stateChanged, this, [this](Take::State state, Take::State) {
        if (state == Take::State::Recording) {
            takeRecords();
        } else {
            takeEnded();
        }
    });
    platform::RecordingDevice* device = &take.device();
    using D = platform::RecordingDevice;
    connect(device, &D::levelMeasured, this, &Meter::takeLevel);
    // A stalled take's bar falls to silence, as the capture's does.
    connect(device, &D::recordingStalled, this, [this](const QString&) { takeLevel(0); });
    // A take that cannot record any more gives the bar back before STOP.
    connect(device, &D::recordingFailed, this, [this](const QString&) { takeEnded(); });
}

void Meter::takeRecords() {
    // The bar keeps the capture's last level, of the source the take records, until the take
    // tells its own.
    onTake_ = true;
    capture_->stop();
    show();
}

void Meter::takeEnded() {
    if (!std::exchange(onTake_, false))
        return;
    // Only a meter that was started before comes back, quietly like one a server restarts.
    if (wanted_ && !stopped_ && !capture_->isRunning()) {
        open(true);
        return;
    }
    show();
}

void Meter::takeLevel(int peak) {
    if (!onTake_)
        return; // a late notice of a take that has ended
    peak_ = peak;
    show();
}

void Meter::measured(int peak) {
    peak_ = peak;
    show();
}

void Meter::show() {
    const int level =
        capture_->isRunning() || onTake_ ? core::MeterPosition(std::int32_t(peak_)) : 0;
    if (std::exchange(level_, level) != level)
        emit levelChanged(level);
}

} // namespace recorder
