#pragma once
// A label that opens its web address with the desktop's default handler when clicked.
#include <QLabel>
#include <QString>
#include <functional>

namespace platform {
class Shell;
}

class TLabelUrl : public QLabel {
    Q_OBJECT
  public:
    using NotifyEvent = std::function<void(QObject* Sender)>;

    // Blue (lighter on a dark ground), underlined, with a hand cursor, showing "Http://" and
    // opening nothing yet. The shell opens the address; without one a click only raises the events.
    explicit TLabelUrl(QWidget* AOwner, platform::Shell* shell = nullptr);

    QString Url() const { return url_; }
    // Also shows the address as the caption.
    void setUrl(const QString& url);

    // Runs on every click, before the address is opened.
    NotifyEvent OnClick;
    // Runs after the address has been handed to the shell.
    NotifyEvent OnUrlClick;

    // The click routine, exactly as a user's click runs it.
    void Click();

  protected:
    void changeEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    // Blue; a lighter blue on a dark ground, where plain blue cannot be read.
    void followTheme();
    platform::Shell* shell_;
    bool followingTheme_ = false;
    QString url_;
    bool pressed_ = false;
};
