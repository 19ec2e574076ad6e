// Program entry: unit start-up, the application object, the main window (the About window is
// made when first asked for), the message loop.
#include "about/AboutWindow.h"
#include "platform/Application.h"
#include "platform/Endings.h"
#include "platform/Logging.h"
#include "platform/Platform.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSessionManager>
#include <QStandardPaths>
#include <memory>

namespace {

// Tells the sound system to connect once `window` has been drawn for the first time.
class ConnectAfterFirstDrawing : public QObject {
  public:
    ConnectAfterFirstDrawing(QWidget* window, platform::SoundSystem* sound) : sound_(sound) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the drawing has reached the display.
            QMetaObject::invokeMethod(
                this, [this] { sound_->startConnecting(); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    platform::SoundSystem* sound_;
};

} // namespace

int main(int argc, char* argv[]) {
    const std::jthread fonts = platform::ReadFontsAhead();
    // Window position and stay-on-top need the X11 window system; XWayland offers it too.
    const bool forcedX11 =
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY");
    if (forcedX11)
        qputenv("QT_QPA_PLATFORM", "xcb");
    // The window's drawings reach the display through its connection rather than shared memory:
    // a shared image makes every drawing wait for the display to be done with the one before,
    // and the display's notice of that wakes the program, twice a second for the text cursor
    // alone, while what this window redraws at a time is small. A user's own choice stands.
    const bool unsharedImages = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (unsharedImages)
        qputenv("QT_XCB_NO_MITSHM", "1");

    // The sound server is connected once the window has been drawn (below).
    platform::SystemPlatform system(platform::SoundStart::WhenNeeded);
    const QString program = QFileInfo(system.files->executablePath()).path();
    // However it was started, the program runs in its own folder: the help document and the
    // MP3 encoder are looked up in the current folder.
    try {
        system.files->setCurrentFolder(program);
    } catch (const platform::IOError& e) {
        qCWarning(platform::lcFiles, "Cannot run in %s: %s", qPrintable(program),
                  qPrintable(e.text()));
    }
    UserFolders user;
    user.home = QDir::homePath();
    user.configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    user.music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const UnitStart unit = UnitStartup(system.files->executablePath(), *system.files, user);
    if (!unit.UserDataFolder.isEmpty())
        QDir().mkpath(unit.UserDataFolder);

    QApplication app(argc, argv);
    // Both were read as the display was opened; the programs this one starts (the sound
    // settings, the help viewer, the encoder) choose for themselves.
    if (forcedX11)
        qunsetenv("QT_QPA_PLATFORM");
    if (unsharedImages)
        qunsetenv("QT_XCB_NO_MITSHM");
    platform::InitializeApplication();

    auto* form = new MainWindow(unit, system.view());
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    std::unique_ptr<AboutWindow> info;
    form->setMakeAbout([&] {
        info = std::make_unique<AboutWindow>(form->versionText(), system.shell.get());
        return info.get();
    });
    // A request to end from outside (logout, a service manager, a terminal) ends as the close
    // box does: the take is finished and saved, the settings are written.
    try {
        auto* endings = new platform::TerminationSignals(form);
        QObject::connect(endings, &platform::TerminationSignals::received, form,
                         [form] { form->close(); });
    } catch (const platform::Error& e) {
        qCWarning(platform::lcFiles, "%s", qPrintable(e.text()));
    }
    // The session ends: whatever comes next, the take is complete on the disk.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form,
                     [form](QSessionManager&) { form->FinishTake(); });
    // Loading the sound libraries and connecting would share the machine with the window's
    // first drawing; they begin right after it. A device wanted before (the meter at the first
    // activation, a take at launch) begins them itself.
    ConnectAfterFirstDrawing connectSound(form, system.sound.get());
    // A close command may have come while the window was being created.
    int code = 0;
    if (!form->TerminationRequested()) {
        form->show();
        code = QApplication::exec();
    }
    info.reset();
    delete form;
    return code;
}
