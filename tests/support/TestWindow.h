#pragma once
// A main window built as the program builds it, in a private program folder, with scripted
// dialogs and launches, the scripted sound system and the files of the private folder with
// failures a test can inject. A test whose subject is the sound server asks for the real sound
// system, against the private server it started.
#include "Controls.h"
#include "FakeFiles.h"
#include "FakeSound.h"
#include "Fakes.h"
#include "Print.h"
#include "platform/SystemParts.h"
#include "window/MainWindow.h"

#include <QTemporaryDir>
#include <memory>

struct TestEnvironment {
    enum class Sound { Real, Scripted };
    // The clipboard, the process list and the sleep inhibitor: fakes, or the real ones where
    // they are the subject.
    enum class System { Fakes, Real };
    explicit TestEnvironment(Sound s = Sound::Scripted, System system = System::Fakes) {
        if (s == Sound::Scripted) {
            auto f = std::make_unique<FakeSoundSystem>();
            scripted = f.get();
            sound = std::move(f);
        } else {
            sound = platform::makeSoundSystem();
        }
        if (system == System::Real) {
            processes = platform::makeProcesses();
            clipboard = platform::makeClipboard();
            inhibitor = platform::makePowerInhibitor();
        }
    }
    QTemporaryDir programFolder;
    FakeDialogs dialogs;
    FakeShell shell;
    std::unique_ptr<FakeFiles> files = std::make_unique<FakeFiles>();
    std::unique_ptr<platform::Processes> processes = std::make_unique<FakeProcesses>();
    std::unique_ptr<platform::Clipboard> clipboard = std::make_unique<FakeClipboard>();
    std::unique_ptr<platform::SoundSystem> sound;
    FakeSoundSystem* scripted = nullptr; // the sound system when it is the scripted one
    // Listens inside the program folder, so that tests never meet a recorder of the user.
    std::unique_ptr<platform::RemoteTransport> remote =
        platform::makeRemoteTransport(programFolder.filePath(QStringLiteral("TFormQuorvax")));
    std::unique_ptr<platform::PowerInhibitor> inhibitor = std::make_unique<FakeInhibitor>();
    int terminations = 0;

    platform::Platform view() {
        return {&dialogs,        &shell,      files.get(),  processes.get(),
                clipboard.get(), sound.get(), remote.get(), inhibitor.get()};
    }
    QString folder() const { return programFolder.path(); }
    QString path(const QString& name) const { return programFolder.filePath(name); }
    UnitStart unit() { return UnitStartup(path(QStringLiteral("phonoquillatix")), *files); }

    // The window after its creation handler and its first scan of the sources (which waits
    // for a real server's first answer), not yet shown.
    std::unique_ptr<MainWindow> makeWindow();
    // The same, from a unit start-up of the test's own.
    std::unique_ptr<MainWindow> makeWindow(const UnitStart& unit);
};

// Lets queued events run for about `ms` milliseconds.
void PumpEvents(int ms);
// Lets events run until `done` holds or `ms` pass; returns whether it held.
bool PumpUntil(const std::function<bool()>& done, int ms);
// Waits until `done` holds or `ms` pass without letting events run, as a GUI thread held up in
// a handler would; returns whether it held.
bool WaitWithoutEvents(const std::function<bool()>& done, int ms);
// The build folder, where the program and its helpers are: CTest says, else the test's parent.
QString BuildDir();

// STOP, and the wait until the take is complete on the disk, which the window does not wait for.
inline bool ClickStopAndWait(MainWindow& w, int ms = 5000) {
    w.Click(ui(w).stopButton);
    return PumpUntil([&] { return !w.TakeFinishing(); }, ms);
}

// A copy of `program` that any user may run, whatever the permissions of the folders that
// hold the build (tests run some programs as another user).
QString CopyForAnyUser(const QString& program);
