#pragma once
#include <QString>
#include <QStringList>

namespace platform {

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
    // Runs one of the system tools named by the command-interpreter parameters the recorder
    // knows ("/c control mmsys.cpl,0,1 -s -t 600", "/c sndvol.exe"), mapped to this desktop.
    virtual void runSystemTool(const QString& parameters) = 0;
};

} // namespace platform
