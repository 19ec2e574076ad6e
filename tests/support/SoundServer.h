#pragma once
// A private sound server for one test executable: its own runtime folder, a null sink
// "vsink" ("Virtual_Speakers") and a capture source "vmic" ("Virtual_Microphone") remapped from
// the sink's monitor, both defaults. Whatever is played into vsink comes out of vmic.
// The process's PULSE_SERVER points at it while it lives; the destructor stops it.
// PQX_SOUND_SERVER=pipewire picks PipeWire with its PulseAudio-compatible server (and a
// session manager on a private session bus); anything else picks PulseAudio. Neither ever meets
// the caller's session bus or display.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class SoundServer {
  public:
    enum class Kind { PulseAudio, PipeWire };
    // The server the tests run against, from PQX_SOUND_SERVER.
    static Kind kind();
    struct Source {
        QString name;        // source name, for example "vmic2"
        QString description; // shown to users; underscores instead of blanks
    };
    struct Options {
        bool withSinkAndSource = true;    // false: a server with no sink and no source at all
        std::vector<Source> extraSources; // further null-sink/remap pairs
        bool keepSinkBusy = true;         // a silent stream so the null sink renders in time
        // Wait at each start until a capture of vmic keeps pace with the clock (about 2 s on a
        // fresh server); only cases that capture need it.
        bool warmUpCapture = true;
    };

    SoundServer();
    explicit SoundServer(Options options);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool running() const { return running_; }
    QString address() const { return address_; }
    // Runs pactl against this server; returns its standard output, or a null string on failure.
    QString pactl(const QStringList& args) const;
    // Plays a WAV file into the default sink and returns at once.
    std::unique_ptr<QProcess> play(const QString& wavFile) const;
    // Environment for child processes that must reach this server.
    QProcessEnvironment environment() const;
    // Waits until a capture of the default source keeps pace with the clock, which a fresh
    // server's does only after about 2 s; at once when it did since the last start. False when
    // it did not within 5 s.
    bool warmUpCapture();
    // Waits until the default source carries sound louder than a tenth of full scale (a tone
    // that was started is flowing); false when none came within `ms`.
    bool waitForSound(int ms) const;
    // Stops the server now (a server that goes away during a test).
    void stop();
    // Stops the server and starts it again at the same address, with the same devices.
    void restart();
    // The server's process (pipewire-pulse on PipeWire), for a test that freezes it.
    qint64 pid() const { return server_.processId(); }
    // The default source stops delivering sound while streams stay connected: the session
    // manager dies on PipeWire (every link goes), the source is suspended on PulseAudio.
    void stallCapture();
    // Sound flows again after stallCapture(), where the server allows it (PulseAudio); false
    // where it cannot (PipeWire's links do not come back).
    bool resumeCapture();

    // Writes a sine tone as 16-bit WAV (sox); returns false when it could not.
    static bool makeTone(const QString& path, double frequency, double seconds, int rate = 44100,
                         int channels = 1, double amplitude = 0.5);

  private:
    void launch();
    bool startPulseAudio(const Options& options, const QProcessEnvironment& env);
    bool startPipeWire(const Options& options, const QProcessEnvironment& env);
    bool waitUntilAnswering(int ms) const;
    bool waitForSource(const QString& name, int ms) const;
    bool waitUntilDeliveringInTime(int ms) const;
    // Starts raw 16-bit 44.1 kHz capture of the default source; false when parec did not start.
    bool startCapture(QProcess& capture, int channels) const;
    void restartSinkClock() const;
    Options options_;
    Kind kind_;
    QTemporaryDir runtime_;
    QString address_;
    QProcess server_;         // pulseaudio, or pipewire-pulse
    QProcess bus_;            // PipeWire only: the private session bus
    QProcess pipewire_;       // PipeWire only
    QProcess sessionManager_; // PipeWire only
    QProcess silence_;
    bool running_ = false;
    bool warm_ = false;
    QByteArray oldServer_;
};

// One server for the cases of a test executable that leave it as they found it: started with
// the first lease, stopped when the executable ends. While a lease lives PULSE_SERVER points at
// the shared server; the lease gives back the previous value. It starts without the capture
// warm-up: a case that captures calls warmUpCapture(), which costs little once the server has
// run for a while.
class SharedSoundServer {
  public:
    SharedSoundServer();
    ~SharedSoundServer();
    SharedSoundServer(const SharedSoundServer&) = delete;
    SharedSoundServer& operator=(const SharedSoundServer&) = delete;
    SoundServer& operator*() const { return *server_; }
    SoundServer* operator->() const { return server_; }
    // Stops the shared server if one was started (the test entry calls it before the
    // application object goes).
    static void stopAll();

  private:
    SoundServer* server_;
    QByteArray previous_;
};

// A process stopped with SIGSTOP for as long as this lives (or until `resume()`): a server that
// stops answering. A process that is not running (pid 0) is left alone, as kill(0, ...) would
// stop the test's own process group.
class FrozenProcess {
  public:
    explicit FrozenProcess(qint64 pid);
    ~FrozenProcess() { resume(); }
    FrozenProcess(const FrozenProcess&) = delete;
    FrozenProcess& operator=(const FrozenProcess&) = delete;
    void resume();
    qint64 pid;
};
