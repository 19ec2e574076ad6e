// The recording target (folder and name fields) and RECORD and STOP: the window asks the user
// what RECORD needs, and shows what the take tells.
#include "core/RecordingFormat.h"
#include "core/TakeNote.h"
#include "core/WavHeader.h"
#include "platform/Logging.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

// --- Target name ---------------------------------------------------------------------------

QString MainWindow::ComposedName() const {
    return WithDelimiter(folderEdit->text()) + nameEdit->text() + QStringLiteral(".wav");
}

QString MainWindow::targetName() {
    QString name = ComposedName();
    targetLabel->setText(name);
    targetLabel->setAccessibleDescription(name);
    return name;
}

QString MainWindow::LastFile() {
    QString name = targetName();
    QString last = take_->lastFile();
    if (last == take_->firstFile() || name != take_->firstFile() ||
        !platform_.files->fileExists(last))
        return name;
    targetLabel->setText(last);
    targetLabel->setAccessibleDescription(last);
    return last;
}

bool MainWindow::LabelShowsLaterFile() const {
    return take_->lastFile() != take_->firstFile() && targetLabel->text() == take_->lastFile() &&
           ComposedName() == take_->firstFile();
}

QString MainWindow::ShownFile() {
    if (LabelShowsLaterFile() && !platform_.files->fileExists(take_->lastFile()))
        return targetName();
    return targetLabel->text();
}

QString MainWindow::GivenName() const {
    return LabelShowsLaterFile() ? take_->firstFile() : targetLabel->text();
}

void MainWindow::SetFieldSelection(QLineEdit* field) {
    // Text set by the program starts its selection at 0; text typed by the user at the caret.
    const int start = !field->isModified()       ? 0
                      : field->hasSelectedText() ? field->selectionStart()
                                                 : field->cursorPosition();
    const int length = int(field->text().size());
    field->setSelection(start, std::min(length, length - start));
}

void MainWindow::folderEdited() {
    TargetFieldChanged(folderEdit);
}

void MainWindow::nameEdited() {
    TargetFieldChanged(nameEdit);
}

void MainWindow::TargetFieldChanged(QLineEdit* field) {
    // Either half of the name changes the target: DELETE and REPLAY follow whether it exists.
    const bool exists = platform_.files->fileExists(LastFile());
    deleteButton->setEnabled(exists);
    replayButton->setEnabled(exists);
    SetFieldSelection(field);
}

void MainWindow::browseClicked() {
    // The root is the computer itself, which has no path: the dialog may browse everywhere.
    const std::optional<QString> folder = platform_.dialogs->selectDirectory(
        QStringLiteral("To select a directory"), QString(), QString());
    if (folder)
        folderEdit->setText(*folder);
}

// --- Format lists --------------------------------------------------------------------------

void MainWindow::channelsChosen() {
    if (const auto v = core::FormatValue(core::FormatList::Channels, channelsBox->currentIndex()))
        Channels = std::int32_t(*v);
}

void MainWindow::rateChosen() {
    if (const auto v = core::FormatValue(core::FormatList::Rate, rateBox->currentIndex()))
        SampleRate = std::int32_t(*v);
}

void MainWindow::bitsChosen() {
    if (const auto v = core::FormatValue(core::FormatList::Bits, bitsBox->currentIndex()))
        BitsPerSample = std::int32_t(*v);
}

// --- RECORD and STOP -----------------------------------------------------------------------

namespace {

void setCaptionColour(QPushButton* button, const QColor& colour) {
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, colour);
    button->setPalette(p);
}

void setCaptionStyle(QPushButton* button, bool italic) {
    QFont f = button->font();
    f.setBold(true);
    f.setItalic(italic);
    button->setFont(f);
}

// The blink of the RECORD caption is painted by the button's pictures (see KeepButtonPictures)
// rather than by changing the button's palette: every new palette is a new key for the style's
// cached button images, so a long take would fill the image cache one blink at a time.
void setCaptionHidden(QPushButton* button, bool hidden) {
    button->setProperty(CaptionHidden, hidden);
    button->update();
}

} // namespace

void MainWindow::recordClicked() {
    // A window that is closing starts nothing, also when RECORD comes nested in a dialog that
    // was open when the close came.
    if (take_->runs() || closing_ || terminationRequested_)
        return;
    // The take stopped a moment ago is still on its way to the disk: this RECORD goes on once
    // that take is complete, and the window does not wait meanwhile.
    if (take_->deferRecord())
        return;
    if (!platform_.files->folderExists(folderEdit->text())) {
        platform_.dialogs->message(QStringLiteral("The path name is incorrect"));
        Click(browseButton);
        return;
    }
    if (folderEdit->text().isEmpty() || nameEdit->text().isEmpty()) {
        platform_.dialogs->message(QStringLiteral("The file name is incorrect"));
        Click(browseButton);
        return;
    }
    if (platform_.files->fileExists(targetName()) && askBeforeOverwrite->isChecked() &&
        !platform_.dialogs->confirm(QStringLiteral("File already exists. Overwrite it ?"))) {
        nameEdit->setFocus();
        return;
    }
    if (closing_ || terminationRequested_)
        return; // closed while the question was open
    const recorder::TakeFormat format{std::uint16_t(Channels), std::uint16_t(BitsPerSample),
                                      SampleRate};
    // A target that may not be written: the take says why in the status bar.
    if (take_->start(targetName(), format) != recorder::Take::Start::Started)
        platform_.dialogs->beep();
}

void MainWindow::stopClicked() {
    // The device keeps the sound up to this moment and completes the file by itself; the
    // window is idle at once.
    take_->stop();
}

// The window shows the take's state: RECORD blinks and STOP is enabled exactly while it runs.
void MainWindow::TakeStateChanged(TakeState state, TakeState before) {
    switch (state) {
    case TakeState::Opening:
        beforeRecord_ = ButtonsBeforeRecord{deleteButton->isEnabled(), replayButton->isEnabled(),
                                            stopReplayButton->isEnabled(), mp3Button->isEnabled()};
        setCaptionColour(recordButton, Qt::red);
        recordButton->setText(QStringLiteral("RECORDING..."));
        setCaptionStyle(recordButton, true);
        blinkTimer->start();
        UpdateTakeClock();
        stopButton->setEnabled(true);
        deleteButton->setEnabled(false);
        replayButton->setEnabled(false);
        stopReplayButton->setEnabled(false);
        mp3Button->setEnabled(false);
        break;
    case TakeState::Recording:
        break;
    case TakeState::Finishing:
        ShowRecordButtonIdle();
        stopButton->setEnabled(false);
        replayButton->setEnabled(true);
        deleteButton->setEnabled(true);
        stopReplayButton->setEnabled(false);
        mp3Button->setEnabled(true);
        // The take has ended: a status bar that says it goes on would no longer be true.
        if (statusLine->message().startsWith(recorder::Take::GoesOnInto))
            statusLine->setMessage(take_->endedIn());
        break;
    case TakeState::Idle:
        // A take that could not open: the window goes back to its state before RECORD. One
        // that was stopped shows as idle already.
        if (before != TakeState::Opening)
            break;
        ShowRecordButtonIdle();
        stopButton->setEnabled(false);
        if (const auto buttons = std::exchange(beforeRecord_, std::nullopt)) {
            deleteButton->setEnabled(buttons->del);
            replayButton->setEnabled(buttons->replay);
            stopReplayButton->setEnabled(buttons->stopReplay);
            mp3Button->setEnabled(buttons->mp3);
        }
        break;
    }
}

void MainWindow::ShowRecordButtonIdle() {
    recordButton->setEnabled(true);
    blinkTimer->stop();
    setCaptionHidden(recordButton, false);
    statusLine->setClock(QString());
    setCaptionColour(recordButton, QApplication::palette().color(QPalette::WindowText));
    recordButton->setText(QStringLiteral("RECORD"));
    setCaptionStyle(recordButton, false);
}

// The device has gone on into another file of the take: the label shows it while the fields
// name the take.
void MainWindow::TakeFileChanged(const QString& file) {
    if (targetName() != take_->firstFile())
        return;
    targetLabel->setText(file);
    targetLabel->setAccessibleDescription(file);
}

void MainWindow::FinishTake() {
    // The session ends: no take begins now.
    take_->dropDeferredRecord();
    Dispatch([this] {
        if (take_->runs())
            Click(stopButton);
    });
}

void MainWindow::blink() {
    const bool hidden = !recordButton->property(CaptionHidden).toBool();
    setCaptionHidden(recordButton, hidden);
    // The take clock moves each second, on the tick that shows the caption again: the two
    // changes are then drawn and sent to the display together.
    if (!hidden)
        UpdateTakeClock();
}

QString TakeClockText(std::int64_t elapsedMs, std::uint64_t fileBytes, QLocale locale) {
    const std::int64_t s = std::max<std::int64_t>(0, elapsedMs) / 1000;
    // The user's decimal separator; no grouping, so the text keeps its width.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return QStringLiteral("%1:%2:%3  %4 MB")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'))
        .arg(locale.toString(double(fileBytes) / 1e6, 'f', 1));
}

QString TimeLeftText(std::optional<std::uint64_t> freeBytes, std::uint64_t bytesPerSecond) {
    if (!freeBytes || bytesPerSecond == 0)
        return {};
    const std::uint64_t s = *freeBytes / bytesPerSecond;
    if (s >= 3600)
        return QStringLiteral("%1 h %2 min left").arg(s / 3600).arg(s / 60 % 60);
    if (s >= 60)
        return QStringLiteral("%1 min left").arg(s / 60);
    return QStringLiteral("%1 s left").arg(s);
}

QString TakeTroubleText(std::uint64_t clipped, std::uint64_t dropouts, bool spoken) {
    QStringList parts;
    if (clipped > 0) {
        parts << (spoken ? QStringLiteral("clipped %1 times") : QStringLiteral("clipped %1×"))
                     .arg(clipped);
    }
    if (dropouts > 0) {
        parts << (dropouts == 1 ? QStringLiteral("1 dropout")
                                : QStringLiteral("%1 dropouts").arg(dropouts));
    }
    return parts.join(QStringLiteral("  "));
}

void MainWindow::UpdateTakeClock() {
    // The size the writer has reached, every file's header included; the disk is asked for its
    // room only every few seconds.
    const recorder::TakeClock figures = take_->clock();
    // The clock moves on the blink's ticks, whose coarse timer keeps them with the text cursor's
    // (one drawing for both) but lets each come a little early or late: it shows the nearest
    // whole second, as an early tick would otherwise leave it a second short until its next move.
    QString text = TakeClockText(figures.elapsedMs + 500, figures.fileBytes);
    const QString left = TimeLeftText(figures.roomLeft, figures.bytesPerSecond);
    if (!left.isEmpty())
        text += QStringLiteral("  ") + left;
    QString spoken = text;
    if (figures.clipped > 0 || figures.dropouts > 0) {
        text += QStringLiteral("  ") + TakeTroubleText(figures.clipped, figures.dropouts);
        spoken += QStringLiteral("  ") + TakeTroubleText(figures.clipped, figures.dropouts, true);
    }
    // The clock goes on while the take waits for its server or source: the time is kept as
    // silence.
    if (!figures.waiting.isEmpty()) {
        text += QStringLiteral("  ") + figures.waiting;
        spoken += QStringLiteral("  ") + figures.waiting;
    }
    statusLine->setClock(text, spoken);
}

void MainWindow::ConnectDevices() {
    ConnectTake();
}

void MainWindow::ConnectTake() {
    connect(take_.get(), &recorder::Take::stateChanged, this,
            [this](TakeState state, TakeState before) {
                Dispatch([&] { TakeStateChanged(state, before); });
            });
    connect(take_.get(), &recorder::Take::message, this,
            [this](const QString& text) { statusLine->setMessage(text); });
    connect(take_.get(), &recorder::Take::clockChanged, this,
            [this] { Dispatch([this] { UpdateTakeClock(); }); });
    connect(take_.get(), &recorder::Take::lastFileChanged, this,
            [this](const QString& file) { Dispatch([&] { TakeFileChanged(file); }); });
    // What went wrong after the call that caused it: the same error box and text as when it
    // fails at once.
    connect(take_.get(), &recorder::Take::failed, this, [this](const QString& cause) {
        Dispatch([&] { throw platform::DeviceError(cause); });
    });
    // RECORD pressed while the take before was being completed goes on now, unless the window
    // is closing or the session ending.
    connect(take_.get(), &recorder::Take::recordDue, this,
            [this] { Dispatch([this] { Click(recordButton); }); });
}

// The take's note goes beside the settings file: in the program's folder, or the user's own for
// a system install.
QString MainWindow::JournalFolder() const {
    return IniFileName.left(IniFileName.lastIndexOf(QLatin1Char('/')) + 1);
}
