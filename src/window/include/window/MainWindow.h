#pragma once
// The main window: the view of the recorder's parts (the take, the meter, the sources, the
// replay). It holds every control, the unit state and the handlers, which are spread over one
// source file per subsystem:
//   Window.cpp          start-up, creation, the event entry, wiring of the handlers
//   Layout.cpp          the controls' layout, the status bar
//   Lifecycle.cpp       activation, placement, closing, menus
//   Settings.cpp        the settings file
//   Recording.cpp       target file, RECORD and STOP as the take's view
//   Monitoring.cpp      the level bar, the source box and the scans of the sources
//   AfterRecording.cpp  replay's view, delete, MP3 encoder hand-off
//   Remote.cpp          commands from other programs
//   Accessibility.cpp   what a screen reader is shown
#include "core/Settings.h"
#include "core/TakeNote.h"
#include "core/Version.h"
#include "core/WavHeader.h"
#include "platform/Endings.h"
#include "platform/Platform.h"
#include "recorder/Meter.h"
#include "recorder/Replay.h"
#include "recorder/Sources.h"
#include "recorder/Take.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTimer;
class AboutWindow;

// The status bar: one panel (the sound server's name), a message text, and the take clock at
// the right end during a take. Every message is shown whole: one that does not fit beside the
// panel goes on lines of its own, and the bar asks for the height it needs. A long server name
// gives way to the clock (shortened, whole in its tool tip and accessible text), so that a take
// does not make the window taller.
class StatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(QWidget* parent);
    void setPanelText(const QString& text);
    QString panelText() const;
    void setMessage(const QString& text);
    QString message() const;
    // The take clock at the right end; an empty text hides it.
    // `spoken` is what a screen reader reads, when it differs from `text`.
    void setClock(const QString& text, const QString& spoken = {});
    QString clock() const;
    QLabel* clockLabel() const { return clock_; }
    QLabel* messageLabel() const { return message_; }
    // Places the texts for the bar's width.
    void Arrange();
    // A message this long or longer is cut at this many lines; its tool tip and accessible text
    // still carry all of it.
    static constexpr int MaxMessageLines = 6;
    static constexpr int PanelWidth = 150;
    // The least of the panel a take's clock and message leave beside themselves: a few letters
    // of the server's name.
    static constexpr int PanelLeastWidth = 40;

  signals:
    void heightWanted(int height);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    // A text's width in a font, measured again only when either changes: the clock arranges the
    // bar every second, and measuring shapes the whole text anew.
    struct Advance {
        QString text;
        QFont font;
        int width = -1;
        int of(const QFontMetrics& fm, const QFont& f, const QString& t);
    };
    QLabel* panel_;
    QLabel* message_;
    QLabel* clock_;
    Advance panelAdvance_, messageAdvance_, clockAdvance_;
    QString panelText_;
    int panelShownWidth_ = -1; // the room the panel's shown text was made for; -1: none yet
    QString messageText_;
    int wantedHeight_ = 0;
};

// Has `button` draw itself from pictures of its looks, each made again only when something it is
// drawn from changes (state, palette, font, text, glyph, size, style, the group's ground under
// it). While its property CaptionHidden is true its caption takes the colour of the button's
// face, its glyph staying: the blink of RECORD.
void KeepButtonPictures(QPushButton* button);
inline constexpr char CaptionHidden[] = "captionHidden";

// The take clock's text: elapsed time and file size, "00:12:34  126.4 MB", the size with the
// locale's decimal separator.
QString TakeClockText(std::int64_t elapsedMs, std::uint64_t fileBytes, QLocale locale = QLocale());
// The recording time that `freeBytes` holds at `bytesPerSecond`: "2 h 10 min left",
// "12 min left", "40 s left"; empty when the room is not known.
QString TimeLeftText(std::optional<std::uint64_t> freeBytes, std::uint64_t bytesPerSecond);
// What went wrong in the take so far: "clipped 12×  1 dropout"; `spoken` writes "12 times" for
// a screen reader. Empty when nothing did.
QString TakeTroubleText(std::uint64_t clipped, std::uint64_t dropouts, bool spoken = false);

// What the unit start-up computes before the application object exists.
struct UnitStart {
    QString DefaultFolder;
    QString IniFileName;
    QString IniTempFileName;
    bool IniFileFound = false;
    // An installed program's per-user folder (settings, journal, the user's own encoder);
    // empty for a program run from its own folder.
    QString UserDataFolder;
};

// The folder of the executable (the root keeps its "/"), and the settings file names in it.
UnitStart UnitStartup(const QString& executablePath, platform::Files& files);
// Written beside the executable by `make install` and the package: the program is installed,
// and its folder belongs to the install, not to the user.
inline const QString InstallMarkerName = QStringLiteral("phonoquillatix.installed");
// Where a user's own files go when the program is installed.
struct UserFolders {
    QString home;       // the home folder
    QString configHome; // XDG_CONFIG_HOME as set; ignored unless an absolute path
    QString music;      // the user's music folder; ignored unless it exists
};
// A program run from its own folder (unpacked, copied, built, `make run`) keeps the settings,
// the journal and the first recordings there, as above. An installed one (the install marker
// beside the executable) keeps the settings and the journal in <config home>/phonoquillatix/
// and starts recording into the music folder, or the home folder when there is none.
UnitStart UnitStartup(const QString& executablePath, platform::Files& files,
                      const UserFolders& user);
// Where a window whose frame is `frame` goes when asked for `wanted`: there, when a piece of its
// title bar as tall as the bar and twice as wide lies on one of `screens` (enough to grasp it
// beside the buttons); otherwise inside
// `fallbackArea` (the available area of the screen under the mouse, or the primary one), as
// near to `wanted` as that area allows.
QPoint ReachablePosition(QPoint wanted, QSize frame, int titleBar, const QList<QRect>& screens,
                         QRect fallbackArea);
// Makes a screen reader see the main window as a frame with only its visible controls; once per
// process, before the window is made.
void InstallWindowAccessibility();
// `folder` with a trailing "/" ensured.
QString WithDelimiter(const QString& folder);

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(const UnitStart& unit, const platform::Platform& platform,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs one event's handler; true when it finished. An error that escapes it is shown in
    // the application's error box and the program goes on (false): every event enters the
    // window here, so this is where escaped errors stop.
    bool Dispatch(const std::function<void()>& handler);
    // Performs a button's click action: its click handler runs as for a user's click,
    // whether or not the button is enabled.
    void Click(QPushButton* button);
    // The platform services the window was given.
    const platform::Platform& Platform() const { return platform_; }

    // Asked of the application: end the message loop at once (Quit) or after the window has
    // closed. main() connects it; tests watch it.
    // By default it leaves every running event loop, so that a close command that arrives
    // while a dialog of the window's creation is open still ends the program.
    void setTerminateApplication(std::function<void()> terminate) {
        TerminateApplication = std::move(terminate);
    }
    // Whether the application was asked to end, also before TerminateApplication was set
    // (a close command that arrived while the window was still being created).
    bool TerminationRequested() const { return terminationRequested_; }
    // The About window is built by `make` the first time About is chosen: nobody waits for it
    // at start-up. The program entry owns it.
    void setMakeAbout(std::function<AboutWindow*()> make) { makeAbout = std::move(make); }
    // The first activation's work has run: a later activation does not do it again.
    bool firstActivationDone() const { return FirstActivationDone; }
    // The active state the window last looked at the sources for.
    bool wasActive() const { return WasActive; }
    // The settings file the window reads at start-up and writes at close.
    const QString& settingsFileName() const { return IniFileName; }
    const QString& versionText() const { return VersionText; }
    // The format the lists pick.
    std::int32_t channels() const { return Channels; }
    std::int32_t sampleRate() const { return SampleRate; }
    std::int32_t bitsPerSample() const { return BitsPerSample; }

  private:
    std::function<void()> TerminateApplication = [] { QCoreApplication::exit(0); };
    AboutWindow* about = nullptr;
    std::function<AboutWindow*()> makeAbout;

    // --- Unit state -------------------------------------------------------------------------
    QString DefaultFolder, IniFileName, IniTempFileName;
    bool IniFileFound = false;
    // Empty unless the program is installed (see UnitStart).
    QString UserDataFolder;
    bool FirstActivationDone = false;
    const QString VersionText = QString::fromLatin1(core::ProgramVersion);
    const QString ProgramName = QStringLiteral("Phonoquillatix");
    std::int32_t Channels = 2, SampleRate = 44100, BitsPerSample = 16;
    bool WasActive = true;

    // --- Controls, in declaration order, each named (objectName) as its member -----------
    QGroupBox* targetGroup = nullptr;
    QMenuBar* menuBar = nullptr;
    QMenu* fileMenu = nullptr;
    QAction* quitAction = nullptr;
    QLabel* folderLabel = nullptr;
    QLineEdit* folderEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QLabel* nameLabel = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLabel* targetLabel = nullptr;
    QGroupBox* sourceGroup = nullptr;
    QComboBox* sourceBox = nullptr;
    QPushButton* volumeButton = nullptr;
    QGroupBox* formatGroup = nullptr;
    QLabel* channelsLabel = nullptr;
    QComboBox* channelsBox = nullptr;
    QLabel* rateLabel = nullptr;
    QComboBox* rateBox = nullptr;
    QLabel* bitsLabel = nullptr;
    QComboBox* bitsBox = nullptr;
    QGroupBox* recordGroup = nullptr;
    StatusBar* statusLine = nullptr;
    QPushButton* recordButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* mp3Button = nullptr;
    QPushButton* deleteButton = nullptr;
    QAction* aboutAction = nullptr;
    QGroupBox* replayGroup = nullptr;
    QPushButton* replayButton = nullptr;
    QPushButton* stopReplayButton = nullptr;
    QAction* recordAtLaunchAction = nullptr;
    QCheckBox* askBeforeOverwrite = nullptr;
    QTimer* blinkTimer = nullptr;
    QProgressBar* levelBar = nullptr;
    QAction* stayOnTopAction = nullptr;
    QAction* helpAction = nullptr;
    QPushButton* deviceButton = nullptr;

  public:
    // --- Start-up, life cycle, menus ------------------------------------------------------
    void startUp();
    void windowClosing();
    void quitChosen();
    void stayOnTopChosen();
    void helpChosen();
    void aboutChosen();
    // Whether the window is in stay-on-top style.
    bool StayOnTop() const;
    // Performs a menu item's click action.
    void ClickMenu(QAction* item);

    // --- Settings file ---------------------------------------------------------------------
    void loadSettings();
    void saveSettings();
    void recordAtLaunchChosen();
    // The settings as read at start-up, with what the menu changed since; at close the
    // controls' state goes into them and they are written.
    const core::Settings& Settings() const { return settings_; }

    // --- Recording target and control ------------------------------------------------------
    QString targetName();
    // The last file under the composed name: targetName(), or, while the fields still name a take
    // that went on past the WAV size limit (or whose sound was kept under another name) and
    // that later file exists, that file. Shown in targetLabel like targetName()'s; REPLAY, DELETE
    // and the MP3 hand-off act on it.
    QString LastFile();
    // The name the fields compose, without touching the label.
    QString ComposedName() const;
    // What DELETE and the MP3 hand-off act on: the label's file, or what the fields compose
    // once the later file of a take that the label shows is gone.
    QString ShownFile();
    // The label's name as the user gave it: the take's own name while it shows a later file of
    // the take. The settings keep this one.
    QString GivenName() const;
    void folderEdited();
    void nameEdited();
    void browseClicked();
    void recordClicked();
    void stopClicked();
    // Where the take stands: none, its device opening on the server's side, recording, or
    // stopped and still on its way to the disk.
    using TakeState = recorder::Take::State;
    TakeState CurrentTakeState() const { return take_->state(); }
    // A take runs: STOP ends it.
    bool TakeRuns() const { return take_->runs(); }
    // A stopped take is still on its way to the disk.
    bool TakeFinishing() const { return take_->state() == TakeState::Finishing; }
    // The take's recording device, for what follows its sound (the level bar).
    platform::RecordingDevice* TakeDevice() const { return &take_->device(); }
    // Asks the file system for the take's room again (always when `force`, else when the last
    // answer is a few seconds old); says so in the status bar when the take has less than 5
    // minutes left, and again under 1 minute.
    void CheckRoomLeft(bool force) { take_->checkRoomLeft(force); }

    // --- Level meter and recording sources -------------------------------------------------
    // The level meter the bar shows: started at the first activation, stopped for good at
    // closing; a failure it tells comes as a message.
    recorder::Meter& LevelMeter() const { return *meter_; }
    // A change of the window's active state scans the sources again.
    void WatchActiveState();
    // The scan: the inputs the sound server offers into the source box, the default one
    // selected; a dialog says when there is no server or no input.
    void ScanSources();
    // What the window does when the sound server's state changes.
    void SoundServerChanged();
    // The creation's scan has run: it waits for the server's first answer.
    bool SourcesKnown() const { return !scanWaitsForServer_; }
    void sourceChosen();
    void deviceClicked();
    void volumeClicked();

    // --- Replay, delete, MP3 hand-off -------------------------------------------------------
    void replayClicked();
    void stopReplayClicked();
    void deleteClicked();
    void mp3Clicked();
    bool KillProcess(const QString& ProcessName);

    // --- Remote commands --------------------------------------------------------------------
    std::int32_t remoteCommand(const core::CopyDataRecord* record);

    // --- Endings other than the window's own ------------------------------------------------
    // The session ends: a running take is finished as STOP does.
    void FinishTake();
    std::int32_t ExecuteRemoteCommand(const core::CopyDataRecord& record);

  protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    // Handlers of the window's own events: its first activation, RECORD's blink timer, the
    // format lists picked.
    void firstActivation();
    void blink();
    // The take clock in the status bar, every second while a take runs (every other blink).
    void UpdateTakeClock();
    void channelsChosen();
    void rateChosen();
    void bitsChosen();
    void CreateControls();
    void RequestTermination();
    void ConnectHandlers();
    // Connects the sound devices' notices to their handlers.
    void ConnectDevices();
    // Enter in a control that is not a button: the first enabled default button clicks.
    bool DefaultButtonKey();
    // The enabled button that takes the focus from `from`: the next in tab order, first among
    // the buttons of its own group. Null when there is none.
    QPushButton* NextEnabledButton(QPushButton* from) const;
    void SetFieldSelection(QLineEdit* field);
    // A change of the folder or the name field.
    void TargetFieldChanged(QLineEdit* field);
    // The take's note goes beside the settings file, for the next start.
    QString JournalFolder() const;
    // The take: the window shows what it tells.
    std::unique_ptr<recorder::Take> take_;
    void ConnectTake();
    void TakeStateChanged(TakeState state, TakeState before);
    // The take went on into another file: the label follows it while the fields name the take.
    void TakeFileChanged(const QString& file);
    // The label shows a later file of the latest take in place of the name the fields compose.
    bool LabelShowsLaterFile() const;
    // DELETE, REPLAY, STOP replay and MP3 as they were before RECORD, for an open that fails.
    struct ButtonsBeforeRecord {
        bool del = false, replay = false, stopReplay = false, mp3 = false;
    };
    std::optional<ButtonsBeforeRecord> beforeRecord_;
    // RECORD, STOP, DELETE and REPLAY as they were before REPLAY, for a player whose server side
    // fails after REPLAY returned.
    struct ButtonsBeforeReplay {
        bool record = false, stop = false, del = false, replay = false;
    };
    std::optional<ButtonsBeforeReplay> beforeReplay_;
    // The replay of the last file: the window shows what it tells.
    std::unique_ptr<recorder::Replay> replay_;
    void ConnectReplay();
    void ReplayFinished(recorder::Replay::End end);
    void ShowRecordButtonIdle();

    platform::Platform platform_;
    core::Settings settings_;
    bool closing_ = false;
    bool terminationRequested_ = false;
    bool inFirstActivation_ = false;
    // The window on the screen and still not activated this long: the first activation's work
    // runs anyway.
    static constexpr int ActivationFallbackMs = 1000;
    bool activationFallbackWatched_ = false, activationFallbackArmed_ = false;
    void ArmActivationFallback();
    // The window's position is its frame's outer corner. Before the window is first mapped Qt
    // does not know the frame, so the corner is put in place once the window manager has framed
    // the window. A top read without its left keeps the left the window manager chose.
    void SetWindowTop(int y);
    void SetWindowLeft(int x);
    void PlaceFrameOnceMapped(int attemptsLeft);
    QPoint WindowPosition() const;
    // `wanted`, or where a window of that frame can be reached on today's screens; with
    // `inArea`, `wanted` moved inside the available area of the screen under the mouse.
    QPoint Reachable(QPoint wanted, QSize frame, bool inArea) const;
    bool positionMended_ = false;
    // The edges last read from the settings, for window systems that never tell a position.
    std::optional<int> readTop_, readLeft_;
    bool leftFromPlatform_ = false;
    bool frameRequested_ = false;

    std::optional<QPoint> wantedFrame_;
    // The source scan's guard against dialogs that would bring further dialogs.
    bool scanInProgress_ = false;
    // The creation's scan waits for the server's first answer.
    bool scanWaitsForServer_ = false;
    void ScanSourcesOnceServerAnswers();
    void FirstScanDue();
    void ShowSources(const std::vector<platform::SoundSource>& sources, bool anew);
    // The inputs of the source box, and the sound settings its buttons open.
    std::unique_ptr<recorder::Sources> sources_;
    // The level bar's meter; it follows the take.
    std::unique_ptr<recorder::Meter> meter_;
    void ConnectMeter();
    bool watchQueued_ = false;
    // Looks at the window's active state once the event that may have changed it is handled.
    void QueueActiveStateWatch();
    std::int64_t watchQuietUntilMs_ = 0;
    std::map<QPushButton*, void (MainWindow::*)()> clickHandlers_;
    std::map<QAction*, void (MainWindow::*)()> menuHandlers_;
};
