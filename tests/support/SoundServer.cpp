#include "SoundServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

SoundServer::SoundServer() : SoundServer(Options{}) {}

SoundServer::SoundServer(Options options) {
    oldServer_ = qgetenv("PULSE_SERVER");
    if (!runtime_.isValid())
        return;
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = runtime_.filePath(QStringLiteral("native"));
    address_ = QStringLiteral("unix:") + socket;
    options_ = std::move(options);
    launch();
}

void SoundServer::restart() {
    stop();
    launch();
}

void SoundServer::launch() {
    const Options& options = options_;
    const QString socket = address_.mid(5);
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
    if (options.withSinkAndSource) {
        args << QStringLiteral("--load=module-null-sink sink_name=vsink "
                               "sink_properties=device.description=Virtual_Speakers")
             << QStringLiteral("--load=module-remap-source master=vsink.monitor source_name=vmic "
                               "source_properties=device.description=Virtual_Microphone");
        for (const Source& s : options.extraSources)
            args << QStringLiteral("--load=module-null-sink sink_name=%1_sink "
                                   "sink_properties=device.description=%2_Out")
                        .arg(s.name, s.description)
                 << QStringLiteral("--load=module-remap-source master=%1_sink.monitor "
                                   "source_name=%1 source_properties=device.description=%2")
                        .arg(s.name, s.description);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("HOME"), runtime_.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // The server must never meet the caller's desktop: with a session bus it tries to own
    // org.PulseAudio1 and exits when the desktop's server holds it, and through DISPLAY D-Bus can
    // autolaunch onto the desktop's bus.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                             "XAUTHORITY", "DBUS_SYSTEM_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start(QStringLiteral("pulseaudio"), args);
    if (!server_.waitForStarted(5000))
        return;
    qputenv("PULSE_SERVER", address_.toUtf8());
    if (!waitUntilAnswering(10000))
        return;
    if (options.withSinkAndSource) {
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("vsink")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")});
        if (options.keepSinkBusy) {
            silence_.setProcessEnvironment(environment());
            silence_.setStandardInputFile(QStringLiteral("/dev/zero"));
            silence_.start(QStringLiteral("pacat"),
                           {QStringLiteral("--playback"), QStringLiteral("--latency-msec=20"),
                            QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                            QStringLiteral("--format=s16le")});
            silence_.waitForStarted(5000);
        }
    }
    running_ = true;
    // A freshly started server delivers late for about its first second.
    QThread::msleep(1200);
}

SoundServer::~SoundServer() {
    stop();
    if (oldServer_.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", oldServer_);
}

void SoundServer::stop() {
    for (QProcess* p : {&silence_, &server_}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    running_ = false;
}

QProcessEnvironment SoundServer::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address_);
    return env;
}

QString SoundServer::pactl(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool SoundServer::waitUntilAnswering(int ms) const {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (server_.state() == QProcess::NotRunning)
            return false;
        if (!pactl({QStringLiteral("info")}).isNull())
            return true;
        QThread::msleep(100);
    }
    return false;
}

std::unique_ptr<QProcess> SoundServer::play(const QString& wavFile) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=50"), wavFile});
    p->waitForStarted(5000);
    return p;
}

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
