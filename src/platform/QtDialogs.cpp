/*
 * Shows the program's modal boxes and its folder chooser with Qt widgets. The four notice methods
 * differ only in icon and caption and go through show(), while confirm() and selectDirectory() run
 * a dialog of their own because they need its answer. Each dialog lives on the stack, takes the
 * window active at that moment as its parent, and is gone when the call returns.
 */
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/SystemParts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

namespace platform {
namespace {

class QtDialogs final : public Dialogs {
public:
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
                        QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
        // Only the Yes button gives true; leaving the box with Escape counts as No.
        return box.exec() == QMessageBox::Yes;
    }
    std::optional<QString> selectDirectory(const QString& caption, const QString& root,
                                           const QString& initial) override {
        QFileDialog dialog(QApplication::activeWindow(), caption, initial);
        dialog.setFileMode(QFileDialog::Directory);
        // Folders only, and no button to make a new one.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly |
                          QFileDialog::DontUseNativeDialog);
        if (!root.isEmpty())
            dialog.setDirectory(root);
        // Acceptance alone is not enough: constFirst() below must not be called on an empty list,
        // so an empty choice is answered like a cancelled one.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }
    void beep() override { QApplication::beep(); }

private:
    static void show(QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
};

} // namespace

std::unique_ptr<Dialogs> makeDialogs() { return std::make_unique<QtDialogs>(); }

} // namespace platform
