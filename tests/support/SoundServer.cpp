/*
 * Runs a PulseAudio or PipeWire server as child processes in a temporary folder and drives it with
 * pactl, pacat, parec and paplay. launch() starts the chosen server, waits until it answers, sets
 * the default devices, adds a silent stream and, if asked, checks that a capture keeps pace.
 * stop() ends the processes but keeps the folder and options, so restart() comes back at the same
 * address. The helper programs find the server through environment(), so address_ must be set
 * before they run. The leases at the end share one such server between test cases.
 */
#include "SoundServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <functional>

SoundServer::SoundServer() : SoundServer(Options{}) {}

namespace {

// One string per module, with the arguments separated by blanks. PulseAudio takes it whole after
// --load=, PipeWire's path splits it at the blanks for pactl, so names and descriptions must not
// contain any. Each sink comes before the source remapped from its monitor, as a source needs its
// master to exist.
QStringList sinkAndSourceModules(const std::vector<SoundServer::Source>& extra) {
    QStringList modules = {
        QStringLiteral("module-null-sink sink_name=vsink "
                       "sink_properties=device.description=Virtual_Speakers"),
        QStringLiteral("module-remap-source master=vsink.monitor source_name=vmic "
                       "source_properties=device.description=Virtual_Microphone"),
    };
    for (const SoundServer::Source& s : extra)
        modules << QStringLiteral("module-null-sink sink_name=%1_sink "
                                  "sink_properties=device.description=%2_Out")
                       .arg(s.name, s.description)
                << QStringLiteral("module-remap-source master=%1_sink.monitor "
                                  "source_name=%1 source_properties=device.description=%2")
                       .arg(s.name, s.description);
    return modules;
}

// The condition is tested once more after the deadline, so a change during the last sleep still
// counts, and ms = 0 still tests once. A slow condition, such as one that runs pactl, can overrun
// the limit.
bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

// Asks politely first and kills after 3 s. A process that was never started or has already ended
// is skipped, so stop() can pass processes the chosen server does not use.
void end(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

} // namespace

SoundServer::Kind SoundServer::kind() {
    return qgetenv("PQX_SOUND_SERVER").trimmed().toLower() == "pipewire" ? Kind::PipeWire
                                                                         : Kind::PulseAudio;
}

SoundServer::SoundServer(Options options) : options_(std::move(options)), kind_(kind()) {
    // Read before launch() overwrites the variable. A null value means it was not set, and the
    // destructor then unsets it again.
    oldServer_ = qgetenv("PULSE_SERVER");
    if (!runtime_.isValid())
        return;
    // The folder becomes XDG_RUNTIME_DIR, which must be accessible to its owner only.
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    launch();
}

void SoundServer::restart() {
    stop();
    launch();
}

// Leaves running_ false when the server does not come up; what did start is ended by the next
// stop(). The old sockets go first because startPipeWire() takes the existence of these files as
// the sign of readiness, and a leftover would end its wait too early.
void SoundServer::launch() {
    const Options& options = options_;
    // A restart finds the previous run's sockets still there.
    for (const char* name : {"bus", "pipewire-0"})
        QFile::remove(runtime_.filePath(QString::fromLatin1(name)));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("HOME"), runtime_.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    const bool started =
        kind_ == Kind::PipeWire ? startPipeWire(options, env) : startPulseAudio(options, env);
    if (!started)
        return;
    // Playback and capture here name no device, so these defaults are what leads them to vsink and
    // vmic.
    if (options.withSinkAndSource) {
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("vsink")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")});
        if (options.keepSinkBusy) {
            // A fresh environment, because env above has no PULSE_SERVER and pacat needs the
            // address the start has just set. Zero bytes are silence in s16le, and /dev/zero never
            // runs out.
            silence_.setProcessEnvironment(environment());
            silence_.setStandardInputFile(QStringLiteral("/dev/zero"));
            silence_.start(QStringLiteral("pacat"),
                           {QStringLiteral("--playback"), QStringLiteral("--latency-msec=20"),
                            QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                            QStringLiteral("--format=s16le")});
            silence_.waitForStarted(5000);
            if (kind_ == Kind::PulseAudio)
                restartSinkClock();
        }
    }
    // Set before the warm-up, as warmUpCapture() does nothing on a server that is not running.
    running_ = true;
    warm_ = false;
    if (options.withSinkAndSource && options.warmUpCapture)
        warmUpCapture();
}

void SoundServer::restartSinkClock() const {
    // The null sink rendered up to 2 s ahead while it was idle, and a capture of its monitor
    // gets nothing until the clock catches up. Suspended and resumed once the silent stream
    // plays, it starts again from now at that stream's latency.
    const bool playing = waitFor(
        [&] {
            return !pactl({QStringLiteral("list"), QStringLiteral("short"),
                           QStringLiteral("sink-inputs")})
                        .trimmed()
                        .isEmpty();
        },
        5000);
    if (!playing)
        return;
    pactl({QStringLiteral("suspend-sink"), QStringLiteral("vsink"), QStringLiteral("1")});
    pactl({QStringLiteral("suspend-sink"), QStringLiteral("vsink"), QStringLiteral("0")});
}

bool SoundServer::warmUpCapture() {
    // A freshly started server delivers late for about its first second, and an idle null
    // sink's first capture gets nothing for longer still: wait until sound flows in time.
    if (!warm_ && running_ && options_.withSinkAndSource)
        warm_ = waitUntilDeliveringInTime(5000);
    return warm_;
}

// Raw output has no header, so the bytes read are samples from the first one on: 4 bytes per frame
// in stereo, 2 in mono. The caller owns the process and ends it.
bool SoundServer::startCapture(QProcess& capture, int channels) const {
    capture.setProcessEnvironment(environment());
    capture.start(QStringLiteral("parec"),
                  {QStringLiteral("--latency-msec=20"), QStringLiteral("--rate=44100"),
                   QStringLiteral("--channels=%1").arg(channels), QStringLiteral("--format=s16le"),
                   QStringLiteral("--raw")});
    return capture.waitForStarted(5000);
}

bool SoundServer::waitUntilDeliveringInTime(int ms) const {
    // A capture of the default source keeps pace with the clock for a while: bytes since the
    // first data match the time since then.
    constexpr double bytesPerMs = 44100.0 * 2 * 2 / 1000;
    QProcess capture;
    if (!startCapture(capture, 2))
        return false;
    QElapsedTimer total, sinceFirst;
    total.start();
    qint64 bytes = 0;
    bool ready = false;
    while (!ready && total.elapsed() < ms && capture.state() == QProcess::Running) {
        capture.waitForReadyRead(20);
        const qint64 got = capture.readAll().size();
        // The first chunk only starts the clock and is not counted, since it may hold sound
        // gathered before that moment.
        if (got > 0 && !sinceFirst.isValid())
            sinceFirst.start();
        else
            bytes += got;
        // At 150 ms, 26460 bytes would be full pace and 21168 are enough. The average runs from
        // the first data, so a gap of 100 ms without sound is forgiven only once 500 ms have
        // passed.
        ready = sinceFirst.isValid() && sinceFirst.elapsed() >= 150 &&
                double(bytes) >= 0.8 * bytesPerMs * double(sinceFirst.elapsed());
    }
    end(capture);
    return ready;
}

bool SoundServer::waitForSound(int ms) const {
    QProcess capture;
    if (!startCapture(capture, 1))
        return false;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    bool heard = false;
    while (!heard && clock.elapsed() < ms && capture.state() == QProcess::Running) {
        capture.waitForReadyRead(20);
        pending += capture.readAll();
        // Rounds down to whole 16-bit samples: of 1025 bytes 1024 are examined, and the odd one
        // stays in pending to be joined with the next read.
        const qsizetype whole = pending.size() & ~qsizetype(1);
        for (qsizetype i = 0; i < whole && !heard; i += 2) {
            // Low byte first: 0x00 0xF0 gives 0xF000, which is -4096 and loud enough. The casts
            // through quint8 keep a negative char from spreading its sign into the other byte. The
            // limit of 3000 is about 0.09 of full scale.
            const auto v =
                qint16(quint16(quint8(pending[i])) | quint16(quint8(pending[i + 1])) << 8);
            heard = v > 3000 || v < -3000;
        }
        pending.remove(0, whole);
    }
    end(capture);
    return heard;
}

bool SoundServer::startPulseAudio(const Options& options, const QProcessEnvironment& env) {
    const QString socket = runtime_.filePath(QStringLiteral("native"));
    address_ = QStringLiteral("unix:") + socket;
    // Without daemonizing, the child process is the server itself, so pid() and stop() reach it.
    // -n skips the default startup script, which leaves just the modules loaded here, and the idle
    // time of -1 keeps the server up while no client is connected.
    QStringList args = {
        QStringLiteral("--daemonize=no"),
        QStringLiteral("--exit-idle-time=-1"),
        QStringLiteral("-n"),
        QStringLiteral("--use-pid-file=no"),
        QStringLiteral("--disable-shm=yes"),
        QStringLiteral("--log-target=stderr"),
        QStringLiteral("--log-level=error"),
        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
    };
    if (options.withSinkAndSource)
        for (const QString& module : sinkAndSourceModules(options.extraSources))
            args << QStringLiteral("--load=") + module;
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start(QStringLiteral("pulseaudio"), args);
    if (!server_.waitForStarted(5000))
        return false;
    qputenv("PULSE_SERVER", address_.toUtf8());
    return waitUntilAnswering(10000);
}

bool SoundServer::startPipeWire(const Options& options, const QProcessEnvironment& baseEnv) {
    // The session manager wants a session bus: a private one, in the runtime folder.
    QProcessEnvironment env = baseEnv;
    const QString busSocket = runtime_.filePath(QStringLiteral("bus"));
    bus_.setProcessEnvironment(env);
    bus_.setStandardOutputFile(QProcess::nullDevice());
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile"), QStringLiteral("--address=unix:path=") + busSocket});
    // A started process need not be listening yet; the socket file shows that it is.
    if (!bus_.waitForStarted(5000) || !waitFor([&] { return QFile::exists(busSocket); }, 5000))
        return false;
    // Replaces the disabled address that environment() put there, for the PipeWire processes only.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + busSocket);
    // Quiet unless something goes wrong; the null sink's occasional xruns are no test's concern.
    env.insert(QStringLiteral("PIPEWIRE_LOG_LEVEL"), QStringLiteral("E"));
    env.insert(QStringLiteral("WIREPLUMBER_DEBUG"), QStringLiteral("E"));

    for (QProcess* p : {&pipewire_, &sessionManager_, &server_}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
    }
    // The session manager and the Pulse server are both clients of pipewire, so its socket must
    // exist before they start.
    pipewire_.start(QStringLiteral("pipewire"), {});
    if (!pipewire_.waitForStarted(5000) ||
        !waitFor([&] { return QFile::exists(runtime_.filePath(QStringLiteral("pipewire-0"))); },
                 5000))
        return false;
    sessionManager_.start(QStringLiteral("wireplumber"), {});
    server_.start(QStringLiteral("pipewire-pulse"), {});
    if (!sessionManager_.waitForStarted(5000) || !server_.waitForStarted(5000))
        return false;
    address_ = QStringLiteral("unix:") + runtime_.filePath(QStringLiteral("pulse/native"));
    qputenv("PULSE_SERVER", address_.toUtf8());
    if (!waitUntilAnswering(10000))
        return false;
    if (!options.withSinkAndSource) {
        // The compatible server loads a stand-in output of its own when there is none; a server
        // without any device is asked for here.
        pactl({QStringLiteral("unload-module"), QStringLiteral("module-always-sink")});
        return true;
    }
    // The string splits into module name and arguments, for example "module-null-sink",
    // "sink_name=vsink" and the properties. Only a null result is a failure.
    for (const QString& module : sinkAndSourceModules(options.extraSources))
        if (pactl(QStringList{QStringLiteral("load-module")} +
                  module.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                .isNull())
            return false;
    // Devices appear once the session manager has set them up.
    if (!waitForSource(QStringLiteral("vmic"), 10000))
        return false;
    for (const Source& s : options.extraSources)
        if (!waitForSource(s.name, 10000))
            return false;
    return true;
}

bool SoundServer::waitForSource(const QString& name, int ms) const {
    return waitFor(
        [&] {
            // The fields are separated by tabs and the second is the name. It is compared whole,
            // so "vmic2" does not pass for "vmic". A failed pactl call yields one empty line,
            // which matches nothing.
            const QStringList lines =
                pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                    .split(QLatin1Char('\n'));
            for (const QString& line : lines)
                if (line.section(QLatin1Char('\t'), 1, 1) == name)
                    return true;
            return false;
        },
        ms);
}

SoundServer::~SoundServer() {
    stop();
    if (oldServer_.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", oldServer_);
}

// Clients go before what they depend on: the silent stream, the Pulse server, the session manager,
// pipewire, then the bus. address_ stays as it is for a restart.
void SoundServer::stop() {
    for (QProcess* p : {&silence_, &server_, &sessionManager_, &pipewire_, &bus_})
        end(*p);
    running_ = false;
    warm_ = false;
}

// running_ and warm_ keep their values, so neither a new lease nor warmUpCapture() notices the
// stall. The test that caused it has to resume or restart.
void SoundServer::stallCapture() {
    if (kind_ == Kind::PipeWire) {
        sessionManager_.kill();
        sessionManager_.waitForFinished(3000);
    } else {
        pactl({QStringLiteral("suspend-source"), QStringLiteral("vmic"), QStringLiteral("1")});
    }
}

bool SoundServer::resumeCapture() {
    if (kind_ == Kind::PipeWire)
        return false;
    return !pactl({QStringLiteral("suspend-source"), QStringLiteral("vmic"), QStringLiteral("0")})
                .isNull();
}

QProcessEnvironment SoundServer::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing started here may meet the caller's desktop: with a session bus a server tries to
    // own org.PulseAudio1 and exits when the desktop's server holds it, and through DISPLAY D-Bus
    // can autolaunch onto the desktop's bus.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                             "DBUS_SYSTEM_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    // An address no client can connect to. With the variable merely unset, a D-Bus library would
    // look for a bus by itself.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("PULSE_SERVER"), address_);
    return env;
}

// Blocks for up to 10 s. Callers tell failure from empty output with isNull(), not isEmpty().
QString SoundServer::pactl(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    // Not null on success, even for a command that prints nothing.
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return out.isNull() ? QStringLiteral("") : out;
}

bool SoundServer::waitUntilAnswering(int ms) const {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // A server that has exited will not answer any more, so the wait ends at once.
        if (server_.state() == QProcess::NotRunning)
            return false;
        if (!pactl({QStringLiteral("info")}).isNull())
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Destroying the returned process kills the player, so the caller keeps it for as long as the
// sound is needed.
std::unique_ptr<QProcess> SoundServer::play(const QString& wavFile) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), wavFile});
    p->waitForStarted(5000);
    return p;
}

// Needs no server. QString::number() keeps six significant digits, so 440.1234 Hz reaches sox as
// 440.123.
bool SoundServer::makeTone(const QString& path, double frequency, double seconds, int rate,
                           int channels, double amplitude) {
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
               QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
               QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
               QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"),
               QString::number(amplitude)});
    return sox.waitForFinished(30000) && sox.exitCode() == 0;
}

namespace {
// Created on first use and returned by reference, so that a lease can fill it and stopAll() can
// empty it.
std::unique_ptr<SoundServer>& sharedServer() {
    static std::unique_ptr<SoundServer> server;
    return server;
}
} // namespace

// previous_ is read before the body runs, because starting or restarting the server changes
// PULSE_SERVER.
SharedSoundServer::SharedSoundServer() : previous_(qgetenv("PULSE_SERVER")) {
    std::unique_ptr<SoundServer>& shared = sharedServer();
    if (!shared) {
        SoundServer::Options options;
        options.warmUpCapture = false;
        shared = std::make_unique<SoundServer>(options);
    } else if (!shared->running())
        shared->restart(); // a case before took it away
    server_ = shared.get();
    // Needed for a server that was already running too, as the lease before put the old value
    // back.
    qputenv("PULSE_SERVER", server_->address().toUtf8());
}

SharedSoundServer::~SharedSoundServer() {
    if (previous_.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous_);
}

// No lease may be used after this, since it holds a plain pointer to the server. A later lease
// would start a new one.
void SharedSoundServer::stopAll() {
    sharedServer().reset();
}

FrozenProcess::FrozenProcess(qint64 p) : pid(p) {
    if (pid > 0)
        ::kill(pid_t(pid), SIGSTOP);
}

// Clearing pid makes a second call, such as the destructor's, do nothing, so a process that later
// gets the same number is not signalled.
void FrozenProcess::resume() {
    if (pid > 0)
        ::kill(pid_t(pid), SIGCONT);
    pid = 0;
}
