/*
 * Puts the shared libpulse connection behind the sound interface: devices are made on it, and its
 * state is copied into a plain view for readers. News travels from the libpulse thread through a
 * queued call to the thread of `receiver_`, where `changed()` is emitted. A listener then asks
 * `server()` for the new state, since the signal carries none.
 */
#include "platform/SystemParts.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseServer.h"

#include <QObject>
#include <atomic>

namespace platform {
namespace {

// Holds the process's one connection; every device it makes works on it, so it lives as long as
// the last of them.
class PulseSoundSystem final : public SoundSystem {
  public:
    explicit PulseSoundSystem(SoundStart start)
        : server_(std::make_shared<PulseServer>(start == SoundStart::AtOnce
                                                    ? PulseServer::Start::AtOnce
                                                    : PulseServer::Start::WhenNeeded)) {
        // Changes come from the libpulse thread; a burst of them is told once.
        server_->setOnChange([this] {
            // Of three changes before the queued call runs, the first posts it and the other two
            // return here.
            if (changePosted_.exchange(true))
                return;
            QMetaObject::invokeMethod(
                receiver_.get(),
                [this] {
                    // Cleared before the emit, so that a change arriving while listeners read the
                    // state posts another call.
                    changePosted_ = false;
                    emit changed();
                },
                Qt::QueuedConnection);
        });
    }
    // The callback captures `this`, and a device may keep the server alive longer, so it is taken
    // off first; a call still queued goes with `receiver_`.
    ~PulseSoundSystem() override { server_->setOnChange({}); }

    void startConnecting() override { server_->connect(); }

    std::unique_ptr<RecordingDevice> createRecordingDevice() override {
        return makePulseRecordingDevice(server_);
    }
    std::unique_ptr<Player> createPlayer() override { return makePulseReplayDevice(server_); }
    std::unique_ptr<MeterCapture>
    createMeterCapture(const MeterCapture::Settings& settings) override {
        return makePulseAudioIn(server_, settings);
    }
    SoundServerView server() const override {
        SoundServerView view;
        const PulseServerState s = server_->state();
        if (!s.connected) {
            // Absent also covers later attempts: Connecting is told only until the first one has
            // ended.
            view.reach = server_->settled() ? SoundServerView::Reach::Absent
                                            : SoundServerView::Reach::Connecting;
            return view;
        }
        view.reach = SoundServerView::Reach::Present;
        view.productName = s.serverName + QLatin1Char(' ') + s.serverVersion;
        for (const InputSource& d : inputsOf(s))
            view.sources.push_back({d.source, d.name, d.source == s.defaultSource});
        return view;
    }

  private:
    std::shared_ptr<PulseServer> server_;
    std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>(); // on the GUI thread
    std::atomic<bool> changePosted_{false};
};

} // namespace

std::unique_ptr<SoundSystem> makeSoundSystem(SoundStart start) {
    return std::make_unique<PulseSoundSystem>(start);
}

} // namespace platform
