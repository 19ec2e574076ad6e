#pragma once
// The level meter: the input's peak level as the bar shows it. It owns its capture of the
// default input, except while a take records: then the level is the take's own sound and the
// capture is closed, so that one capture runs and the bar never shows a source that is not
// recorded. A capture that could not run or ended with its server starts again by itself, without
// a word, once there is a server. It shows nothing itself: it tells the bar's level and the
// failures the user must see.
#include "platform/Sound.h"

#include <QObject>
#include <QString>
#include <memory>

namespace recorder {

class Take;

class Meter : public QObject {
    Q_OBJECT
  public:
    // The capture is made from `sound`, whose server the meter watches to start again.
    explicit Meter(platform::SoundSystem& sound, QObject* parent = nullptr);
    ~Meter() override;

    // Opens the capture; failed() says why it cannot, at once or when the server refuses it
    // later. While a take records, the capture opens at the take's end.
    void start();
    // For good (the window closes): neither a server that comes nor a take's end starts it
    // again, and start() does nothing any more.
    void stop();
    // While `take` records the bar shows its sound; at its end the capture comes back, quietly.
    void follow(Take& take);

    // The bar's level now, 0 to 100 (core::MeterPosition).
    int level() const { return level_; }
    // The meter's own capture runs (between its start and its stop or end).
    bool capturing() const;
    // The bar shows the take's sound rather than the capture's.
    bool followsTake() const { return onTake_; }
    // The capture itself, for what follows each level it measures.
    platform::MeterCapture& capture() const { return *capture_; }

    // How long after a capture ended by itself it is started again.
    static constexpr int RetryMs = 250;

  signals:
    // The bar's level changed (0 to 100).
    void levelChanged(int percent);
    // The capture cannot run, after start(): the text the user is shown. Starts the meter makes
    // by itself (a server that came back, a take's end) fail without a word.
    void failed(const QString& cause);

  private:
    // Opens the capture; a failure is told unless `quiet`.
    void open(bool quiet);
    // The capture ended or could not start: open again once there is a server.
    void restartIfServerIsThere();
    void takeRecords();
    void takeEnded();
    void takeLevel(int peak);
    void measured(int peak);
    void show();

    platform::SoundSystem& sound_;
    std::unique_ptr<platform::MeterCapture> capture_;
    // start() came and stop() did not: only then does the meter open by itself.
    bool wanted_ = false;
    bool stopped_ = false;
    // The capture's latest start was the meter's own doing: its failure is not the user's
    // business.
    bool quiet_ = false;
    bool onTake_ = false;
    // The newest peak magnitude, the capture's or the take's.
    int peak_ = 0;
    int level_ = 0;
};

} // namespace recorder
