#pragma once
#include <QString>

namespace platform {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with the text.
    virtual void setText(const QString& text) = 0;
    virtual QString text() = 0;
};

} // namespace platform
