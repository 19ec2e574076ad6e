#include "platform/SystemParts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {
namespace {

struct Command {
    QString program;
    QStringList args;
};

// The tools that open each page, most specific first.
QList<Command> soundSettingsTools(SoundSettings page) {
    const Command kde{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
    const Command gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
    switch (page) {
    case SoundSettings::Inputs:
        return {{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}}, gnome, kde};
    case SoundSettings::Volume:
        return {{QStringLiteral("pavucontrol"), {}}, gnome, kde};
    }
    return {};
}

class DesktopShell final : public Shell {
  public:
    void openDocument(const QString& nameOrUrl) override {
        const QUrl url(nameOrUrl);
        if (!url.scheme().isEmpty() && url.scheme().size() > 1) {
            QDesktopServices::openUrl(url);
            return;
        }
        const QFileInfo file(QDir::current(), nameOrUrl);
        if (!nameOrUrl.isEmpty() && file.exists())
            QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
    }

    void startProgram(const QString& program, const QStringList& args, bool) override {
        QString path = program;
        if (!program.contains(QLatin1Char('/')))
            path = QDir::current().absoluteFilePath(program);
        QProcess::startDetached(path, args, QDir::currentPath());
    }

    void openSoundSettings(SoundSettings page) override {
        for (const Command& c : soundSettingsTools(page)) {
            const QString exe = QStandardPaths::findExecutable(c.program);
            if (!exe.isEmpty()) {
                QProcess::startDetached(exe, c.args);
                return;
            }
        }
    }
};

} // namespace

std::unique_ptr<Shell> makeShell() {
    return std::make_unique<DesktopShell>();
}

} // namespace platform
