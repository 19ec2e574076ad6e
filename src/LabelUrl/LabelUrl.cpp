#include "LabelUrl/LabelUrl.h"

#include "platform/Shell.h"

#include <QMouseEvent>

TLabelUrl::TLabelUrl(QWidget* AOwner, platform::Shell* shell) : QLabel(AOwner), shell_(shell) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
    // Underlined only: whatever else the inherited font carried is dropped.
    QFont f = font();
    f.setBold(false);
    f.setItalic(false);
    f.setStrikeOut(false);
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setUrl(QString());
    setText(QStringLiteral("Http://"));
}

void TLabelUrl::setUrl(const QString& url) {
    url_ = url;
    setText(url);
}

void TLabelUrl::Click() {
    if (OnClick)
        OnClick(this);
    // An empty address is passed on as it is; the desktop simply opens nothing.
    if (shell_)
        shell_->openDocument(url_);
    // Nothing in the program listens yet; raised so that a form can learn a link was followed.
    if (OnUrlClick)
        OnUrlClick(this);
}

void TLabelUrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(e);
}

void TLabelUrl::mouseReleaseEvent(QMouseEvent* e) {
    // A click is a press and a release of the left button both on the label.
    const bool click =
        e->button() == Qt::LeftButton && pressed_ && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton)
        pressed_ = false;
    QLabel::mouseReleaseEvent(e);
    if (click)
        Click();
}
