#pragma once
// Errors that a handler lets escape. They end the running handler and are shown by the
// window's event entry in the application's error box; nothing else catches them.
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
