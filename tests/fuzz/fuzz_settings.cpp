// Any bytes as a settings file: the text rules must hold for them, the settings read from them
// must write and read back alike, and a window must read them without crashing or hanging and
// write its five lines back afterwards.
#include "platform/Application.h"
#include "platform/SystemParts.h"
#include "support/FakeSound.h"
#include "support/Fakes.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QHash>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

// One window for the whole run, in a private program folder; each input is read into it.
struct Harness {
    QTemporaryDir folder;
    FakeDialogs dialogs;
    FakeShell shell;
    std::unique_ptr<platform::Files> files = platform::makeFiles();
    std::unique_ptr<platform::Processes> processes = platform::makeProcesses();
    std::unique_ptr<platform::Clipboard> clipboard = platform::makeClipboard();
    // A sound system without a server: the window's creation reports that once, before any
    // input.
    FakeSoundSystem sound;
    // Commands are listened for inside the private folder, never where a user's recorder is.
    std::unique_ptr<platform::RemoteTransport> remote =
        platform::makeRemoteTransport(folder.filePath(QStringLiteral("TFormQuorvax")));
    std::unique_ptr<MainWindow> window;

    Harness() {
        sound.serverUp = false;
        const platform::Platform view{&dialogs,        &shell, files.get(), processes.get(),
                                      clipboard.get(), &sound, remote.get()};
        window = std::make_unique<MainWindow>(
            UnitStartup(folder.filePath(QStringLiteral("phonoquillatix")), *files), view);
        window->setTerminateApplication([] {});
    }
};

Harness* harness() {
    static int argc = 1;
    static char name[] = "fuzz_settings";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        platform::InitializeApplication();
        return a;
    }();
    (void)app;
    static Harness* h = new Harness;
    return h;
}

void checkTextRules(const QByteArray& bytes) {
    const core::DecodedText text = core::DecodeTextLines(bytes);
    for (const QString& line : text.lines)
        check(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
    // What is written in the encoding found reads back as the same lines.
    const core::DecodedText again =
        core::DecodeTextLines(core::EncodeTextLines(text.lines, text.encoding));
    check(again.encoding == text.encoding && again.lines == text.lines);

    for (const QString& line : text.lines) {
        const std::optional<core::SettingLine> s = core::SplitSettingLine(line);
        if (!s)
            continue;
        check(s->key.endsWith(QLatin1Char('=')) && s->key.size() > 1 && s->key + s->value == line);
        core::SettingFields fields(s->value);
        int count = 0;
        while (const std::optional<QString> f = fields.next()) {
            check(!f->contains(QLatin1Char(',')));
            check(++count == 1 || f->size() < 100);
            if (const std::optional<std::int32_t> v = core::SettingToInt(*f))
                check(core::SettingToInt(QString::number(*v)) == v);
        }
        const core::LastFileParts parts = core::SplitLastFile(s->value);
        check(s->value.startsWith(parts.folder) && s->value.contains(parts.name));
    }
}

// The settings read from any bytes are written as five lines, and reading those again gives the
// same settings back: nothing read can break the file the next start reads. Only a record-at-
// launch text other than "1" may be lost, when a long one no longer fits its line's fields.
void checkSettings(const QByteArray& bytes) {
    const core::Settings settings = core::Settings::read(bytes);
    const QByteArray written = settings.write();
    const core::DecodedText text = core::DecodeTextLines(written);
    check(text.encoding == settings.encoding && text.lines.size() == 5);
    const core::Settings again = core::Settings::read(written);
    check(again.encoding == settings.encoding);
    check(again.top.value_or(0) == settings.top.value_or(0) &&
          again.left.value_or(0) == settings.left.value_or(0));
    check(again.stayOnTop == settings.stayOnTop);
    check((again.recordAtLaunch == QLatin1String("1")) ==
          (settings.recordAtLaunch == QLatin1String("1")));
    check(again.lastFile == settings.lastFile && again.notifyIfExists == settings.notifyIfExists);
    for (core::FormatList list : core::FormatLists)
        check(again.pick(list).row == settings.pick(list).row);
    check(core::Settings::read(again.write()).write() == again.write());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkTextRules(bytes);
    checkSettings(bytes);
    // A window's reading and writing costs some milliseconds; one input in 64, picked by its
    // hash, keeps the fixed number of runs within a minute or so.
    if (qHash(bytes) % 64 != 0)
        return 0;

    Harness* h = harness();
    MainWindow& w = *h->window;
    const QString ini = w.settingsFileName();
    if (h->files->fileExists(ini))
        h->files->setReadOnly(ini, false);
    h->files->writeFile(ini, bytes);
    h->dialogs.calls.clear();
    w.loadSettings();
    // Its answer is always five lines, whatever it was given. Writing makes the program's
    // folder current; the fuzzer's own relative paths need the old one back.
    const QString current = h->files->currentFolder();
    w.saveSettings();
    h->files->setCurrentFolder(current);
    const QStringList kinds = h->dialogs.kinds();
    check(!kinds.contains(QStringLiteral("error")) &&
          !kinds.contains(QStringLiteral("applicationError")));
    check(core::DecodeTextLines(h->files->readFile(ini)).lines.size() == 5);
    // What the window posted to itself goes now, or it piles up over the run.
    QCoreApplication::sendPostedEvents();
    return 0;
}
