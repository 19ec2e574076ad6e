/*
 * Reads and writes the desktop clipboard through Qt, keeping no text of its own.
 */
#include "platform/SystemParts.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {
namespace {

class QtClipboard final : public Clipboard {
  public:
    void setText(const QString& text) override {
        // The named mode leaves the X11 mouse selection as it is.
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    }
    QString text() override { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }
};

} // namespace

std::unique_ptr<Clipboard> makeClipboard() {
    return std::make_unique<QtClipboard>();
}

} // namespace platform
