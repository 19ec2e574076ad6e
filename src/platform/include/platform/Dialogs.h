#pragma once
#include <QString>
#include <optional>

class QWidget;

namespace platform {

// Modal dialogs. Each keeps the event loop running while it is open, as the program expects:
// timers, sound notices and remote commands go on meanwhile.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The window every dialog belongs to: dialogs open in front of it, and stay on top when
    // it does, whichever window is active at the time. Null: no owner.
    virtual void setOwner(QWidget* owner) { (void)owner; }
    // Plain message, no icon, one OK button, captioned with the application title.
    virtual void message(const QString& text) = 0;
    virtual void warning(const QString& text) = 0;
    // An error dialog with the platform's caption for errors.
    virtual void error(const QString& text) = 0;
    // The application's default error box for an error that escaped a handler.
    virtual void applicationError(const QString& text) = 0;
    // Yes/No question with a question icon; true for Yes. No is the default button.
    virtual bool confirm(const QString& text) = 0;
    // Folder chooser showing folders only; nullopt when cancelled.
    virtual std::optional<QString> selectDirectory(const QString& caption, const QString& root,
                                                   const QString& initial) = 0;
    virtual void beep() = 0;
};

} // namespace platform
