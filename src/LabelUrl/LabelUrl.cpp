#include "LabelUrl/LabelUrl.h"

#include "UPrincipale/Contrast.h"
#include "platform/Shell.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

TLabelUrl::TLabelUrl(QWidget* AOwner, platform::Shell* shell) : QLabel(AOwner), shell_(shell) {
    followTheme();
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

void TLabelUrl::followTheme() {
    // Plain blue reads on a light ground; on a dark theme's ground it is all but invisible
    // (1.5:1), so the link takes a light blue there (over 4.5:1, as any text should).
    const QColor ground = palette().color(backgroundRole());
    const QColor light(0x8a, 0xb4, 0xf8);
    const QColor colour = ContrastRatio(QColor(Qt::blue), ground) >= ContrastRatio(light, ground)
                              ? QColor(Qt::blue)
                              : light;
    if (palette().color(QPalette::WindowText) == colour &&
        palette().isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    followingTheme_ = true;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
    followingTheme_ = false;
}

void TLabelUrl::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::PaletteChange && !followingTheme_ && isEnabled())
        followTheme();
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
