#include "recorder/Replay.h"

#include "platform/Errors.h"

namespace recorder {

Replay::Replay(platform::SoundSystem& sound, QObject* parent)
    : QObject(parent), player_(sound.createPlayer()) {
    connect(player_.get(), &platform::Player::started, this, &Replay::started);
    connect(player_.get(), &platform::Player::finished, this, &Replay::playEnded);
    connect(player_.get(), &platform::Player::openFailed, this, &Replay::openFailed);
}

Replay::~Replay() {
    // The player's last notices must not reach a replay that is half gone.
    disconnect(player_.get(), nullptr, this, nullptr);
}

void Replay::start(const QString& file) {
    // The open ends a play that runs: whatever follows, that replay is over.
    runs_ = false;
    player_->setFileName(file);
    player_->open();
    player_->play();
    ++playsOutstanding_;
    runs_ = true;
}

void Replay::stop() {
    runs_ = false;
    player_->stop();
    player_->close();
}

bool Replay::checkLastFile(const QString& file) {
    player_->setFileName(file);
    try {
        player_->open();
    } catch (const platform::Error& e) {
        // The user can still delete the file; the first activation goes on.
        emit failed(e.text());
        return false;
    }
    stop();
    return true;
}

// Each play ends with one notice, in order: one that comes while a later play is outstanding
// is an earlier play's, which a new REPLAY has superseded.
void Replay::playEnded(platform::Player::End end, const QString& cause) {
    if (playsOutstanding_ > 0)
        --playsOutstanding_;
    if (playsOutstanding_ > 0 || !runs_ || end == platform::Player::End::Stopped)
        return;
    runs_ = false;
    player_->close();
    emit finished(end == platform::Player::End::ReachedEnd ? End::ReachedEnd : End::Failed, cause);
}

// The player has closed itself. The cause is shown even for a replay stopped meanwhile: the
// user pressed REPLAY and learns why nothing could have played.
void Replay::openFailed(const QString& cause) {
    if (playsOutstanding_ > 0)
        --playsOutstanding_;
    if (runs_ && playsOutstanding_ == 0) {
        runs_ = false;
        emit finished(End::NotOpened, cause);
    }
    emit failed(cause);
}

} // namespace recorder
