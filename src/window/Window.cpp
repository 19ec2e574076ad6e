// Start-up and the main window's creation: the unit start-up, the event entry that every
// handler runs through, the wiring of the controls to their handlers, and startUp.
#include "platform/Logging.h"
#include "window/MainWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <vector>

// --- Unit start-up -------------------------------------------------------------------------

QString WithDelimiter(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

UnitStart UnitStartup(const QString& executablePath, platform::Files& files) {
    UnitStart unit;
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    // The root keeps its delimiter; any other folder loses it.
    unit.DefaultFolder = slash <= 0 ? QStringLiteral("/") : executablePath.left(slash);
    unit.IniFileName = WithDelimiter(unit.DefaultFolder) + QStringLiteral("phonoquillatix.ini");
    unit.IniTempFileName = WithDelimiter(unit.DefaultFolder) + QStringLiteral("phonoquillatix.~in");
    unit.IniFileFound = files.fileExists(unit.IniFileName);
    return unit;
}

UnitStart UnitStartup(const QString& executablePath, platform::Files& files,
                      const UserFolders& user) {
    UnitStart unpacked = UnitStartup(executablePath, files);
    if (!files.fileExists(WithDelimiter(unpacked.DefaultFolder) + InstallMarkerName))
        return unpacked;
    UnitStart unit;
    const QString config = user.configHome.startsWith(QLatin1Char('/'))
                               ? user.configHome
                               : WithDelimiter(user.home) + QStringLiteral(".config");
    const QString settings = WithDelimiter(config) + QStringLiteral("phonoquillatix/");
    unit.DefaultFolder =
        !user.music.isEmpty() && files.folderExists(user.music) ? user.music : user.home;
    unit.IniFileName = settings + QStringLiteral("phonoquillatix.ini");
    unit.IniTempFileName = settings + QStringLiteral("phonoquillatix.~in");
    unit.IniFileFound = files.fileExists(unit.IniFileName);
    unit.UserDataFolder = settings.chopped(1);
    return unit;
}

// --- Events --------------------------------------------------------------------------------

bool MainWindow::Dispatch(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const platform::Error& e) {
        platform_.dialogs->applicationError(e.text());
    } catch (const std::exception& e) {
        platform_.dialogs->applicationError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void MainWindow::ConnectHandlers() {
    const std::vector<std::pair<QPushButton*, void (MainWindow::*)()>> clicks = {
        {browseButton, &MainWindow::browseClicked},
        {volumeButton, &MainWindow::volumeClicked},
        {deviceButton, &MainWindow::deviceClicked},
        {mp3Button, &MainWindow::mp3Clicked},
        {recordButton, &MainWindow::recordClicked},
        {stopButton, &MainWindow::stopClicked},
        {deleteButton, &MainWindow::deleteClicked},
        {replayButton, &MainWindow::replayClicked},
        {stopReplayButton, &MainWindow::stopReplayClicked},
    };
    for (const auto& [button, handler] : clicks) {
        clickHandlers_[button] = handler;
        connect(button, &QPushButton::clicked, this,
                [this, b = button] { Dispatch([this, b] { Click(b); }); });
    }

    const std::vector<std::pair<QAction*, void (MainWindow::*)()>> menus = {
        {recordAtLaunchAction, &MainWindow::recordAtLaunchChosen},
        {stayOnTopAction, &MainWindow::stayOnTopChosen},
        {quitAction, &MainWindow::quitChosen},
        {helpAction, &MainWindow::helpChosen},
        {aboutAction, &MainWindow::aboutChosen},
    };
    for (const auto& [item, handler] : menus) {
        menuHandlers_[item] = handler;
        connect(item, &QAction::triggered, this, [this, a = item](bool checked) {
            // The handlers keep the ticks themselves; undo the toggle Qt has made.
            if (a->isCheckable())
                a->setChecked(!checked);
            Dispatch([this, a] { ClickMenu(a); });
        });
    }

    connect(folderEdit, &QLineEdit::textChanged, this,
            [this] { Dispatch([this] { folderEdited(); }); });
    connect(nameEdit, &QLineEdit::textChanged, this,
            [this] { Dispatch([this] { nameEdited(); }); });

    // Format lists: the user picking an entry or editing the text.
    const std::vector<std::pair<QComboBox*, void (MainWindow::*)()>> lists = {
        {channelsBox, &MainWindow::channelsChosen},
        {rateBox, &MainWindow::rateChosen},
        {bitsBox, &MainWindow::bitsChosen},
        {sourceBox, &MainWindow::sourceChosen},
    };
    for (const auto& [box, handler] : lists) {
        connect(box, &QComboBox::activated, this,
                [this, h = handler] { Dispatch([this, h] { (this->*h)(); }); });
        connect(box->lineEdit(), &QLineEdit::textEdited, this,
                [this, h = handler] { Dispatch([this, h] { (this->*h)(); }); });
    }

    connect(blinkTimer, &QTimer::timeout, this, [this] { Dispatch([this] { blink(); }); });

    // Enter goes to the default buttons from any control that is not a push button.
    for (QWidget* w : std::initializer_list<QWidget*>{
             folderEdit, nameEdit, askBeforeOverwrite, sourceBox, channelsBox, rateBox, bitsBox,
             sourceBox->lineEdit(), channelsBox->lineEdit(), rateBox->lineEdit(),
             bitsBox->lineEdit()})
        w->installEventFilter(this);
    for (const auto& entry : clicks)
        entry.first->installEventFilter(this);

    // A focused button that becomes disabled hands the focus on to the next enabled button in
    // tab order, first within its own group (RECORD after STOP, REPLAY after a replay). Qt
    // would hand it to the next control of any kind: the folder field with all its text
    // selected, where the next key typed replaces the folder.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        auto* button = qobject_cast<QPushButton*>(old);
        if (!button || button->isEnabled() || button->window() != this)
            return;
        if (QPushButton* next = NextEnabledButton(button))
            next->setFocus(Qt::TabFocusReason);
    });
}

QPushButton* MainWindow::NextEnabledButton(QPushButton* from) const {
    QPushButton* elsewhere = nullptr;
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        auto* b = qobject_cast<QPushButton*>(w);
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

void MainWindow::Click(QPushButton* button) {
    const auto it = clickHandlers_.find(button);
    if (it != clickHandlers_.end())
        (this->*(it->second))();
}

void MainWindow::ClickMenu(QAction* item) {
    const auto it = menuHandlers_.find(item);
    if (it != menuHandlers_.end())
        (this->*(it->second))();
}

bool MainWindow::DefaultButtonKey() {
    for (QPushButton* b : {recordButton, replayButton}) {
        if (b->isEnabled()) {
            Dispatch([this, b] { Click(b); });
            return true;
        }
    }
    return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == static_cast<QObject*>(windowHandle()) && e->type() == QEvent::Expose) {
        if (windowHandle()->isExposed())
            ArmActivationFallback();
        return false;
    }
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            auto* button = qobject_cast<QPushButton*>(watched);
            if (button) {
                if (button->isEnabled())
                    Dispatch([this, button] { Click(button); });
                return true;
            }
            auto* box = qobject_cast<QComboBox*>(watched);
            if (box && box->view()->isVisible())
                return false; // Enter picks from the open list
            DefaultButtonKey();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// --- Creation ------------------------------------------------------------------------------

MainWindow::MainWindow(const UnitStart& unit, const platform::Platform& platform, QWidget* parent)
    : QWidget(parent), DefaultFolder(unit.DefaultFolder), IniFileName(unit.IniFileName),
      IniTempFileName(unit.IniTempFileName), IniFileFound(unit.IniFileFound),
      UserDataFolder(unit.UserDataFolder), platform_(platform) {
    InstallWindowAccessibility();
    CreateControls();
    if (platform_.dialogs)
        platform_.dialogs->setOwner(this);
    take_ = std::make_unique<recorder::Take>(platform_, JournalFolder(), DefaultFolder);
    replay_ = std::make_unique<recorder::Replay>(*platform_.sound);
    sources_ = std::make_unique<recorder::Sources>(*platform_.sound, *platform_.shell);
    meter_ = std::make_unique<recorder::Meter>(*platform_.sound);
    ConnectMeter();
    ConnectReplay();
    connect(sources_.get(), &recorder::Sources::changed, this,
            [this] { Dispatch([this] { SoundServerChanged(); }); });
    ConnectHandlers();
    ConnectDevices();
    // Other programs' commands are answered from the moment the window exists.
    // The user learns once why other programs cannot reach the recorder.
    if (platform_.remote) {
        try {
            platform_.remote->listen(
                [this](const core::CopyDataRecord* record) { return remoteCommand(record); });
        } catch (const platform::Error& e) {
            const QString problem =
                e.text().isEmpty() ? QStringLiteral("the transport could not be set up") : e.text();
            qCWarning(platform::lcRemote, "Remote commands are off: %s", qPrintable(problem));
            statusLine->setMessage(QStringLiteral("Remote commands are off: ") + problem);
        }
    }
    Dispatch([this] { startUp(); });
    // The window starts out inactive: its state is looked at once as soon as the loop runs.
    QueueActiveStateWatch();
}

MainWindow::~MainWindow() {
    if (sources_)
        disconnect(sources_.get(), nullptr, this, nullptr);
    if (platform_.remote)
        platform_.remote->close();
    blinkTimer->stop();
    if (meter_)
        meter_->stop();
    // A recording still running is closed with sizes that describe all it wrote; one stopped
    // a moment ago is complete once this returns, and its stop commands are answered.
    if (take_) {
        disconnect(take_.get(), nullptr, this, nullptr);
        take_->closeNow();
    }
}

void MainWindow::startUp() {
    folderEdit->setText(DefaultFolder);
    const core::WavFormat format = core::DefaultRecordingFormat();
    SampleRate = std::int32_t(format.sampleRate);
    BitsPerSample = format.bitsPerSample;
    Channels = format.channels;
    statusLine->setPanelText(sources_->productName());
    ScanSourcesOnceServerAnswers();
    if (IniFileFound)
        loadSettings();
    take_->recoverInterrupted();
    QPalette p = levelBar->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0, 128, 0));
    levelBar->setPalette(p);
}
