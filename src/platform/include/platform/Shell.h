#pragma once
#include <QString>
#include <QStringList>

namespace platform {

enum class SoundSettings {
    Inputs, // where the default input is chosen
    Volume, // the volume control
};

// What became of a request to open a document.
enum class OpenOutcome {
    Handed,     // a handler took it (whatever it then makes of it)
    NoSuchFile, // a local name that leads to no file
    NoHandler,  // the desktop has nothing that opens documents (no xdg-open)
};

// Starting other programs. Nothing here throws: a launch that fails is not an error of the
// recorder's own.
class Shell {
  public:
    virtual ~Shell() = default;
    // Opens a document or a web address with the desktop's default handler. A relative name
    // is taken relative to the current folder. An empty name opens nothing and counts as
    // handed on.
    virtual OpenOutcome openDocument(const QString& nameOrUrl) = 0;
    // Starts a program detached, without waiting. A relative name containing no "/" is looked
    // for in the current folder, not on the search path.
    virtual void startProgram(const QString& program, const QStringList& args, bool hidden) = 0;
    // Opens the desktop's sound settings on the page asked for, with the first of the tools
    // that offer it (a volume control, GNOME's or KDE's sound settings) that is installed.
    virtual void openSoundSettings(SoundSettings page) = 0;
};

} // namespace platform
