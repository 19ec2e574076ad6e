#pragma once
// The replay of the last file: REPLAY plays it to the default output, STOP replay ends it. It
// owns the player and knows whether a replay runs; it shows nothing itself: it tells when the
// sound starts, when a replay ended by itself and how, and what failed, and the window shows it.
#include "platform/Sound.h"

#include <QObject>
#include <QString>
#include <memory>

namespace recorder {

class Replay : public QObject {
    Q_OBJECT
  public:
    // How a running replay ended by itself.
    enum class End {
        ReachedEnd, // all of its sound has left the output
        Failed,     // the server refused the stream or went away during the play
        NotOpened,  // the server's side of the open failed; failed() follows with the cause
    };
    Q_ENUM(End)

    explicit Replay(platform::SoundSystem& sound, QObject* parent = nullptr);
    ~Replay() override;

    // REPLAY: opens `file` and plays it from its start, ending a replay that runs. Throws
    // platform::DeviceError, with the words for the user, when the file cannot be played:
    // nothing has changed then.
    void start(const QString& file);
    // STOP replay: ends the play at once and closes the file; nothing when none is open. A
    // replay stopped here tells no end.
    void stop();
    // start() has played and neither stop() nor an end by itself has come since.
    bool runs() const { return runs_; }
    // The file the latest start() or checkLastFile() opened.
    QString fileName() const { return player_->fileName(); }

    // The first activation's look at the last file: opened and closed again at once, as STOP
    // replay leaves it, so that a file the player cannot play is reported once, by failed().
    // True when it opened.
    bool checkLastFile(const QString& file);

  signals:
    // The replay's sound is on its way to the output.
    void started();
    // A running replay ended without stop(): the file is closed again.
    void finished(recorder::Replay::End end, const QString& cause);
    // What went wrong after the call that caused it had returned, or what the first
    // activation's look at the last file found: the text for the error box.
    void failed(const QString& cause);

  private:
    void playEnded(platform::Player::End end, const QString& cause);
    void openFailed(const QString& cause);

    std::unique_ptr<platform::Player> player_;
    bool runs_ = false;
    // Plays started whose one end (finished() or openFailed()) has not come yet: a notice
    // that comes while a later play is outstanding belongs to an earlier one.
    int playsOutstanding_ = 0;
};

} // namespace recorder
