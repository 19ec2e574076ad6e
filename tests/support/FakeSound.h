#pragma once
// A scripted sound system for tests whose subject is the window's logic, not the server: the
// test sets the sources and the default, delivers meter levels and fires the devices' notices.
// Every notice reaches the GUI thread through the event queue, as the real devices' do.
#include "platform/Errors.h"
#include "platform/Sound.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

class FakeSoundSystem : public platform::SoundSystem {
  public:
    struct Source {
        QString name;
        QString description;
    };
    // What the window finds. Settling: the first attempt to reach the server has not ended.
    bool settling = false;
    bool serverUp = true;
    QString product = QStringLiteral("Scripted sound 1.0");
    std::vector<Source> sources = {{QStringLiteral("vmic"), QStringLiteral("Virtual_Microphone")}};
    QString defaultSource = QStringLiteral("vmic");
    // Set: the next open() of a recording device or player fails with this text.
    std::optional<QString> openError;
    // Set: a recording device's or player's open is accepted, and its server side fails a moment
    // later with this text.
    std::optional<QString> lateOpenError;

    class MeterCapture final : public platform::MeterCapture {
      public:
        MeterCapture(FakeSoundSystem& s, const Settings& given) : settings(given), system_(s) {}
        ~MeterCapture() override { std::erase(system_.inputs, this); }
        void start() override {
            if (running_)
                throw platform::DeviceError(QStringLiteral("Wave Input device is already open"));
            if (!system_.serverUp || system_.sources.empty())
                throw platform::DeviceError(QStringLiteral("No recording device to be found"));
            ++starts;
            running_ = true;
        }
        void stop() override { running_ = false; }
        bool isRunning() const override { return running_; }
        std::uint64_t levelsMeasured() const override { return measured; }
        // The capture ends by itself, as when its server goes away: told from the event loop.
        void end(const QString& cause) {
            running_ = false;
            QMetaObject::invokeMethod(
                this, [this, cause] { emit ended(cause); }, Qt::QueuedConnection);
        }
        // The server refuses the capture that start() began: told from the event loop.
        void refuse(const QString& cause) {
            running_ = false;
            QMetaObject::invokeMethod(
                this, [this, cause] { emit startFailed(cause); }, Qt::QueuedConnection);
        }
        const Settings settings; // as the window made it
        int starts = 0;
        std::uint64_t measured = 0;

      private:
        FakeSoundSystem& system_;
        bool running_ = false;
    };

    class RecordingDevice final : public platform::RecordingDevice {
      public:
        explicit RecordingDevice(FakeSoundSystem& s) : system_(s) {}
        void setFileName(const QString& n) override { name_ = n; }
        QString fileName() const override { return name_; }
        void setFile(platform::OpenFile f, const QByteArray& h) override {
            file = std::move(f);
            header = h;
        }
        void open() override {
            close();
            if (system_.openError)
                throw platform::DeviceError(*system_.openError);
            ++opens;
            open_ = true;
            if (system_.lateOpenError) {
                QMetaObject::invokeMethod(
                    this,
                    [this, cause = *system_.lateOpenError] {
                        open_ = recording = false;
                        emit openFailed(cause);
                    },
                    Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(
                    this, [this] { emit opened(); }, Qt::QueuedConnection);
            }
        }
        // The server's side is ready at once (unless it is to fail): as the real device does
        // then, the file is emptied and given its header.
        void startRecording() override {
            recording = open_;
            if (recording && !system_.lateOpenError && file && !header.isEmpty()) {
                const int fd = file.descriptor();
                headerWritten =
                    ::ftruncate(fd, 0) == 0 &&
                    ::pwrite(fd, header.constData(), size_t(header.size()), 0) == header.size();
            }
        }
        void close() override {
            recording = false;
            open_ = false;
        }
        // The file is complete once the event loop has run; a test may hold it back.
        void finish() override {
            recording = false;
            open_ = false;
            ++saves;
            ++finishes;
            if (!holdFinish)
                QMetaObject::invokeMethod(
                    this, [this] { emit finished(); }, Qt::QueuedConnection);
        }
        bool holdFinish = false;
        int finishes = 0;
        bool isOpen() const override { return open_; }
        std::uint64_t dataBytes() const override { return bytes; }
        std::uint64_t clippedSamples() const override { return clipped; }
        std::uint64_t dropouts() const override { return lost; }
        QString interruption() const override { return waiting; }

        bool recording = false;
        int opens = 0, saves = 0;
        platform::OpenFile file; // the open target the window handed over
        QByteArray header;       // and the header it asked for
        bool headerWritten = false;
        std::uint64_t bytes = 0;             // what the test says the writer got to
        std::uint64_t clipped = 0, lost = 0; // what the test says the take counted
        QString waiting;                     // what the test says the take waits for

      private:
        FakeSoundSystem& system_;
        QString name_;
        bool open_ = false;
    };

    // A play's server side is ready at once (unless the open is to fail late); its sound ends
    // when the test says so.
    class Player final : public platform::Player {
      public:
        explicit Player(FakeSoundSystem& s) : system_(s) {}
        void setFileName(const QString& n) override { name_ = n; }
        QString fileName() const override { return name_; }
        void open() override {
            close();
            if (system_.openError)
                throw platform::DeviceError(*system_.openError);
            open_ = true;
            ++opens;
            if (system_.lateOpenError) {
                // The player closes itself, as a failed server side leaves it; a play it had ends
                // with the notice.
                QMetaObject::invokeMethod(
                    this,
                    [this, cause = *system_.lateOpenError] {
                        open_ = playing_ = false;
                        emit openFailed(cause);
                    },
                    Qt::QueuedConnection);
            }
        }
        void play() override {
            if (!open_)
                throw platform::DeviceError(QStringLiteral("The device is not open"));
            if (playing_)
                return;
            playing_ = true;
            if (!system_.lateOpenError) {
                QMetaObject::invokeMethod(
                    this,
                    [this, play = ++plays_] {
                        if (playing_ && play == plays_)
                            emit started();
                    },
                    Qt::QueuedConnection);
            }
        }
        void stop() override { end(End::Stopped); }
        void close() override {
            stop();
            open_ = false;
        }
        bool playing() const { return playing_; }
        // The sound played to its end, or the server failed it.
        void finishPlaying() { end(End::ReachedEnd); }
        void failPlaying(const QString& cause) { end(End::Failed, cause); }
        int opens = 0;

      private:
        void end(End how, const QString& cause = {}) {
            if (!playing_)
                return;
            playing_ = false;
            QMetaObject::invokeMethod(
                this, [this, how, cause] { emit finished(how, cause); }, Qt::QueuedConnection);
        }
        FakeSoundSystem& system_;
        QString name_;
        bool open_ = false, playing_ = false;
        int plays_ = 0;
    };

    std::unique_ptr<platform::RecordingDevice> createRecordingDevice() override {
        auto d = std::make_unique<RecordingDevice>(*this);
        recorders.push_back(d.get());
        return d;
    }
    std::unique_ptr<platform::Player> createPlayer() override {
        auto d = std::make_unique<Player>(*this);
        players.push_back(d.get());
        return d;
    }
    std::unique_ptr<platform::MeterCapture>
    createMeterCapture(const platform::MeterCapture::Settings& settings) override {
        auto a = std::make_unique<MeterCapture>(*this, settings);
        inputs.push_back(a.get());
        return a;
    }
    platform::SoundServerView server() const override {
        platform::SoundServerView view;
        if (settling) {
            view.reach = platform::SoundServerView::Reach::Connecting;
            return view;
        }
        if (!serverUp) {
            view.reach = platform::SoundServerView::Reach::Absent;
            return view;
        }
        view.reach = platform::SoundServerView::Reach::Present;
        view.productName = product;
        for (const Source& src : sources)
            view.sources.push_back({src.name.toUtf8(), src.description, src.name == defaultSource});
        return view;
    }

    // The server's state changed (after the test changed the fields above): told from the
    // event loop, as the real one tells it.
    void announceChange() {
        QMetaObject::invokeMethod(
            qApp, [this] { emit platform::SoundSystem::changed(); }, Qt::QueuedConnection);
    }

    // Queues one level (a peak magnitude) for every capture that runs; it arrives from the event
    // loop. A capture that is gone or stopped by then receives nothing.
    void deliver(int peak) {
        for (MeterCapture* in : inputs) {
            ++in->measured;
            QMetaObject::invokeMethod(
                qApp,
                [this, in, peak] {
                    if (std::ranges::find(inputs, in) != inputs.end() && in->isRunning())
                        emit in->levelMeasured(peak);
                },
                Qt::QueuedConnection);
        }
    }
    // The devices made so far, newest last (captures: those still alive). Tests own the windows,
    // and so the devices, for longer than they use the device lists.
    std::vector<MeterCapture*> inputs;
    std::vector<RecordingDevice*> recorders;
    std::vector<Player*> players;
};
