#include "about/AboutWindow.h"

#include "platform/Application.h"
#include "platform/Shell.h"
#include "window/Contrast.h"

#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <cmath>

namespace {

QFont textFont(const QString& family, int pixels, bool bold) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Labels draw from their top left corner and keep the size they were given.
QLabel* label(QWidget* parent, const QString& text, QRect r, bool wordWrap) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    l->setFont(textFont(QStringLiteral("Arial"), 15, true));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(wordWrap);
    return l;
}

// The program icon scaled into the box without distortion, on a transparent ground. Read
// through Qt's SVG image plugin, which is loaded only now: the main window never needs it.
QPixmap iconPicture(QSize box, qreal ratio) {
    QImageReader reader(QStringLiteral(":/phonoquillatix.svg"));
    // In fractions: whole pixels would round 43 x 56 up to the full 65 pixels of height.
    const QSizeF size = QSizeF(reader.size()).scaled(QSizeF(box), Qt::KeepAspectRatio);
    reader.setScaledSize(
        QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))));
    QPixmap picture = QPixmap::fromImage(reader.read());
    if (picture.isNull())
        qWarning("The program's icon cannot be drawn: %s", qPrintable(reader.errorString()));
    picture.setDevicePixelRatio(ratio);
    return picture;
}

} // namespace

AboutWindow::AboutWindow(const QString& versionText, platform::Shell* shell, QWidget* parent,
                         const QString& webAddress)
    : QWidget(parent, Qt::Window), versionText_(versionText), shell_(shell) {
    setObjectName(QStringLiteral("FormInfo"));
    setWindowTitle(QStringLiteral("Info"));
    // The close box only; the border stays sizeable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Closing this window only hides it and never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    setFont(windowFont);
    resize(375, 251);

    label(this, QStringLiteral("Phonoquillatix"), {32, 80, 137, 17}, true)
        ->setObjectName(QStringLiteral("name"));
    label(this, product::AuthorName, {32, 128, 121, 17}, false)
        ->setObjectName(QStringLiteral("maker"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setGeometry(280, 112, 49, 65);
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(iconPicture(icon->size(), devicePixelRatioF()));
    icon->setAccessibleName(QStringLiteral("Program icon"));

    auto* banner = new QLabel(product::BannerText, this);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setGeometry(64, 8, 257, 65);
    banner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    banner->setLineWidth(2);
    banner->setAlignment(Qt::AlignCenter);
    QFont bannerFont = textFont(QStringLiteral("Arial Black"), 53, true);
    bannerFont.setItalic(true);
    banner->setFont(bannerFont);
    QPalette grey = banner->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    banner->setPalette(grey);

    ok_ = new QPushButton(platform::Glyph(QStringLiteral("ok")), QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setGeometry(136, 200, 75, 25);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QWidget::close);

    version_ = label(this, QString(), {32, 104, 89, 18}, true);
    version_->setObjectName(QStringLiteral("version"));

    link_ = label(this, QString(), {32, 152, 131, 18}, false);
    link_->setObjectName(QStringLiteral("link"));
    link_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    link_->installEventFilter(this);
    showWebAddress(webAddress);
}

bool WebAddressLeadsSomewhere(const QString& address) {
    const QUrl url(address.trimmed());
    if (address.trimmed().isEmpty() || !url.isValid())
        return false;
    // A document of the program's own, by its name or as a file address.
    if (url.scheme().isEmpty() || url.isLocalFile())
        return true;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    for (const char* reserved : {"invalid", "test", "example"}) {
        const QString tld = QString::fromLatin1(reserved);
        if (host == tld || host.endsWith(QLatin1Char('.') + tld))
            return false;
    }
    return true;
}

void AboutWindow::showWebAddress(const QString& address) {
    if (!WebAddressLeadsSomewhere(address)) {
        // Plain words in the colour of the text around them, with no hand and no click.
        link_->setText(address);
        return;
    }
    linkAddress_ = address;
    QFont underlined = link_->font();
    underlined.setUnderline(true);
    link_->setFont(underlined);
    link_->setCursor(Qt::PointingHandCursor);
    linkFollowsTheme();
    // A document of the program's own shows as its name alone ("phonoquillatix" for the help
    // document): the label has no room for more, and a file's name is no web address.
    const QUrl url(address.trimmed());
    QString shown = address;
    if (url.scheme().isEmpty() || url.isLocalFile())
        shown = QFileInfo(url.path()).completeBaseName();
    // An address wider than the label is shortened at its end.
    const QFontMetrics fm(link_->font());
    const int room = link_->contentsRect().width();
    if (fm.horizontalAdvance(shown) > room)
        shown = fm.elidedText(shown, Qt::ElideRight, room);
    link_->setText(shown);
    // The tooltip has whatever was left out.
    if (shown != address)
        link_->setToolTip(address);
}

void AboutWindow::linkFollowsTheme() {
    // Plain blue reads on a light ground; on a dark theme's ground it is all but invisible
    // (1.5:1), so the link takes a light blue there (over 4.5:1, as any text should).
    const QColor ground = link_->palette().color(link_->backgroundRole());
    const QColor light(0x8a, 0xb4, 0xf8);
    const QColor colour = ContrastRatio(QColor(Qt::blue), ground) >= ContrastRatio(light, ground)
                              ? QColor(Qt::blue)
                              : light;
    if (link_->palette().color(QPalette::WindowText) == colour &&
        link_->palette().isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    settingLinkPalette_ = true;
    QPalette p = link_->palette();
    p.setColor(QPalette::WindowText, colour);
    link_->setPalette(p);
    settingLinkPalette_ = false;
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched != link_ || linkAddress_.isEmpty())
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::PaletteChange:
        // A new theme: the link's blue is chosen again for the new ground.
        if (!settingLinkPalette_)
            linkFollowsTheme();
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            linkPressed_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        // A click is a press and a release of the left button both on the link.
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton)
            break;
        const bool click = linkPressed_ && link_->rect().contains(m->position().toPoint());
        linkPressed_ = false;
        if (click && shell_)
            shell_->openDocument(linkAddress_);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

void AboutWindow::showEvent(QShowEvent* e) {
    // Once per hiding: a window restored by the window manager is not shown anew.
    if (!e->spontaneous())
        version_->setText(QStringLiteral("V ") + versionText_);
    QWidget::showEvent(e);
}

void AboutWindow::keyPressEvent(QKeyEvent* e) {
    // Enter is the default button's, wherever the focus is.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (ok_->isEnabled())
            ok_->click();
        return;
    }
    // Escape closes it as its close box does, as in any dialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
