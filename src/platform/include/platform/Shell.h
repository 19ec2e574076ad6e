#pragma once
#include <QString>
#include <QStringList>

namespace platform {

enum class SoundSettings {
    Inputs, // where the default input is chosen
    Volume, // the volume control
};

// Starting other programs. Nothing here reports a failure: the recorder never looks at the
// outcome of a launch.
class Shell {
  public:
    virtual ~Shell() = default;
    // Opens a document or a web address with the desktop's default handler. A relative name
    // is taken relative to the current folder.
    virtual void openDocument(const QString& nameOrUrl) = 0;
    // Starts a program detached, without waiting. A relative name containing no "/" is looked
    // for in the current folder, not on the search path.
    virtual void startProgram(const QString& program, const QStringList& args, bool hidden) = 0;
    // Opens the desktop's sound settings on the page asked for, with the first of the tools
    // that offer it (a volume control, GNOME's or KDE's sound settings) that is installed.
    virtual void openSoundSettings(SoundSettings page) = 0;
};

} // namespace platform
