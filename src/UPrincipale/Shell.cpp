// Start-up, the main window's life cycle and layout, the menu commands and the settings file.
#include "UPrincipale/UPrincipale.h"
#include "UnitInfo/UnitInfo.h"
#include "platform/Application.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

// --- Unit start-up -------------------------------------------------------------------------

QString WithDelimiter(const QString& folder) {
    // An empty folder ends up as "/" too, since it has no slash at its end: "/music" becomes
    // "/music/" and "/" stays as it is.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The folder is cut from the text of the path alone. The disk is asked only whether the settings
// file exists, and that answer later decides if FormCreate loads settings at all.
UnitStart UnitStartup(const QString& executablePath, platform::Files& files) {
    UnitStart unit;
    // In "/opt/rec/phono" the last slash is at 8, which leaves "/opt/rec". For "/phono" it is at 0
    // and for a bare name the search gives -1, so both end up as the root.
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    // The root keeps its delimiter; any other folder loses it.
    unit.DefaultFolder = slash <= 0 ? QStringLiteral("/") : executablePath.left(slash);
    // Going through WithDelimiter avoids a double slash when the folder is the root, which already
    // ends in one.
    unit.IniFileName = WithDelimiter(unit.DefaultFolder) + QStringLiteral("phonoquillatix.ini");
    unit.IniTempFileName = WithDelimiter(unit.DefaultFolder) + QStringLiteral("phonoquillatix.~in");
    unit.IniFileFound = files.fileExists(unit.IniFileName);
    return unit;
}

// With a writable program folder this is the two-argument form and the user's folders play no
// part. Otherwise settings and recordings part ways: the settings file goes under the user's
// configuration folder, while DefaultFolder, which FormCreate puts in the path field, becomes the
// music folder or the home folder.
UnitStart UnitStartup(const QString& executablePath, platform::Files& files,
                      const UserFolders& user) {
    if (user.programFolderWritable)
        return UnitStartup(executablePath, files);
    UnitStart unit;
    // Only an absolute configuration folder is accepted. An empty or relative one gives way to
    // ".config" in the home folder, so home "/home/u" leads to "/home/u/.config/phonoquillatix/".
    const QString config = user.configHome.startsWith(QLatin1Char('/'))
                               ? user.configHome
                               : WithDelimiter(user.home) + QStringLiteral(".config");
    const QString settings = WithDelimiter(config) + QStringLiteral("phonoquillatix/");
    // A music folder that is named but does not exist counts as none. The home folder is the last
    // resort and is taken without a test.
    unit.DefaultFolder =
        !user.music.isEmpty() && files.folderExists(user.music) ? user.music : user.home;
    unit.IniFileName = settings + QStringLiteral("phonoquillatix.ini");
    unit.IniTempFileName = settings + QStringLiteral("phonoquillatix.~in");
    unit.IniFileFound = files.fileExists(unit.IniFileName);
    return unit;
}

// --- Status bar ----------------------------------------------------------------------------

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    // The bar reaches past the bottom of the client area, so its texts hang from its top edge
    // to stay readable in the part that shows.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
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
    panel_->setFixedWidth(150);
    message_ = makeLabel(QStringLiteral("Message"));
    clock_ = makeLabel(QStringLiteral("Recording time and file size"));
    clock_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Stays out of the row until setClock gets a text, which leaves its room to the message. A
    // hidden clock is also how an empty text is remembered.
    clock_->hide();
    row->addWidget(panel_);
    // The stretch factor gives the message all the width that the fixed panel and the clock leave
    // over.
    row->addWidget(message_, 1);
    row->addWidget(clock_);
    setAccessibleName(QStringLiteral("Status bar"));
}

void TStatusBar::setPanelText(const QString& text) {
    panel_->setText(text);
    // The accessible name is fixed by makeLabel and stands in for the label's text, so a screen
    // reader can learn the changing text only from the description.
    panel_->setAccessibleDescription(text);
}
QString TStatusBar::panelText() const { return panel_->text(); }
void TStatusBar::setMessage(const QString& text) {
    message_->setText(text);
    // A tooltip has no plain text setting and guesses whether it holds markup, so the text is
    // escaped first. An empty text has to stay empty, as only then does no tooltip appear.
    message_->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text));
    message_->setAccessibleDescription(text);
}
QString TStatusBar::message() const { return message_->text(); }
void TStatusBar::setClock(const QString& text) {
    clock_->setText(text);
    clock_->setAccessibleDescription(text);
    clock_->setVisible(!text.isEmpty());
}
QString TStatusBar::clock() const {
    // isHidden tells whether the label itself was hidden. isVisible would also be false while the
    // whole window is not shown, and the clock text would then seem empty.
    return clock_->isHidden() ? QString() : clock_->text();
}

// --- Layout --------------------------------------------------------------------------------

namespace {

QFont windowFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    // The size is in pixels rather than points, like the rectangles in CreateControls, so a screen
    // with more dots per inch does not make the text outgrow its control.
    f.setPixelSize(11);
    return f;
}

QFont boldFont(const QString& family = QStringLiteral("MS Sans Serif")) {
    QFont f(family);
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

QGroupBox* groupBox(QWidget* parent, const QString& caption, QRect r, QColor colour,
                    const QString& captionFamily = QStringLiteral("MS Sans Serif")) {
    auto* box = new QGroupBox(caption, parent);
    box->setGeometry(r);
    // Controls placed inside the box inherit this bold font. Those that need the regular one get
    // it back through the last argument of place.
    box->setFont(boldFont(captionFamily));
    // Without this the box would let its parent's background show through, and the colour set in
    // the palette below would not be painted.
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, colour);
    box->setPalette(p);
    return box;
}

// Hands the widget back with its own type, so creating, placing and storing it fit in one
// expression. The rectangle is relative to the widget's parent, which for most controls is a group
// box and not the window.
template <class W> W* place(W* w, QRect r, bool regularFont = false) {
    w->setGeometry(r);
    if (regularFont)
        w->setFont(windowFont());
    return w;
}

QIcon glyph(const QString& name) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/%1.svg").arg(name), QSize(16, 16), QIcon::Normal);
    icon.addFile(QStringLiteral(":/%1-disabled.svg").arg(name), QSize(16, 16), QIcon::Disabled);
    return icon;
}

QComboBox* comboBox(QWidget* parent, QRect r, const QString& text, const QStringList& items,
                    const QString& accessibleName) {
    auto* box = place(new QComboBox(parent), r, true);
    box->setEditable(true);
    // Otherwise Enter would add typed text to the list, and the positions that the FORMAT line of
    // the settings file stores would no longer match a fixed list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    // Filling an empty list selects its first entry, so the selection is taken back. This also
    // clears the edit field, which is why the starting text comes after it. The box then shows,
    // say, "44100 Hz" while its index is -1, and save_configuration writes -1 for a box nobody
    // touched.
    box->setCurrentIndex(-1);
    box->setEditText(text);
    box->setAccessibleName(accessibleName);
    return box;
}

} // namespace

// Runs first in the constructor, because ConnectHandlers and FormCreate use the pointers set here.
// No signal is connected yet, so the starting texts and ticks below call no change handler.
void TFormQuorvax::CreateControls() {
    setObjectName(QStringLiteral("FormQuorvax"));
    setWindowTitle(ProgramName);
    setWindowIcon(QIcon(QStringLiteral(":/phonoquillatix.svg")));
    setFont(windowFont());
    // Minimize and system menu only: no maximize box, and the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Ties the window to the layout's own size, the fixed client area plus whatever height the
    // menu bar needs, so the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    MainMenu1 = new QMenuBar(this);
    outer->setMenuBar(MainMenu1);
    auto* client = new QWidget(this);
    client->setFixedSize(339, 501);
    outer->addWidget(client);

    // Menus.
    Fichier1 = MainMenu1->addMenu(QStringLiteral("File"));
    MenuStartRecord = Fichier1->addAction(QStringLiteral("Record starts at program lauch"));
    MenuStartRecord->setCheckable(true);
    MenuStayonTop = Fichier1->addAction(QStringLiteral("Stay on top "));
    MenuStayonTop->setCheckable(true);
    MenuQuitter = Fichier1->addAction(QStringLiteral("Quit"));
    // Help and About are actions placed directly in the bar, not menus, so one click triggers
    // their handlers.
    Menuhelp = MainMenu1->addAction(QStringLiteral("Help"));
    MenuInfo = MainMenu1->addAction(QStringLiteral("About"));

    // Group boxes, created in the order that decides which default button Enter finds first.
    GroupBoxFichierCapture =
        groupBox(client, QStringLiteral("Where to save the WAV record "), {4, 168, 325, 145},
                 QColor(166, 202, 240));
    GroupBoxControleEnregistrement = groupBox(client, QStringLiteral("Default record device"),
                                              {4, 8, 325, 57}, QColor(192, 220, 192));
    GroupBoxOptionsAudio = groupBox(client, QStringLiteral("How to record into WAV"),
                                    {4, 72, 325, 89}, QColor(192, 192, 192));
    GroupBoxEnregistrement = groupBox(client, QStringLiteral("Recording into WAV"),
                                      {4, 320, 325, 93}, QColor(224, 255, 255));
    GroupBoxRelecture = groupBox(client, QStringLiteral("Replaying WAV"), {4, 418, 321, 65},
                                 QColor(192, 220, 192), QStringLiteral("Arial"));

    // Default record device.
    QWidget* g = GroupBoxControleEnregistrement;
    ComboBoxSource =
        comboBox(g, {8, 24, 233, 21}, QStringLiteral("Choose a source"), {}, QStringLiteral("Source"));
    BtnCtrlEnregistrement = place(new QPushButton(QStringLiteral("Volume"), g), {256, 29, 57, 25});
    BtnCtrlEnregistrement->setToolTip(QStringLiteral("Needs sndvol32.exe in windows/system32 directory"));
    // Never shown to the user, this serves as a line buffer: load_configuration puts the decoded
    // settings in it, save_configuration builds the new ones there, and both read them back
    // through memoLines.
    MemoFileInit = place(new QPlainTextEdit(g), {80, 21, 41, 33});
    MemoFileInit->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoFileInit->hide();
    ButtonDevice = place(new QPushButton(QStringLiteral("Device"), g), {256, 3, 57, 25});

    // How to record into WAV.
    g = GroupBoxOptionsAudio;
    Label3 = place(new QLabel(QStringLiteral("Stereo :"), g), {8, 24, 46, 13});
    Label4 = place(new QLabel(QStringLiteral("Frequency :"), g), {152, 24, 68, 13});
    Label5 = place(new QLabel(QStringLiteral("Bit :"), g), {8, 60, 24, 13});
    ComboBoxStereo = comboBox(g, {56, 20, 65, 21}, QStringLiteral("Stereo"),
                              {QStringLiteral("Mono"), QStringLiteral("Stereo")},
                              QStringLiteral("Stereo :"));
    // The order of the entries is part of the settings file format, which stores positions:
    // FORMAT=1,3,1, means Stereo, 44100 Hz and 16 bits. An entry put anywhere but at the end would
    // make existing files select something else.
    ComboBoxFrequence = comboBox(g, {216, 20, 81, 21}, QStringLiteral("44100 Hz"),
                                 {QStringLiteral("8000 Hz"), QStringLiteral("11025 Hz"),
                                  QStringLiteral("22050 Hz"), QStringLiteral("44100 Hz")},
                                 QStringLiteral("Frequency :"));
    ComboBoxBit = comboBox(g, {56, 56, 65, 21}, QStringLiteral("16 bits"),
                           {QStringLiteral("8   bits"), QStringLiteral("16 bits")},
                           QStringLiteral("Bit :"));
    ButtonMP3 = place(new QPushButton(QStringLiteral("Run MP3 encoder"), g), {152, 56, 145, 25});
    ButtonMP3->setToolTip(QStringLiteral("To convert the last WAV file into MP3 file"));

    // Where to save the WAV record.
    g = GroupBoxFichierCapture;
    Label1 = place(new QLabel(QStringLiteral("Path name :"), g), {8, 16, 69, 13});
    Label2 = place(new QLabel(QStringLiteral("File name without extension : "), g), {8, 56, 170, 13});
    LabelChemin = place(new QLabel(g), {8, 100, 313, 13}, true);
    LabelChemin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelChemin->setTextFormat(Qt::PlainText);
    LabelChemin->setAccessibleName(QStringLiteral("Target file"));
    EditChemin = place(new QLineEdit(g), {8, 32, 257, 21}, true);
    EditChemin->setAccessibleName(QStringLiteral("Path name :"));
    BtnParcourir = place(new QPushButton(QStringLiteral("Browse"), g), {269, 32, 51, 21});
    // The name is passed to the constructor before any handler is connected, so
    // EditNomFichierChange does not run for it.
    EditNomFichier = place(new QLineEdit(QStringLiteral("MyRecord"), g), {8, 72, 313, 21}, true);
    EditNomFichier->setAccessibleName(QStringLiteral("File name without extension : "));
    Edit1 = place(new QLineEdit(g), {272, 104, 49, 21});
    Edit1->hide();
    CheckBoxFileExists = place(
        new QCheckBox(QStringLiteral("Notify if file already exists. If unchecked overwrite ! "), g),
        {8, 120, 313, 17});
    CheckBoxFileExists->setChecked(true);
    // This button and StopButton are never visible, yet their handlers are used: FormActivate ends
    // by clicking this one and FormClose begins by clicking the other, both through Click, which
    // does not care about visibility.
    StartButton = place(new QPushButton(QStringLiteral("Start"), g), {192, 0, 33, 25});
    StartButton->hide();
    StopButton = place(new QPushButton(QStringLiteral("Stop"), g), {224, 0, 33, 25});
    StopButton->hide();

    // Recording into WAV.
    g = GroupBoxEnregistrement;
    BitBtnStart = place(new QPushButton(glyph(QStringLiteral("record")), QStringLiteral("RECORD"), g),
                        {16, 24, 121, 25});
    BitBtnStop = place(new QPushButton(glyph(QStringLiteral("stop")), QStringLiteral("STOP"), g),
                       {152, 24, 75, 25});
    // The enabled state of this button is more than looks: FormClose and MenuQuitterClick take it
    // as the sign that a take is running and has to be stopped.
    BitBtnStop->setEnabled(false);
    BitBtnDelete = place(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                         QStringLiteral("DELETE"), g),
                         {240, 24, 75, 25});
    BitBtnDelete->setEnabled(false);
    BitBtnDelete->setToolTip(QStringLiteral("To delete the last WAV file"));
    ProgressBarWave = place(new QProgressBar(g), {16, 60, 297, 17});
    ProgressBarWave->setRange(0, 100);
    ProgressBarWave->setValue(0);
    ProgressBarWave->setTextVisible(false);
    ProgressBarWave->setToolTip(QStringLiteral("Input peak audio level"));
    ProgressBarWave->setAccessibleName(QStringLiteral("Input peak audio level"));

    // Replaying WAV.
    g = GroupBoxRelecture;
    BitBtnReplay = place(new QPushButton(glyph(QStringLiteral("replay")), QStringLiteral("REPLAY"), g),
                         {48, 24, 105, 25});
    BitBtnReplay->setFont(boldFont());
    BitBtnReplay->setEnabled(false);
    BitBtnStopReplay =
        place(new QPushButton(glyph(QStringLiteral("stopreplay")), QStringLiteral("STOP"), g),
              {184, 24, 105, 25});
    BitBtnStopReplay->setFont(boldFont(QStringLiteral("Microsoft Sans Serif")));
    BitBtnStopReplay->setEnabled(false);
    // Two buttons carry the caption STOP, so each gets an accessible name that tells them apart.
    BitBtnStopReplay->setAccessibleName(QStringLiteral("STOP replay"));
    BitBtnStop->setAccessibleName(QStringLiteral("STOP recording"));

    StatusBarW = new TStatusBar(client);
    // The client area is 501 pixels high and the bar starts at 488, so only the upper 13 of its 21
    // pixels show.
    StatusBarW->setGeometry(4, 488, 321, 21);

    for (QPushButton* b : {BitBtnStart, BitBtnStop, BitBtnDelete, BitBtnReplay, BitBtnStopReplay})
        b->setIconSize(QSize(16, 16));
    QFont startFont = BitBtnStart->font();
    startFont.setBold(true);
    BitBtnStart->setFont(startFont);

    // Tab order: group boxes by their own order, then the controls inside each.
    const QList<QWidget*> order = {
        EditChemin,   BtnParcourir,  EditNomFichier,        CheckBoxFileExists,
        ComboBoxSource, BtnCtrlEnregistrement, ButtonDevice, ComboBoxStereo,
        ComboBoxFrequence, ComboBoxBit, ButtonMP3,   BitBtnStart,
        BitBtnStop,   BitBtnDelete,  ProgressBarWave,       BitBtnReplay,
        BitBtnStopReplay};
    // The pairs have to be chained from the front, since each call puts one control right behind
    // the one before it. NextEnabledButton follows the same chain, so a change of order also
    // changes where the focus goes from a disabled button.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    ProgressBarWave->setFocusPolicy(Qt::NoFocus);

    // Both timers are only prepared here with their intervals in milliseconds and do not run yet.
    // The destructor stops both.
    TimerBlink = new QTimer(this);
    TimerBlink->setInterval(500);
    TimerTakeClock = new QTimer(this);
    TimerTakeClock->setInterval(1000);
}

// --- Events --------------------------------------------------------------------------------

void TFormQuorvax::Dispatch(const std::function<void()>& handler) {
    // Exceptions must not travel through Qt's event loop, so event handlers are run in here and a
    // failure ends as a message. The caller cannot tell that it happened and carries on with its
    // next statement. Anything not derived from platform::Error or std::exception still passes
    // through.
    try {
        handler();
    } catch (const platform::Error& e) {
        platform_.dialogs->applicationError(e.text());
    } catch (const std::exception& e) {
        platform_.dialogs->applicationError(QString::fromLocal8Bit(e.what()));
    }
}

// Fills the two handler maps besides connecting signals. A user's click and a call of Click or
// ClickMenu from the program therefore reach the same method. It has to run before FormCreate,
// because loading the settings may already call ClickMenu.
void TFormQuorvax::ConnectHandlers() {
    const std::vector<std::pair<QPushButton*, void (TFormQuorvax::*)(QObject*)>> clicks = {
        {BtnParcourir, &TFormQuorvax::BtnParcourirClick},
        {BtnCtrlEnregistrement, &TFormQuorvax::BtnCtrlEnregistrementClick},
        {ButtonDevice, &TFormQuorvax::ButtonDeviceClick},
        {ButtonMP3, &TFormQuorvax::ButtonMP3Click},
        {StartButton, &TFormQuorvax::StartButtonClick},
        {StopButton, &TFormQuorvax::StopButtonClick},
        {BitBtnStart, &TFormQuorvax::BtnDemarreEnregistrementClick},
        {BitBtnStop, &TFormQuorvax::BtnStoppeEnregistrementClick},
        {BitBtnDelete, &TFormQuorvax::BitBtnDeleteClick},
        {BitBtnReplay, &TFormQuorvax::BitBtnReplayClick},
        {BitBtnStopReplay, &TFormQuorvax::BitBtnStopReplayClick},
    };
    for (const auto& [button, handler] : clicks) {
        clickHandlers_[button] = handler;
        // The pointer is copied into the lambda, as the loop's own bindings are gone by the time a
        // click arrives.
        connect(button, &QPushButton::clicked, this,
                [this, b = button] { Dispatch([this, b] { Click(b); }); });
    }

    const std::vector<std::pair<QAction*, void (TFormQuorvax::*)(QObject*)>> menus = {
        {MenuStartRecord, &TFormQuorvax::MenuStartRecordClick},
        {MenuStayonTop, &TFormQuorvax::MenuStayontopClick},
        {MenuQuitter, &TFormQuorvax::MenuQuitterClick},
        {Menuhelp, &TFormQuorvax::MenuhelpClick},
        {MenuInfo, &TFormQuorvax::MenuInfoClick},
    };
    for (const auto& [item, handler] : menus) {
        menuHandlers_[item] = handler;
        // MenuStartRecordClick inverts the tick it finds. When the user ticks the item, Qt has
        // already set it, so it is cleared here, and the handler then sets it and stores "1".
        // Without the undo the handler would find it set and clear it. setChecked does not emit
        // triggered, so this does not call itself.
        connect(item, &QAction::triggered, this, [this, a = item](bool checked) {
            // The handlers keep the ticks themselves; undo the toggle Qt has made.
            if (a->isCheckable())
                a->setChecked(!checked);
            Dispatch([this, a] { ClickMenu(a); });
        });
    }

    // textChanged also fires when the program sets the text, so the folder FormCreate puts in the
    // field runs this handler. setFieldText has to block the signal for that reason.
    connect(EditChemin, &QLineEdit::textChanged, this,
            [this] { Dispatch([this] { EditCheminChange(EditChemin); }); });
    connect(EditNomFichier, &QLineEdit::textChanged, this,
            [this] { Dispatch([this] { EditNomFichierChange(EditNomFichier); }); });

    // Format lists: the user picking an entry or editing the text.
    const std::vector<std::pair<QComboBox*, void (TFormQuorvax::*)(QObject*)>> lists = {
        {ComboBoxStereo, &TFormQuorvax::ComboBoxStereoChange},
        {ComboBoxFrequence, &TFormQuorvax::ComboBoxFrequenceChange},
        {ComboBoxBit, &TFormQuorvax::ComboBoxBitChange},
        {ComboBoxSource, &TFormQuorvax::ComboBoxSourceChange},
    };
    for (const auto& [box, handler] : lists) {
        // Neither this signal nor textEdited fires for changes the program makes, so
        // load_configuration calls the handlers of the format boxes itself after selecting an
        // entry.
        connect(box, &QComboBox::activated, this,
                [this, b = box, h = handler] { Dispatch([this, b, h] { (this->*h)(b); }); });
        connect(box->lineEdit(), &QLineEdit::textEdited, this,
                [this, b = box, h = handler] { Dispatch([this, b, h] { (this->*h)(b); }); });
    }

    connect(TimerTakeClock, &QTimer::timeout, this,
            [this] { Dispatch([this] { UpdateTakeClock(); }); });
    connect(TimerBlink, &QTimer::timeout, this,
            [this] { Dispatch([this] { TimerBlinkTimer(TimerBlink); }); });

    // Enter goes to the default buttons from any control that is not a push button.
    for (QWidget* w : std::initializer_list<QWidget*>{
             EditChemin, EditNomFichier, CheckBoxFileExists, ComboBoxSource, ComboBoxStereo,
             ComboBoxFrequence, ComboBoxBit, ComboBoxSource->lineEdit(), ComboBoxStereo->lineEdit(),
             ComboBoxFrequence->lineEdit(), ComboBoxBit->lineEdit()})
        w->installEventFilter(this);
    // The push buttons are watched too, so that Enter on a focused one presses that button instead
    // of a default one.
    for (const auto& entry : clicks)
        entry.first->installEventFilter(this);

    // A focused button that becomes disabled hands the focus on to the next enabled button in
    // tab order, first within its own group (RECORD after STOP, REPLAY after a replay). Qt
    // would hand it to the next control of any kind: the folder field with all its text
    // selected, where the next key typed replaces the folder.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        auto* button = qobject_cast<QPushButton*>(old);
        // When the user moves the focus, the button left behind is normally still enabled and
        // nothing is done. Buttons of other windows in the program are left alone, since
        // focusChanged reports the whole application.
        if (!button || button->isEnabled() || button->window() != this)
            return;
        // With no button to go to, the focus stays where Qt has put it.
        if (QPushButton* next = NextEnabledButton(button))
            next->setFocus(Qt::TabFocusReason);
    });
}

// Walks the focus chain once round, starting behind the given button. An enabled button in the
// same group box is returned at once, while the first one elsewhere is only kept in case none
// turns up. From STOP with DELETE disabled, REPLAY may be met first, but RECORD, near the end of
// the circle, still wins if it is enabled. The result is null when there is none.
QPushButton* TFormQuorvax::NextEnabledButton(QPushButton* from) const {
    QPushButton* elsewhere = nullptr;
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        auto* b = qobject_cast<QPushButton*>(w);
        // The hidden buttons are in the focus chain as well and have to be passed over.
        // isVisibleTo leaves out whether the window itself is on screen.
        if (!b || b->window() != this || !b->isEnabled() || !b->isVisibleTo(this) ||
            !(b->focusPolicy() & Qt::TabFocus))
            continue;
        if (b->parentWidget() == from->parentWidget())
            return b;
        if (!elsewhere)
            elsewhere = b;
    }
    return elsewhere;
}

// Calls the handler straight from the map, without a signal and without asking whether the button
// is enabled or visible, so callers test isEnabled where it matters. Exceptions go to the caller,
// and a button not in the map does nothing.
void TFormQuorvax::Click(QPushButton* button) {
    const auto it = clickHandlers_.find(button);
    if (it != clickHandlers_.end())
        (this->*(it->second))(button);
}

// Unlike a user's click, this path involves no toggle by Qt, so the handler finds the tick as it
// was, just as it does after the undo in ConnectHandlers.
void TFormQuorvax::ClickMenu(QAction* item) {
    const auto it = menuHandlers_.find(item);
    if (it != menuHandlers_.end())
        (this->*(it->second))(item);
}

// RECORD comes before REPLAY, and a disabled button is passed over. The result is true once a
// button was found, even if its handler failed, since Dispatch has dealt with the error by then.
bool TFormQuorvax::DefaultButtonKey() {
    for (QPushButton* b : {BitBtnStart, BitBtnReplay}) {
        if (b->isEnabled()) {
            Dispatch([this, b] { Click(b); });
            return true;
        }
    }
    return false;
}

bool TFormQuorvax::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // The main Enter key and the one on the number pad have different codes in Qt.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto* button = qobject_cast<QPushButton*>(watched);
            if (button) {
                // A disabled button still uses up the key. Passing it on could let Enter set off
                // something else.
                if (button->isEnabled())
                    Dispatch([this, button] { Click(button); });
                return true;
            }
            // Only a box itself can have an open list to leave the key to. For the edit field
            // inside a box, which is watched separately, the cast gives null and Enter goes to the
            // default button.
            auto* box = qobject_cast<QComboBox*>(watched);
            if (box && box->view()->isVisible())
                return false; // Enter picks from the open list
            // The answer is not needed: Enter is used up even when neither default button is
            // enabled.
            DefaultButtonKey();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

bool TFormQuorvax::event(QEvent* e) {
    // Each activation ends up here, not just the first. FormActivate returns at once when its work
    // is done, and the flag keeps out activations that arrive while that work is still running its
    // own event processing.
    if (e->type() == QEvent::WindowActivate && !inFirstActivation_)
        Dispatch([this] { FormActivate(this); });
    if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowActivate ||
        e->type() == QEvent::WindowDeactivate)
        QueueActiveStateWatch();
    return QWidget::event(e);
}

void TFormQuorvax::closeEvent(QCloseEvent* e) {
    // A second close event, for instance one that arrives while FormClose handles events, must not
    // stop the take and write the settings again. The flag is therefore set before the call.
    if (!closing_) {
        closing_ = true;
        Dispatch([this] { FormClose(this); });
    }
    // The window closes even when FormClose failed, because Dispatch has already turned the error
    // into a message.
    e->accept();
    // No command may reach a closed window; one being carried out is still answered.
    if (platform_.remote)
        platform_.remote->close();
    if (FormInfo)
        FormInfo->hide();
    RequestTermination();
}

void TFormQuorvax::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Placing is needed only when the program shows a window that is not mapped yet and that was
    // given a position. WA_Moved stands for both edges and leftFromPlatform_ for the top edge
    // alone. A spontaneous event comes from the window system, as after a restore, and must not
    // move the window back.
    if (e->spontaneous() || testAttribute(Qt::WA_Mapped) || wantedFrame_ ||
        !(testAttribute(Qt::WA_Moved) || leftFromPlatform_))
        return;
    wantedFrame_ = pos();
    // Allows 500 further tries at least 10 ms apart, so some five seconds for the window manager
    // to answer.
    QTimer::singleShot(0, this, [this] { PlaceFrameOnceMapped(500); });
}

// A polling step that queues itself again until the frame stands where it was asked for or the
// tries run out. Both ends clear wantedFrame_, and from then on the window may be moved freely
// without being put back.
void TFormQuorvax::PlaceFrameOnceMapped(int attemptsLeft) {
    if (!wantedFrame_)
        return;
    // The frame is known once the window manager has put one around the client area. The
    // window's own figure is asked: the widget keeps the first frame it saw, none.
    QWindow* win = windowHandle();
    const bool framed = win && testAttribute(Qt::WA_Mapped) && !win->frameMargins().isNull();
    if (framed) {
        // When only the top edge was asked for, the left one is taken over from where the window
        // manager put the frame, so the comparison and the request below can change nothing but
        // the height.
        if (leftFromPlatform_) {
            wantedFrame_->setX(win->framePosition().x());
            leftFromPlatform_ = false;
        }
        if (win->framePosition() == *wantedFrame_) {
            wantedFrame_.reset();
            return;
        }
        // Asked once, by the client area's corner: Qt made the window counting its position
        // for the client area. The window manager's answer comes back as a move.
        if (!frameRequested_) {
            frameRequested_ = true;
            const QMargins m = win->frameMargins();
            // With a wanted frame at (100, 50) and margins of 4 at the left and 24 at the top, the
            // client area is sent to (104, 74), which puts the corner of the frame at (100, 50).
            win->setPosition(*wantedFrame_ + QPoint(m.left(), m.top()));
        }
    }
    if (attemptsLeft <= 0) {
        // Giving up has to clear the wish as well, or WindowPosition would go on reporting a place
        // the window never reached.
        wantedFrame_.reset();
        return;
    }
    QTimer::singleShot(10, this, [this, attemptsLeft] { PlaceFrameOnceMapped(attemptsLeft - 1); });
}

QPoint TFormQuorvax::WindowPosition() const {
    QWindow* win = windowHandle();
    const QPoint now = win && testAttribute(Qt::WA_Mapped) ? win->framePosition() : pos();
    // While a wish is pending, the wished position is reported instead of the present one.
    // Settings saved right after the start then keep the position asked for and not one in
    // between. The left edge is an exception as long as the window manager chooses it.
    if (!wantedFrame_)
        return now;
    return {leftFromPlatform_ ? now.x() : wantedFrame_->x(), wantedFrame_->y()};
}

void TFormQuorvax::SetWindowTop(int y) {
    if (!testAttribute(Qt::WA_Moved) && !testAttribute(Qt::WA_Mapped)) {
        // Not placed yet: the left stays the window manager's choice.
        leftFromPlatform_ = true;
        move(pos().x(), y);
        // move has just set this attribute, which would make Qt ask for the left edge as well.
        // Clearing it leaves the placing to the window manager, while leftFromPlatform_ reminds
        // showEvent that the top edge still has to be put right.
        setAttribute(Qt::WA_Moved, false);
        return;
    }
    move(WindowPosition().x(), y);
}

void TFormQuorvax::SetWindowLeft(int x) {
    // With both edges given, the choice is no longer left to the window manager, and move sets
    // WA_Moved again. The top edge set before is kept, because WindowPosition still reports it.
    leftFromPlatform_ = false;
    move(x, WindowPosition().y());
}

void TFormQuorvax::RequestTermination() {
    // The flag is set before the callback and without regard to it, so the request is on record
    // even when no callback has been provided.
    terminationRequested_ = true;
    if (TerminateApplication)
        TerminateApplication();
}

// --- Creation ------------------------------------------------------------------------------

TFormQuorvax::TFormQuorvax(const UnitStart& unit, const platform::Platform& platform,
                           QWidget* parent)
    : QWidget(parent), DefaultFolder(unit.DefaultFolder), IniFileName(unit.IniFileName),
      IniTempFileName(unit.IniTempFileName), IniFileFound(unit.IniFileFound),
      platform_(platform) {
    // The order of the steps counts. The controls come first, then the owner for dialogs, so that
    // later messages have a window to belong to, then the devices, and only after them the
    // connections and FormCreate, which rely on all of these.
    CreateControls();
    if (platform_.dialogs)
        platform_.dialogs->setOwner(this);
    MediaPlayer1 = platform_.sound->createRecordingDevice();
    MediaPlayer2 = platform_.sound->createReplayDevice();
    AudioIn1 = platform_.sound->createAudioIn();
    AudioIn1->BufferSize = 4096;
    AudioIn1->FrameRate = 22050;
    AudioIn1->OnBufferFilled = [this](const char* buffer, int& size) {
        // If the buffer handler throws, Dispatch shows the error and this starting value is
        // returned, so the device is told to go on. The meter is not updated for that buffer.
        bool more = true;
        // The bar shows each buffer the moment it arrives.
        Dispatch([&] {
            more = AudioIn1BufferFilled(buffer, size);
            UpdateMeter();
        });
        return more;
    };
    AudioIn1->OnStopped = [this] { Dispatch([this] { UpdateMeter(); }); };
    ConnectHandlers();
    ConnectDevices();
    // Other programs' commands are answered from the moment the window exists.
    // The user learns once why other programs cannot reach the recorder.
    if (platform_.remote &&
        !platform_.remote->listen(
            [this](const platform::CopyDataRecord* record) { return WMCopyData(record); }) &&
        !platform_.remote->problem().isEmpty())
        StatusBarW->setMessage(QStringLiteral("Remote commands are off: ") +
                               platform_.remote->problem());
    // Going through Dispatch keeps an exception out of the constructor, where it would destroy the
    // half-made window. After a failure the window still exists, with the steps up to that point
    // done.
    Dispatch([this] { FormCreate(this); });
    // The window starts out inactive: its state is looked at once as soon as the loop runs.
    QueueActiveStateWatch();
}

TFormQuorvax::~TFormQuorvax() {
    // The sources of calls into this object are shut down before its members go: first commands
    // from outside, then the timers, then the audio input, and only then is the recording closed.
    if (platform_.remote)
        platform_.remote->close();
    TimerBlink->stop();
    TimerTakeClock->stop();
    if (AudioIn1)
        AudioIn1->StopAtOnce();
    // A recording still running is closed with sizes that describe all it wrote.
    if (MediaPlayer1)
        MediaPlayer1->close();
    if (platform_.inhibitor)
        platform_.inhibitor->release();
    if (MediaPlayer2)
        MediaPlayer2->OnNotify = nullptr;
}

void TFormQuorvax::FormCreate(QObject*) {
    // Runs EditCheminChange through textChanged, so the window has a default target before the
    // settings file may name another.
    EditChemin->setText(DefaultFolder);
    AudioMixer = platform_.sound->createAudioMixer();
    // These match the texts the format boxes start with: 44100 Hz, 16 bits and Stereo. They are
    // set before load_configuration, which may run the change handlers of those boxes.
    SampleRate = 44100;
    BitsPerSample = 16;
    Channels = 2;
    StatusBarW->setPanelText(AudioMixer->ProductName());
    ListeMixers();
    if (IniFileFound)
        load_configuration();
    RecoverInterruptedRecording();
    QPalette p = ProgressBarWave->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0, 128, 0));
    ProgressBarWave->setPalette(p);
    QCoreApplication::processEvents();
}

// --- First activation ----------------------------------------------------------------------

void TFormQuorvax::FormActivate(QObject*) {
    // Does the work that has to wait until the window is on screen: opening the last file,
    // starting a take if the settings ask for it, and clicking the hidden StartButton. Until this
    // flag is set, a further call may do the work again, and afterwards each call returns here.
    if (FirstActivationDone)
        return;
    // Window activations that happen while this work runs (a dialog closing) must not start it
    // again; only a remote record command may run it nested, to its end.
    const bool outer = !inFirstActivation_;
    inFirstActivation_ = true;
    // Clears the flag on each way out, be it the early return below or an exception. A nested run
    // leaves it set, since the outer run is still going on.
    struct Reset {
        TFormQuorvax* w;
        bool outer;
        ~Reset() {
            if (outer)
                w->inFirstActivation_ = false;
        }
    } reset{this, outer};

    MediaPlayer2->Notify = true;
    MediaPlayer2->OnNotify = [this](QObject* sender) { Dispatch([this, sender] { NotifyProc(sender); }); };
    MediaPlayer2->setDeviceTypeAutoSelect();
    if (platform_.files->fileExists(chemin())) {
        MediaPlayer2->setFileName(chemin());
        // A last file that cannot be opened is reported once; the user can still delete it.
        try {
            // The error is caught here and not left to Dispatch, because the rest of the first
            // activation, including enabling the two buttons, still has to happen.
            MediaPlayer2->Open();
        } catch (const platform::Error& e) {
            platform_.dialogs->applicationError(e.text());
        }
        BitBtnDelete->setEnabled(true);
        BitBtnReplay->setEnabled(true);
    } else {
        BitBtnDelete->setEnabled(false);
        BitBtnReplay->setEnabled(false);
    }
    QCoreApplication::processEvents();
    // A remote record command may have run this work to its end meanwhile.
    if (FirstActivationDone)
        return;
    setWindowTitle(ProgramName + QStringLiteral(" V") + VersionText + QStringLiteral("[DX]"));
    ComboBoxSource->setFocus();
    if (!FirstActivationDone && SavedStartRecord == QLatin1String("1")) {
        // Set before the click, so that an activation or a command arriving while the take starts
        // finds this work done and does not start a second take.
        FirstActivationDone = true;
        Click(BitBtnStart);
    }
    FirstActivationDone = true;
    QCoreApplication::processEvents();
    Click(StartButton);
}

// --- Closing and menus ---------------------------------------------------------------------

void TFormQuorvax::FormClose(QObject*) {
    // The running take is ended before the settings are written. closeEvent calls this while the
    // window is still up, so its position can still be read.
    Click(StopButton);
    if (BitBtnStop->isEnabled())
        Click(BitBtnStop);
    SavedTop = QString::number(WindowPosition().y());
    SavedLeft = QString::number(WindowPosition().x());
    SavedStayOnTop = StayOnTop() ? QStringLiteral("1") : QStringLiteral("0");
    save_configuration(this);
}

void TFormQuorvax::MenuQuitterClick(QObject*) {
    // Quitting writes no settings, but a running take is saved, never left half-described.
    if (BitBtnStop->isEnabled())
        Click(BitBtnStop);
    // Goes straight to the end of the program without FormClose, which is why the take had to be
    // stopped here.
    RequestTermination();
}

// The window flags are the one record of this state. The menu tick and the saved setting are both
// derived from them.
bool TFormQuorvax::StayOnTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void TFormQuorvax::MenuStayontopClick(QObject*) {
    const bool on = !StayOnTop();
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    // Only the window system is told: setting the widget's flags would make a new X window
    // (a new id, hidden and shown again) for a change the window manager makes in place.
    overrideWindowFlags(flags);
    // There is no window handle yet when the settings are loaded from the constructor. The flags
    // stored above then take effect once the window is created.
    if (QWindow* win = windowHandle())
        win->setFlags(flags);
    MenuStayonTop->setChecked(on);
}

void TFormQuorvax::MenuhelpClick(QObject*) {
    platform_.shell->openDocument(QStringLiteral("phonoquillatix.htm"));
}

void TFormQuorvax::MenuInfoClick(QObject*) {
    if (!FormInfo)
        return;
    // All three calls are needed: a window already open behind others would not come forward
    // through show alone.
    FormInfo->show();
    FormInfo->raise();
    FormInfo->activateWindow();
}

// --- Settings file -------------------------------------------------------------------------

namespace {

// The memo's lines. An empty memo still holds one empty block, which is no line.
QStringList memoLines(const QPlainTextEdit* memo) {
    QStringList lines;
    const QTextDocument* doc = memo->document();
    if (doc->isEmpty())
        return lines;
    // Each block is one line, so "a" and "b" with a break between them give two lines, and a break
    // at the very end adds an empty one.
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

// Window edges far outside any screen still have to fit Qt's geometry arithmetic.
int windowEdge(std::int32_t value) {
    // QWIDGETSIZE_MAX is 16777215, so an edge of 2000000000 becomes 16777215 and leaves ample room
    // for adding sizes and frame margins within an int.
    return std::clamp<std::int32_t>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Sets a field's text as the program does, with its change handler run only on a real change,
// here rather than through the window's event entry, so that the caller decides about errors.
void setFieldText(TFormQuorvax* w, QLineEdit* field, const QString& text,
                  void (TFormQuorvax::*handler)(QObject*)) {
    if (field->text() == text)
        return;
    {
        // Without the block, textChanged would run the same handler through Dispatch first, which
        // would show an error as a message instead of passing it to the caller. The block ends
        // with this scope, so signals work again while the handler runs.
        const QSignalBlocker quiet(field);
        field->setText(text);
    }
    (w->*handler)(field);
}

} // namespace

void TFormQuorvax::load_configuration() {
    MemoFileInit->clear();
    // One byte more than the limit is asked for, as that is the only way to tell a file of exactly
    // the limit from a longer one. The extra byte is dropped again before decoding.
    QByteArray bytes = platform_.files->readFileStart(IniFileName, SettingsFileReadLimit + 1);
    const bool cut = bytes.size() > SettingsFileReadLimit;
    bytes.truncate(SettingsFileReadLimit);
    DecodedText text = DecodeTextLines(bytes, cut);
    bytes.clear();
    // Kept so that save_configuration writes the file back in the encoding it was found in.
    IniFileEncoding = text.encoding;
    // The text goes through the document on purpose of being split there: characters it treats as
    // paragraph ends, such as U+2029, also begin a new line for the loop below.
    MemoFileInit->setPlainText(text.lines.join(QLatin1Char('\n')));
    text.lines.clear();

    // A top or left edge that does not convert spoils every later SETTINGS line too.
    bool conversionFailed = false;
    for (const QString& line : memoLines(MemoFileInit)) {
        const std::optional<SettingLine> setting = SplitSettingLine(line);
        if (!setting)
            continue;
        const QString& key = setting->key;
        const QString& value = setting->value;

        // For "50,100,1,0," the top is 50, the left 100, the window stays on top and no take
        // starts by itself. Fields take effect as they are read, so a line that breaks off early
        // keeps what came before. The top has to come before the left, as SetWindowTop would
        // otherwise not leave the left edge open.
        if (key == QLatin1String("SETTINGS=")) {
            SettingFields fields(value);
            const std::optional<QString> top = fields.next();
            if (!top)
                continue;
            if (const auto y = SettingToInt(*top))
                SetWindowTop(windowEdge(*y));
            else
                conversionFailed = true;
            // The test is on the flag and not on this line's result. After a line such as "x,100"
            // a later "50,100" still sets its top edge but stops here.
            if (conversionFailed)
                continue;
            const std::optional<QString> left = fields.next();
            if (!left)
                continue;
            if (const auto x = SettingToInt(*left))
                SetWindowLeft(windowEdge(*x));
            else
                conversionFailed = true;
            if (conversionFailed)
                continue;
            const std::optional<QString> stayOnTop = fields.next();
            if (!stayOnTop)
                continue;
            // The menu handler toggles, and CreateControls makes the window without the flag, so
            // one click turns it on. Any other value does nothing.
            if (*stayOnTop == QLatin1String("1"))
                ClickMenu(MenuStayonTop);
            const std::optional<QString> startRecord = fields.next();
            if (!startRecord)
                continue;
            // The text is kept as read, whatever it is, and save_configuration writes it back
            // unless the menu item replaces it. Only "1" has an effect.
            SavedStartRecord = *startRecord;
            if (SavedStartRecord == QLatin1String("1"))
                MenuStartRecord->setChecked(true);

        } else if (key == QLatin1String("LASTFILE=")) {
            // An empty name leaves the default folder and the starting file name in their fields.
            if (value.isEmpty())
                continue;
            // The last file is only a convenience: whatever fails here is dropped.
            try {
                const LastFileParts parts = SplitLastFile(value);
                setFieldText(this, EditChemin, parts.folder, &TFormQuorvax::EditCheminChange);
                setFieldText(this, EditNomFichier, parts.name, &TFormQuorvax::EditNomFichierChange);
            } catch (const std::exception&) {
            }

        } else if (key == QLatin1String("FORMAT=")) {
            const std::pair<QComboBox*, void (TFormQuorvax::*)(QObject*)> boxes[] = {
                {ComboBoxStereo, &TFormQuorvax::ComboBoxStereoChange},
                {ComboBoxFrequence, &TFormQuorvax::ComboBoxFrequenceChange},
                {ComboBoxBit, &TFormQuorvax::ComboBoxBitChange},
            };
            SettingFields fields(value);
            for (const auto& [box, handler] : boxes) {
                const std::optional<QString> field = fields.next();
                // A missing field ends the line, while one that is no number only skips its own
                // box: "1,x,1" sets stereo and bits and leaves the frequency alone.
                if (!field)
                    break;
                const std::optional<std::int32_t> index = SettingToInt(*field);
                if (!index)
                    continue;
                // Each box has its own try, so a handler that fails does not keep the boxes after
                // it from being set.
                try {
                    // An index outside the list leaves no item selected; a box that has none
                    // selected already keeps the text it shows.
                    if (*index >= 0 && *index < box->count())
                        box->setCurrentIndex(*index);
                    else if (box->currentIndex() != -1)
                        box->setCurrentIndex(-1);
                    (this->*handler)(box);
                } catch (const std::exception&) {
                }
            }

        } else if (key == QLatin1String("OVERWRITE=")) {
            // Anything but exactly "Y" clears the tick. Without such a line the box stays ticked,
            // as CreateControls made it.
            CheckBoxFileExists->setChecked(value == QLatin1String("Y"));
        }
    }
}

// The new settings are first written in full to a temporary file, and only then is the old file
// removed and the new one renamed. If building or writing fails, the method returns before the old
// file has been touched.
void TFormQuorvax::save_configuration(QObject*) {
    platform::Files& files = *platform_.files;
    // Nothing below depends on it; it only leaves the process in the program's folder.
    files.setCurrentFolder(WithDelimiter(DefaultFolder));
    try {
        // A temporary file still here was left by a save that did not finish. It is made writable
        // before it is removed.
        if (files.fileExists(IniTempFileName)) {
            files.setReadOnly(IniTempFileName, false);
            files.remove(IniTempFileName);
        }
        MemoFileInit->clear();
        MemoFileInit->appendPlainText(QStringLiteral("[PHONOQUILLATIX V") + VersionText +
                                      QStringLiteral(" DX]"));
        SavedTop = QString::number(WindowPosition().y());
        SavedLeft = QString::number(WindowPosition().x());
        SavedStayOnTop = StayOnTop() ? QStringLiteral("1") : QStringLiteral("0");
        // The order of the fields has to match the order in which load_configuration reads them,
        // since they carry no names. A window at left 100 and top 50 gives "SETTINGS=50,100,0,1,"
        // when it is not on top and starts recording by itself.
        MemoFileInit->appendPlainText(QStringLiteral("SETTINGS=") + SavedTop + QLatin1Char(',') +
                                      SavedLeft + QLatin1Char(',') + SavedStayOnTop +
                                      QLatin1Char(',') + SavedStartRecord + QLatin1Char(','));
        MemoFileInit->appendPlainText(QStringLiteral("LASTFILE=") + LabelChemin->text());
        // A box whose text was typed or never changed has no selected entry and is written as -1.
        // On loading, -1 leaves a box without a selection showing its text.
        MemoFileInit->appendPlainText(QStringLiteral("FORMAT=%1,%2,%3,")
                                          .arg(ComboBoxStereo->currentIndex())
                                          .arg(ComboBoxFrequence->currentIndex())
                                          .arg(ComboBoxBit->currentIndex()));
        MemoFileInit->appendPlainText(CheckBoxFileExists->isChecked()
                                          ? QStringLiteral("OVERWRITE=Y")
                                          : QStringLiteral("OVERWRITE=N"));
        files.writeFile(IniTempFileName, EncodeTextLines(memoLines(MemoFileInit), IniFileEncoding));
    } catch (const std::exception&) {
        platform_.dialogs->error(QStringLiteral("Can't create phonoquillatix.ini"));
        return;
    }
    // A settings file that cannot be removed stays in force: the rename never replaces it.
    if (files.fileExists(IniFileName)) {
        // The last step of each save makes the file read-only, so that has to be undone before it
        // can be replaced.
        files.setReadOnly(IniFileName, false);
        files.remove(IniFileName);
    }
    files.renameNoReplace(IniTempFileName, IniFileName);
    files.setReadOnly(IniFileName, true);
}

void TFormQuorvax::MenuStartRecordClick(QObject*) {
    // Relies on finding the tick as it was before the click, which ConnectHandlers sees to. The
    // stored text is looked at during the first activation, so a change counts from the next start
    // on, once save_configuration has written it.
    const bool tick = !MenuStartRecord->isChecked();
    MenuStartRecord->setChecked(tick);
    SavedStartRecord = tick ? QStringLiteral("1") : QStringLiteral("0");
}
