#pragma once
// The ways a process is told to end other than by its own window, so that a take is finished
// whichever way the program ends.
#include <QObject>
#include <functional>

namespace platform {

// Tells by received(), from the event loop of the thread it was made on and never inside the
// signal handler, when SIGTERM, SIGINT or SIGHUP asks the process to end. Several may come
// together (a logout sends more than one): each is told, none ends the process before its
// notice is handled. Make one, once the application object exists. Throws Error when the watch
// cannot be set up; the signals keep their default action then.
class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject* parent = nullptr);

  signals:
    void received(int signal);
};

// Work that must still be done when the process ends through exit() from deep inside a library
// (the display connection was lost, and the window system's library ends the process there):
// run at exit, in the order registered, unless withdrawn first. The work runs while other
// threads still run, and must not need the event loop.
class ExitHook {
  public:
    explicit ExitHook(std::function<void()> work);
    ~ExitHook(); // withdraws it
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;

  private:
    unsigned id_;
};

} // namespace platform
