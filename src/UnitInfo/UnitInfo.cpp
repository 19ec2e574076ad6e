#include "UnitInfo/UnitInfo.h"

#include "LabelUrl/LabelUrl.h"
#include "UnitInfo/Product.h"
#include "platform/Application.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSvgRenderer>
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

// The program icon scaled into the box without distortion, on a transparent ground.
QPixmap iconPicture(QSize box, qreal ratio) {
    QSvgRenderer svg(QStringLiteral(":/phonoquillatix.svg"));
    // In fractions: whole pixels would round 43 x 56 up to the full 65 pixels of height.
    const QSizeF size = QSizeF(svg.defaultSize()).scaled(QSizeF(box), Qt::KeepAspectRatio);
    QPixmap picture(
        QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    svg.render(&painter, QRectF(QPointF(0, 0), size));
    return picture;
}

} // namespace

TFormInfo::TFormInfo(const QString& versionText, platform::Shell* shell, QWidget* parent)
    : QWidget(parent, Qt::Window), versionText_(versionText) {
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

    Label1 = label(this, QStringLiteral("Phonoquillatix"), {32, 80, 137, 17}, true);
    Label2 = label(this, product::AuthorName, {32, 128, 121, 17}, false);

    Image1 = new QLabel(this);
    Image1->setGeometry(280, 112, 49, 65);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(iconPicture(Image1->size(), devicePixelRatioF()));
    Image1->setAccessibleName(QStringLiteral("Program icon"));

    Panel1 = new QLabel(product::BannerText, this);
    Panel1->setGeometry(64, 8, 257, 65);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);
    Panel1->setAlignment(Qt::AlignCenter);
    QFont banner = textFont(QStringLiteral("Arial Black"), 53, true);
    banner.setItalic(true);
    Panel1->setFont(banner);
    QPalette grey = Panel1->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Panel1->setPalette(grey);

    BitBtn1 = new QPushButton(platform::Glyph(QStringLiteral("ok")), QStringLiteral("OK"), this);
    BitBtn1->setGeometry(136, 200, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(BitBtn1); });

    Label4 = label(this, QString(), {32, 104, 89, 18}, true);

    LabelUrl3 = new TLabelUrl(this, shell);
    LabelUrl3->setGeometry(32, 152, 131, 18);
    LabelUrl3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont link = textFont(QStringLiteral("Arial"), 15, true);
    link.setUnderline(true);
    LabelUrl3->setFont(link);
    ShowWebAddress(LabelUrl3, product::WebAddress);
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

void ShowWebAddress(TLabelUrl* label, const QString& address) {
    if (WebAddressLeadsSomewhere(address)) {
        label->setUrl(address);
        // A document of the program's own shows as its name alone ("phonoquillatix" for the
        // help document): the label has no room for more, and a file's name is no web address.
        const QUrl url(address.trimmed());
        QString shown = address;
        if (url.scheme().isEmpty() || url.isLocalFile())
            shown = QFileInfo(url.path()).completeBaseName();
        // An address wider than the label is shortened at its end.
        const QFontMetrics fm(label->font());
        const int room = label->contentsRect().width();
        if (fm.horizontalAdvance(shown) > room)
            shown = fm.elidedText(shown, Qt::ElideRight, room);
        // The tooltip has whatever was left out.
        if (shown != address) {
            label->setText(shown);
            label->setToolTip(address);
        }
        return;
    }
    // Disabled first: a disabled link no longer takes a link's colour of its own.
    label->setEnabled(false);
    label->setUrl(QString());
    label->setText(address);
    QFont plain = label->font();
    plain.setUnderline(false);
    label->setFont(plain);
    // A disabled label gets no clicks; it keeps the colour of the text around it.
    QPalette p = label->parentWidget() ? label->parentWidget()->palette() : QPalette();
    p.setColor(QPalette::Disabled, QPalette::WindowText,
               p.color(QPalette::Active, QPalette::WindowText));
    label->setPalette(p);
    label->unsetCursor();
}

void TFormInfo::FormShow(QObject*) {
    Label4->setText(QStringLiteral("V ") + versionText_);
}

void TFormInfo::BitBtn1Click(QObject*) {
    close();
}

void TFormInfo::showEvent(QShowEvent* e) {
    // Once per hiding: a window restored by the window manager is not shown anew.
    if (!e->spontaneous())
        FormShow(this);
    QWidget::showEvent(e);
}

void TFormInfo::keyPressEvent(QKeyEvent* e) {
    // Enter is the default button's, wherever the focus is.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (BitBtn1->isEnabled())
            BitBtn1->click();
        return;
    }
    // Escape closes it as its close box does, as in any dialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
