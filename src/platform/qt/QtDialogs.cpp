#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/SystemParts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace platform {
namespace {

class QtDialogs final : public Dialogs {
  public:
    void setOwner(QWidget* owner) override { owner_ = owner; }

    void message(const QString& text) override {
        show(QMessageBox::NoIcon, ApplicationTitle, text);
    }
    void warning(const QString& text) override {
        show(QMessageBox::Warning, QStringLiteral("Warning"), text);
    }
    void error(const QString& text) override {
        show(QMessageBox::Critical, QStringLiteral("Error"), text);
    }
    void applicationError(const QString& text) override {
        show(QMessageBox::Critical, ApplicationTitle, text);
    }
    bool confirm(const QString& text) override {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                        QMessageBox::Yes | QMessageBox::No, parent());
        // The answer that changes nothing is the one a key gives: Return, Escape or a key held
        // down from before the question keep things as they are; Yes takes a deliberate click.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        inFront(box);
        return box.exec() == QMessageBox::Yes;
    }
    std::optional<QString> selectDirectory(const QString& caption, const QString& root,
                                           const QString& initial) override {
        QFileDialog dialog(parent(), caption, initial);
        inFront(dialog);
        dialog.setFileMode(QFileDialog::Directory);
        // Folders only, and no button to make a new one.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly |
                          QFileDialog::DontUseNativeDialog);
        if (!root.isEmpty())
            dialog.setDirectory(root);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }
    void beep() override { QApplication::beep(); }

  private:
    void show(QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent());
        inFront(box);
        box.exec();
    }
    // The owner, as long as it lives; otherwise whichever window is active.
    QWidget* parent() const { return owner_ ? owner_.data() : QApplication::activeWindow(); }
    // A window that stays on top would cover a dialog that does not.
    void inFront(QWidget& dialog) const {
        const QWidget* owner = parent();
        if (owner && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }

    QPointer<QWidget> owner_;
};

} // namespace

std::unique_ptr<Dialogs> makeDialogs() {
    return std::make_unique<QtDialogs>();
}

} // namespace platform
