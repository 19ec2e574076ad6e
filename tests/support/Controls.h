#pragma once
// The main window's controls as a test reaches them: found by their names in code, as any
// outside tool would find them, rather than through the window's members.
//   ui(w).recordButton->isEnabled()
// A control that is missing, or no longer of its type, ends the test program at once with its
// name: a renamed control cannot leave a check that passes without looking at it.
#include <memory>

class MainWindow;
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
class StatusBar;

struct Controls {
    QGroupBox* targetGroup;
    QMenuBar* menuBar;
    QMenu* fileMenu;
    QAction* quitAction;
    QLabel* folderLabel;
    QLineEdit* folderEdit;
    QPushButton* browseButton;
    QLabel* nameLabel;
    QLineEdit* nameEdit;
    QLabel* targetLabel;
    QGroupBox* sourceGroup;
    QComboBox* sourceBox;
    QPushButton* volumeButton;
    QGroupBox* formatGroup;
    QLabel* channelsLabel;
    QComboBox* channelsBox;
    QLabel* rateLabel;
    QComboBox* rateBox;
    QLabel* bitsLabel;
    QComboBox* bitsBox;
    QGroupBox* recordGroup;
    StatusBar* statusLine;
    QPushButton* recordButton;
    QPushButton* stopButton;
    QPushButton* mp3Button;
    QPushButton* deleteButton;
    QAction* aboutAction;
    QGroupBox* replayGroup;
    QPushButton* replayButton;
    QPushButton* stopReplayButton;
    QAction* recordAtLaunchAction;
    QCheckBox* askBeforeOverwrite;
    QTimer* blinkTimer;
    QProgressBar* levelBar;
    QAction* stayOnTopAction;
    QAction* helpAction;
    QPushButton* deviceButton;
};

// The controls of `w`, looked up once per window.
const Controls& ui(const MainWindow& w);
inline const Controls& ui(const MainWindow* w) {
    return ui(*w);
}
inline const Controls& ui(const std::unique_ptr<MainWindow>& w) {
    return ui(*w);
}

// What brings the window's own events, for a test that cannot wait for the real one:
// an activation of the window (no window manager activates an off-screen window),
void Activate(MainWindow& w);
// a tick of RECORD's blink timer (the take clock moves on every other one),
void BlinkTick(MainWindow& w);
// a second of the take: two ticks, the caption as it was and the clock moved,
void ClockTick(MainWindow& w);
// and the user picking entry `index` of a list.
void Choose(QComboBox* box, int index);
