// The main window's layout: its controls, their places, fonts and tab order, and the status bar.
#include "platform/Application.h"
#include "window/Contrast.h"
#include "window/MainWindow.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

// --- Status bar ----------------------------------------------------------------------------

namespace {
const QString ClockName = QStringLiteral("Recording time and file size");
} // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    const auto makeLabel = [this](const QString& name) {
        auto* label = new QLabel(this);
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(0);
        label->setContentsMargins(2, 0, 2, 0);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setAccessibleName(name);
        // Texts from other programs and file names are shown as they are, never as markup.
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    panel_ = makeLabel(QStringLiteral("Mixer"));
    message_ = makeLabel(QStringLiteral("Message"));
    clock_ = makeLabel(ClockName);
    clock_->setAccessibleDescription(ClockName);
    clock_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    clock_->hide();
    setAccessibleName(QStringLiteral("Status bar"));
}

void StatusBar::setPanelText(const QString& text) {
    panelText_ = text;
    panelShownWidth_ = -1;
    panel_->setAccessibleDescription(text);
    Arrange();
}
QString StatusBar::panelText() const {
    return panelText_;
}

namespace {

// The text as shown: a long path or a long word may break after a "/" and within long runs, so
// that nothing of it is cut off at the bar's end.
QString Breakable(const QString& text) {
    const QChar zeroWidthSpace(0x200B);
    QString out;
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (c == QLatin1Char('/') || run >= 24) {
            out += zeroWidthSpace;
            run = 0;
        }
    }
    return out;
}

// The text with each digit made the font's widest: the room it needs holds whatever digits come,
// so a clock keeps its place while its seconds change, and is measured again only when a part
// of it gets longer.
QString WidestDigits(const QFontMetrics& fm, QString text) {
    QChar widest;
    int widestAdvance = -1;
    for (char16_t d = u'0'; d <= u'9'; ++d) {
        if (const int advance = fm.horizontalAdvance(QChar(d)); advance > widestAdvance) {
            widest = QChar(d);
            widestAdvance = advance;
        }
    }
    for (QChar& c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = widest;
    }
    return text;
}

// A label asked for the wrapping it has already is left alone: asking again redraws it and has
// its size measured anew, every second while the clock runs.
void setWordWrap(QLabel* label, bool on) {
    if (label->wordWrap() != on)
        label->setWordWrap(on);
}

} // namespace

void StatusBar::setMessage(const QString& text) {
    messageText_ = text;
    message_->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text));
    // A screen reader reads the message itself, whole, and hears of every new one.
    message_->setAccessibleName(text.isEmpty() ? QStringLiteral("Message") : text);
    message_->setAccessibleDescription(text);
    Arrange();
    QAccessibleEvent changed(message_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}
QString StatusBar::message() const {
    return messageText_;
}
void StatusBar::setClock(const QString& text, const QString& spoken) {
    clock_->setText(text);
    // A screen reader reads a label by its name: the name is the clock itself, what it is the
    // description.
    clock_->setAccessibleName(text.isEmpty() ? ClockName : spoken.isEmpty() ? text : spoken);
    clock_->setVisible(!text.isEmpty());
    Arrange();
}
QString StatusBar::clock() const {
    return clock_->isHidden() ? QString() : clock_->text();
}

void StatusBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (e->size().width() != e->oldSize().width())
        Arrange();
}

int StatusBar::Advance::of(const QFontMetrics& fm, const QFont& f, const QString& t) {
    if (width < 0 || t != text || f != font) {
        text = t;
        font = f;
        width = fm.horizontalAdvance(t);
    }
    return width;
}

void StatusBar::Arrange() {
    // One line holds the panel, the message when it fits beside it, and the take clock at the
    // right end; a message that does not fit there gets lines of its own below, as many as it
    // needs, and the bar asks for the room.
    const QFont font = message_->font();
    const QFontMetrics fm(font);
    const int line = fm.height();
    const int pad = 6; // the labels' margins and a little air
    const int gap = 4;
    const int w = width();
    int clockW =
        clock_->isHidden() ? 0 : clockAdvance_.of(fm, font, WidestDigits(fm, clock_->text())) + pad;
    const int panelAdvance = panelAdvance_.of(fm, font, panelText_);
    const int panelNeeds = std::max(PanelWidth, panelAdvance + pad);
    // During a take the panel gives way, down to its least width, to the clock and to a message
    // that fits beside them: a window that grew a line at every RECORD and gave it back at STOP
    // would be drawn whole twice for every take, and would jump under the user's pointer. Only a
    // clock too wide even for that takes the second line.
    const bool clockBelow = clockW && PanelLeastWidth + gap + clockW > w;
    const int clockPart = clockW && !clockBelow ? clockW + gap : 0;
    const int messageNeeds =
        messageText_.isEmpty() ? 0 : messageAdvance_.of(fm, font, messageText_) + pad;
    int panelW = std::min(panelNeeds, w - clockPart);
    if (clockPart && messageNeeds && panelW + gap + messageNeeds > w - clockPart &&
        PanelLeastWidth + gap + messageNeeds <= w - clockPart)
        panelW = w - clockPart - messageNeeds - gap;
    panel_->setGeometry(0, 0, panelW, line);
    // Shortened again only when its room changes: the clock arranges the bar every second.
    if (panelW != panelShownWidth_) {
        panelShownWidth_ = panelW;
        const QString shownPanel = panelAdvance + pad > panelW
                                       ? fm.elidedText(panelText_, Qt::ElideRight, panelW - pad)
                                       : panelText_;
        panel_->setText(shownPanel);
        panel_->setToolTip(shownPanel == panelText_ ? QString() : panelText_);
    }
    int clockH = line;
    // A clock wider than the bar even on a line of its own (clipping and dropouts counted)
    // wraps between its parts.
    setWordWrap(clock_, clockBelow && clockW > w);
    if (clockBelow) {
        clockW = std::min(clockW, w);
        if (clock_->wordWrap())
            clockH = std::max(line, clock_->heightForWidth(clockW));
        clock_->setGeometry(w - clockW, line, clockW, clockH);
    } else if (clockW) {
        clock_->setGeometry(w - clockW, 0, clockW, line);
    }
    const int besideX = panelW + gap;
    const int besideW = std::max(0, w - besideX - clockPart);
    const int top = clockBelow ? line + clockH : line; // where lines of the message's own begin
    int wanted = top;
    if (messageNeeds <= besideW) {
        setWordWrap(message_, false);
        message_->setText(messageText_);
        message_->setGeometry(besideX, 0, besideW, line);
    } else {
        setWordWrap(message_, true);
        message_->setText(Breakable(messageText_));
        const int h = std::min(message_->heightForWidth(w), MaxMessageLines * line);
        message_->setGeometry(0, top, w, h);
        wanted = top + h;
    }
    if (wanted != wantedHeight_) {
        wantedHeight_ = wanted;
        emit heightWanted(wanted);
    }
}

// --- Button pictures -------------------------------------------------------------------------

namespace {

// QPushButton's own description of itself, as its paint event hands it to the style.
struct ButtonOption : QPushButton {
    static void of(const QPushButton* button, QStyleOptionButton* option) {
        // A pointer to the protected member, taken through this class, reaches it without
        // pretending that the button is one of these.
        constexpr void (QPushButton::*init)(QStyleOptionButton*) const =
            &ButtonOption::initStyleOption;
        (button->*init)(option);
    }
};

// A button keeps pictures of its last few looks, each remade only when something it is drawn
// from changes, and a button on a group box paints the group's ground under itself, from a copy
// made once. Enabling or disabling a button at RECORD and STOP then repaints the button alone
// rather than the group box's frame and caption behind it, and the blink of RECORD, twice a
// second for a whole take, copies a picture rather than laying out its caption anew.
class ButtonPictures final : public QObject {
  public:
    explicit ButtonPictures(QPushButton* button) : QObject(button) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (event->type() != QEvent::Paint || !button)
            return false;
        // The style's polish makes a button transparent again, first when it is shown and
        // whenever the style changes. That drawing has the group drawn behind the button
        // anyway, and the button draws itself as usual: the window's first drawing costs no
        // more than a plain one. From the next one on it covers the group.
        const bool opaque = coverable(button);
        if (opaque && !button->testAttribute(Qt::WA_OpaquePaintEvent)) {
            button->setAttribute(Qt::WA_OpaquePaintEvent);
            return false;
        }
        QStyleOptionButton option;
        ButtonOption::of(button, &option);
        // The blink's dark phase: the caption in the colour of the button's face, as if it
        // vanished into it; the glyph and everything else stay as they are.
        if (button->property(CaptionHidden).toBool())
            option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::Button));
        const qreal ratio = button->devicePixelRatioF();
        const PictureKey key{opaque ? groundKey(button) : GroundKey{},
                             option.state,
                             option.direction,
                             option.features,
                             option.rect,
                             option.palette,
                             button->font(),
                             option.text,
                             option.icon.cacheKey(),
                             option.iconSize,
                             button->style(),
                             ratio};
        Picture* picture = pictureFor(key);
        if (picture->image.isNull() || !(picture->key == key)) {
            picture->image = QPixmap(button->size() * ratio);
            picture->image.setDevicePixelRatio(ratio);
            picture->image.fill(Qt::transparent);
            QPainter painter(&picture->image);
            // As a painter on the button itself would begin.
            painter.setFont(button->font());
            painter.setPen(QPen(option.palette.brush(button->foregroundRole()), 1));
            if (opaque)
                painter.drawPixmap(0, 0, ground(button, key.ground));
            button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
            picture->key = key;
        }
        QPainter painter(button);
        painter.drawPixmap(0, 0, picture->image);
        return true;
    }

  private:
    // Everything the group's look under the button depends on.
    struct GroundKey {
        QRect place;
        QSize groupSize;
        qint64 palette = 0;
        QFont font;
        QString title;
        const QStyle* style = nullptr;
        qreal ratio = 0;
        bool enabled = false, active = false;
        bool operator==(const GroundKey&) const = default;
    };
    // Everything the button's own look depends on, besides the ground.
    struct PictureKey {
        GroundKey ground;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QStyleOptionButton::ButtonFeatures features;
        QRect rect;
        // By its colours: RECORD is given a palette of its own at every RECORD and STOP, with
        // the very colours of the take before.
        QPalette palette;
        QFont font;
        QString text;
        qint64 icon = 0;
        QSize iconSize;
        const QStyle* style = nullptr;
        qreal ratio = 0;
        bool operator==(const PictureKey&) const = default;
    };
    struct Picture {
        PictureKey key;
        QPixmap image;
        std::uint64_t used = 0; // the drawing it last served
    };

    // The picture of the look `key`, or the one to be drawn again for it: the look not drawn
    // for the longest time gives way.
    Picture* pictureFor(const PictureKey& key) {
        Picture* picture = &pictures_[0];
        for (Picture& p : pictures_) {
            if (!p.image.isNull() && p.key == key) {
                picture = &p;
                break;
            }
            if (p.used < picture->used)
                picture = &p;
        }
        picture->used = ++drawings_;
        return picture;
    }

    // Only a group that fills its own background can be copied whole: it is all that lies under
    // the button, which then covers it and the group is not drawn behind it.
    static bool coverable(const QPushButton* button) {
        const QWidget* group = button->parentWidget();
        return group && group->autoFillBackground();
    }

    static GroundKey groundKey(const QPushButton* button) {
        const QWidget* group = button->parentWidget();
        const auto* box = qobject_cast<const QGroupBox*>(group);
        return {button->geometry(),
                group->size(),
                group->palette().cacheKey(),
                group->font(),
                box ? box->title() : QString(),
                group->style(),
                button->devicePixelRatioF(),
                group->isEnabled(),
                group->isActiveWindow()};
    }

    const QPixmap& ground(QPushButton* button, const GroundKey& key) {
        if (!(key == groundKey_)) {
            ground_ = QPixmap(button->size() * key.ratio);
            ground_.setDevicePixelRatio(key.ratio);
            ground_.fill(Qt::transparent);
            // The group alone, as it paints itself under the button: its own ground, frame and
            // caption, none of its other controls.
            button->parentWidget()->render(&ground_, QPoint(), QRegion(button->geometry()),
                                           QWidget::DrawWindowBackground);
            groundKey_ = key;
        }
        return ground_;
    }

    GroundKey groundKey_;
    QPixmap ground_;
    // RECORD's three looks (at rest, its caption shown and hidden during a take), a button's
    // enabled and disabled ones, with room for the look under the pointer or with the focus.
    std::array<Picture, 4> pictures_;
    std::uint64_t drawings_ = 0;
};

} // namespace

void KeepButtonPictures(QPushButton* button) {
    if (!button->findChild<ButtonPictures*>(QString(), Qt::FindDirectChildrenOnly))
        button->installEventFilter(new ButtonPictures(button));
}

// --- Layout --------------------------------------------------------------------------------

namespace {

QFont windowFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    return f;
}

QFont boldFont(const QString& family = QStringLiteral("MS Sans Serif")) {
    QFont f(family);
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

// Black or white, whichever reads better on `background`.
QColor readableOn(QColor background) {
    return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

QGroupBox* groupBox(QWidget* parent, const QString& caption, QRect r, QColor colour,
                    const QString& captionFamily = QStringLiteral("MS Sans Serif")) {
    auto* box = new QGroupBox(caption, parent);
    box->setGeometry(r);
    box->setFont(boldFont(captionFamily));
    box->setAutoFillBackground(true);
    // The box keeps its own colour in every theme, so its caption and the labels on it keep a
    // text colour of their own too: a dark theme's light text would vanish on the pastel.
    QPalette p = box->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, readableOn(colour));
    box->setPalette(p);
    return box;
}

template <class W> W* place(W* w, QRect r, bool regularFont = false) {
    w->setGeometry(r);
    if (regularFont)
        w->setFont(windowFont());
    return w;
}

QComboBox* comboBox(QWidget* parent, QRect r, const QString& text, const QStringList& items,
                    const QString& accessibleName) {
    auto* box = place(new QComboBox(parent), r, true);
    box->setEditable(true);
    // The text field paints its own white ground, the same the box paints under it: its
    // blinking cursor then redraws the field alone, not the box and the group behind it.
    box->lineEdit()->setBackgroundRole(QPalette::Base);
    box->lineEdit()->setAutoFillBackground(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(text);
    box->setAccessibleName(accessibleName);
    // Where the focus is while the user types into the list: named as the list is.
    box->lineEdit()->setAccessibleName(accessibleName);
    return box;
}

// A format list: its rows' labels, showing the default row's label with none picked.
QComboBox* formatBox(QWidget* parent, QRect r, core::FormatList list,
                     const QString& accessibleName) {
    QStringList labels;
    for (const core::FormatRow& row : core::FormatRows(list))
        labels << QString::fromLatin1(row.label);
    return comboBox(parent, r, labels.at(core::DefaultFormatRow(list)), labels, accessibleName);
}

} // namespace

void MainWindow::CreateControls() {
    setObjectName(QStringLiteral("FormQuorvax"));
    setWindowTitle(ProgramName);
    setWindowIcon(platform::ProgramIcon());
    setFont(windowFont());
    // Minimize and system menu only: no maximize box, and the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    menuBar = new QMenuBar(this);
    outer->setMenuBar(menuBar);
    auto* client = new QWidget(this);
    client->setFixedSize(339, 501);
    outer->addWidget(client);

    // Menus.
    fileMenu = menuBar->addMenu(QStringLiteral("File"));
    recordAtLaunchAction = fileMenu->addAction(QStringLiteral("Record starts at program lauch"));
    recordAtLaunchAction->setCheckable(true);
    stayOnTopAction = fileMenu->addAction(QStringLiteral("Stay on top "));
    stayOnTopAction->setCheckable(true);
    quitAction = fileMenu->addAction(QStringLiteral("Quit"));
    helpAction = menuBar->addAction(QStringLiteral("Help"));
    aboutAction = menuBar->addAction(QStringLiteral("About"));

    // Group boxes, created in the order that decides which default button Enter finds first.
    targetGroup = groupBox(client, QStringLiteral("Where to save the WAV record "),
                           {4, 168, 325, 145}, QColor(166, 202, 240));
    sourceGroup = groupBox(client, QStringLiteral("Default record device"), {4, 8, 325, 57},
                           QColor(192, 220, 192));
    formatGroup = groupBox(client, QStringLiteral("How to record into WAV"), {4, 72, 325, 89},
                           QColor(192, 192, 192));
    recordGroup = groupBox(client, QStringLiteral("Recording into WAV"), {4, 320, 325, 93},
                           QColor(224, 255, 255));
    replayGroup = groupBox(client, QStringLiteral("Replaying WAV"), {4, 418, 321, 65},
                           QColor(192, 220, 192), QStringLiteral("Arial"));

    // Default record device.
    QWidget* g = sourceGroup;
    sourceBox = comboBox(g, {8, 24, 233, 21}, QStringLiteral("Choose a source"), {},
                         QStringLiteral("Source"));
    volumeButton = place(new QPushButton(QStringLiteral("Volume"), g), {256, 29, 57, 25});
    // The tools the button opens here, in the order it looks for them.
    volumeButton->setToolTip(
        QStringLiteral("Needs pavucontrol, or the sound settings of GNOME or KDE"));
    deviceButton = place(new QPushButton(QStringLiteral("Device"), g), {256, 3, 57, 25});

    // How to record into WAV.
    g = formatGroup;
    channelsLabel = place(new QLabel(QStringLiteral("Stereo :"), g), {8, 24, 46, 13});
    rateLabel = place(new QLabel(QStringLiteral("Frequency :"), g), {152, 24, 68, 13});
    bitsLabel = place(new QLabel(QStringLiteral("Bit :"), g), {8, 60, 24, 13});
    channelsBox =
        formatBox(g, {56, 20, 65, 21}, core::FormatList::Channels, QStringLiteral("Stereo :"));
    rateBox =
        formatBox(g, {216, 20, 81, 21}, core::FormatList::Rate, QStringLiteral("Frequency :"));
    channelsLabel->setBuddy(channelsBox);
    rateLabel->setBuddy(rateBox);
    bitsBox = formatBox(g, {56, 56, 65, 21}, core::FormatList::Bits, QStringLiteral("Bit :"));
    bitsLabel->setBuddy(bitsBox);
    mp3Button = place(new QPushButton(QStringLiteral("Run MP3 encoder"), g), {152, 56, 145, 25});
    mp3Button->setToolTip(QStringLiteral("To convert the last WAV file into MP3 file"));

    // Where to save the WAV record.
    g = targetGroup;
    folderLabel = place(new QLabel(QStringLiteral("Path name :"), g), {8, 16, 69, 13});
    nameLabel =
        place(new QLabel(QStringLiteral("File name without extension : "), g), {8, 56, 170, 13});
    targetLabel = place(new QLabel(g), {8, 100, 313, 13}, true);
    targetLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    targetLabel->setTextFormat(Qt::PlainText);
    // Read by its text, the target's full name, as it is seen; what it is, as its description.
    targetLabel->setAccessibleDescription(QStringLiteral("Target file"));
    folderEdit = place(new QLineEdit(g), {8, 32, 257, 21}, true);
    folderEdit->setAccessibleName(QStringLiteral("Path name :"));
    browseButton = place(new QPushButton(QStringLiteral("Browse"), g), {269, 32, 51, 21});
    nameEdit = place(new QLineEdit(QStringLiteral("MyRecord"), g), {8, 72, 313, 21}, true);
    nameEdit->setAccessibleName(QStringLiteral("File name without extension : "));
    folderLabel->setBuddy(folderEdit);
    nameLabel->setBuddy(nameEdit);
    askBeforeOverwrite =
        place(new QCheckBox(
                  QStringLiteral("Notify if file already exists. If unchecked overwrite ! "), g),
              {8, 120, 313, 17});
    askBeforeOverwrite->setChecked(true);

    // Recording into WAV.
    g = recordGroup;
    recordButton = place(
        new QPushButton(platform::Glyph(QStringLiteral("record")), QStringLiteral("RECORD"), g),
        {16, 24, 121, 25});
    stopButton =
        place(new QPushButton(platform::Glyph(QStringLiteral("stop")), QStringLiteral("STOP"), g),
              {152, 24, 75, 25});
    stopButton->setEnabled(false);
    deleteButton = place(
        new QPushButton(platform::Glyph(QStringLiteral("cancel")), QStringLiteral("DELETE"), g),
        {240, 24, 75, 25});
    deleteButton->setEnabled(false);
    deleteButton->setToolTip(QStringLiteral("To delete the last WAV file"));
    levelBar = place(new QProgressBar(g), {16, 60, 297, 17});
    levelBar->setRange(0, 100);
    levelBar->setValue(0);
    levelBar->setTextVisible(false);
    levelBar->setToolTip(QStringLiteral("Input peak audio level"));
    levelBar->setAccessibleName(QStringLiteral("Input peak audio level"));

    // Replaying WAV.
    g = replayGroup;
    replayButton = place(
        new QPushButton(platform::Glyph(QStringLiteral("replay")), QStringLiteral("REPLAY"), g),
        {48, 24, 105, 25});
    replayButton->setFont(boldFont());
    replayButton->setEnabled(false);
    stopReplayButton = place(
        new QPushButton(platform::Glyph(QStringLiteral("stopreplay")), QStringLiteral("STOP"), g),
        {184, 24, 105, 25});
    stopReplayButton->setFont(boldFont(QStringLiteral("Microsoft Sans Serif")));
    stopReplayButton->setEnabled(false);
    stopReplayButton->setAccessibleName(QStringLiteral("STOP replay"));
    stopButton->setAccessibleName(QStringLiteral("STOP recording"));

    statusLine = new StatusBar(client);
    statusLine->setGeometry(4, 488, 321, 21);
    // A long message gets lines of its own under the bar's first line: the window grows to
    // show it whole, and shrinks back once a short one replaces it.
    connect(statusLine, &StatusBar::heightWanted, this, [this, client](int height) {
        statusLine->resize(statusLine->width(), std::max(21, height));
        client->setFixedHeight(std::max(501, statusLine->y() + height + 1));
    });
    statusLine->Arrange();

    for (QPushButton* b : {recordButton, stopButton, deleteButton, replayButton, stopReplayButton})
        b->setIconSize(QSize(16, 16));
    QFont startFont = recordButton->font();
    startFont.setBold(true);
    recordButton->setFont(startFont);
    for (QPushButton* b : findChildren<QPushButton*>())
        KeepButtonPictures(b);

    // Tab order: group boxes by their own order, then the controls inside each.
    const QList<QWidget*> order = {folderEdit,      browseButton, nameEdit,     askBeforeOverwrite,
                                   sourceBox,       volumeButton, deviceButton, channelsBox,
                                   rateBox,         bitsBox,      mp3Button,    recordButton,
                                   stopButton,      deleteButton, levelBar,     replayButton,
                                   stopReplayButton};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    levelBar->setFocusPolicy(Qt::NoFocus);

    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(500);

    // Each control is known by its name in code, as the tests find it.
    const std::pair<QObject*, const char*> names[] = {
        {targetGroup, "targetGroup"},
        {menuBar, "menuBar"},
        {fileMenu, "fileMenu"},
        {quitAction, "quitAction"},
        {folderLabel, "folderLabel"},
        {folderEdit, "folderEdit"},
        {browseButton, "browseButton"},
        {nameLabel, "nameLabel"},
        {nameEdit, "nameEdit"},
        {targetLabel, "targetLabel"},
        {sourceGroup, "sourceGroup"},
        {sourceBox, "sourceBox"},
        {volumeButton, "volumeButton"},
        {formatGroup, "formatGroup"},
        {channelsLabel, "channelsLabel"},
        {channelsBox, "channelsBox"},
        {rateLabel, "rateLabel"},
        {rateBox, "rateBox"},
        {bitsLabel, "bitsLabel"},
        {bitsBox, "bitsBox"},
        {recordGroup, "recordGroup"},
        {statusLine, "statusLine"},
        {recordButton, "recordButton"},
        {stopButton, "stopButton"},
        {mp3Button, "mp3Button"},
        {deleteButton, "deleteButton"},
        {aboutAction, "aboutAction"},
        {replayGroup, "replayGroup"},
        {replayButton, "replayButton"},
        {stopReplayButton, "stopReplayButton"},
        {recordAtLaunchAction, "recordAtLaunchAction"},
        {askBeforeOverwrite, "askBeforeOverwrite"},
        {blinkTimer, "blinkTimer"},
        {levelBar, "levelBar"},
        {stayOnTopAction, "stayOnTopAction"},
        {helpAction, "helpAction"},
        {deviceButton, "deviceButton"},
    };
    for (const auto& [control, name] : names)
        control->setObjectName(QLatin1String(name));
}
