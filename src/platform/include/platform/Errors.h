#pragma once
// How every interface of the platform, and the recorder's parts, tell what became of a call:
// - A call that fails throws Error (IOError for files, DeviceError for sound devices), its text
//   in words for the user. None answers false and keeps the reason somewhere else.
// - An answer that is not a failure is a documented result type: TargetRefusal, TrashMove,
//   TakeRepair, NameHolds, Processes::KillResult, OpenOutcome, or the plain answer of a call
//   that only asks.
// - What comes after the call has returned (a device's end, a server that fails later, a
//   signal from the system) is a Qt signal; a failure told that way carries the text the call
//   would have thrown. A function handed to a call is work it runs (a command's handler, an
//   answer sent later, work at exit), never a notice.
// A handler lets these errors escape: they end it and are shown by the window's event entry in
// the application's error box. A caller that can go on after a failure catches it and logs it.
#include <QString>
#include <cstring>
#include <stdexcept>

namespace platform {

class Error : public std::runtime_error {
  public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

  private:
    QString text_;
};

// A file could not be created, written or read; the text names the cause ("Permission denied").
class IOError : public Error {
  public:
    using Error::Error;
};

// A sound device refused a command; the text is the device's description of the failure.
class DeviceError : public Error {
  public:
    using Error::Error;
};

// The system's words for an errno value ("No space left on device"), for the texts above. Safe
// on any thread: the recording writer uses it too.
inline QString ErrnoText(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

} // namespace platform
