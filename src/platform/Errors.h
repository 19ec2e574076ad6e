#pragma once
// Errors that a handler lets escape. They end the running handler and are shown by the
// window's event entry in the application's error box; nothing else catches them.
#include <QString>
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

} // namespace platform
