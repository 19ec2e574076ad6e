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

// The desktop tools that stand in for the original control panel and volume tool, most
// specific first.
QList<Command> systemToolCandidates(const QString& parameters) {
    const Command kde{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
    const Command gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
    if (parameters == QLatin1String("/c control mmsys.cpl,0,1 -s -t 600"))
        return {{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}}, gnome, kde};
    if (parameters == QLatin1String("/c sndvol.exe"))
        return {{QStringLiteral("pavucontrol"), {}}, gnome, kde};
    return {};
}

class DesktopShell final : public Shell {
  public:
    OpenOutcome openDocument(const QString& nameOrUrl) override {
        if (nameOrUrl.isEmpty())
            return OpenOutcome::Handed;
        QUrl url(nameOrUrl);
        if (url.scheme().size() <= 1) { // a name, or a path with a drive letter's look
            const QFileInfo file(QDir::current(), nameOrUrl);
            if (!file.exists())
                return OpenOutcome::NoSuchFile;
            url = QUrl::fromLocalFile(file.absoluteFilePath());
        } else if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
            return OpenOutcome::NoSuchFile;
        }
        // False only when no launcher was found or it could not be started.
        return QDesktopServices::openUrl(url) ? OpenOutcome::Handed : OpenOutcome::NoHandler;
    }

    void startProgram(const QString& program, const QStringList& args, bool) override {
        QString path = program;
        if (!program.contains(QLatin1Char('/')))
            path = QDir::current().absoluteFilePath(program);
        QProcess::startDetached(path, args, QDir::currentPath());
    }

    void runSystemTool(const QString& parameters) override {
        for (const Command& c : systemToolCandidates(parameters)) {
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
