// The recording target (folder and name fields) and RECORD and STOP: the window asks the user
// what RECORD needs, and shows what the take tells.
#include "UPrincipale/UPrincipale.h"
#include "core/RecordingFormat.h"
#include "core/TakeNote.h"
#include "core/WavHeader.h"
#include "platform/Logging.h"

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

QString TFormQuorvax::ComposedName() const {
    return WithDelimiter(EditChemin->text()) + EditNomFichier->text() + QStringLiteral(".wav");
}

QString TFormQuorvax::chemin() {
    QString name = ComposedName();
    LabelChemin->setText(name);
    LabelChemin->setAccessibleDescription(name);
    return name;
}

QString TFormQuorvax::LastFile() {
    QString name = chemin();
    const QString last = take_->lastFile();
    if (last == take_->firstFile() || name != take_->firstFile() ||
        !platform_.files->fileExists(last))
        return name;
    LabelChemin->setText(last);
    LabelChemin->setAccessibleDescription(last);
    return last;
}

bool TFormQuorvax::LabelShowsLaterFile() const {
    return take_->lastFile() != take_->firstFile() && LabelChemin->text() == take_->lastFile() &&
           ComposedName() == take_->firstFile();
}

QString TFormQuorvax::ShownFile() {
    if (LabelShowsLaterFile() && !platform_.files->fileExists(take_->lastFile()))
        return chemin();
    return LabelChemin->text();
}

QString TFormQuorvax::GivenName() const {
    return LabelShowsLaterFile() ? take_->firstFile() : LabelChemin->text();
}

void TFormQuorvax::SetFieldSelection(QLineEdit* field) {
    // Text set by the program starts its selection at 0; text typed by the user at the caret.
    const int start = !field->isModified()       ? 0
                      : field->hasSelectedText() ? field->selectionStart()
                                                 : field->cursorPosition();
    const int length = int(field->text().size());
    field->setSelection(start, std::min(length, length - start));
}

void TFormQuorvax::EditCheminChange(QObject*) {
    TargetFieldChanged(EditChemin);
}

void TFormQuorvax::EditNomFichierChange(QObject*) {
    TargetFieldChanged(EditNomFichier);
}

void TFormQuorvax::TargetFieldChanged(QLineEdit* field) {
    // Either half of the name changes the target: DELETE and REPLAY follow whether it exists.
    const bool exists = platform_.files->fileExists(LastFile());
    BitBtnDelete->setEnabled(exists);
    BitBtnReplay->setEnabled(exists);
    SetFieldSelection(field);
}

void TFormQuorvax::BtnParcourirClick(QObject*) {
    // The root is the computer itself, which has no path: the dialog may browse everywhere.
    const std::optional<QString> folder = platform_.dialogs->selectDirectory(
        QStringLiteral("To select a directory"), QString(), QString());
    if (folder)
        EditChemin->setText(*folder);
}

// --- Format lists --------------------------------------------------------------------------

void TFormQuorvax::ComboBoxStereoChange(QObject*) {
    if (const auto v =
            core::FormatValue(core::FormatList::Channels, ComboBoxStereo->currentIndex()))
        Channels = std::int32_t(*v);
}

void TFormQuorvax::ComboBoxFrequenceChange(QObject*) {
    if (const auto v = core::FormatValue(core::FormatList::Rate, ComboBoxFrequence->currentIndex()))
        SampleRate = std::int32_t(*v);
}

void TFormQuorvax::ComboBoxBitChange(QObject*) {
    if (const auto v = core::FormatValue(core::FormatList::Bits, ComboBoxBit->currentIndex()))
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

void TFormQuorvax::BtnDemarreEnregistrementClick(QObject*) {
    // A window that is closing starts nothing, also when RECORD comes nested in a dialog that
    // was open when the close came.
    if (take_->runs() || closing_ || terminationRequested_)
        return;
    // The take stopped a moment ago is still on its way to the disk: this RECORD goes on once
    // that take is complete, and the window does not wait meanwhile.
    if (take_->deferRecord())
        return;
    if (!platform_.files->folderExists(EditChemin->text())) {
        platform_.dialogs->message(QStringLiteral("The path name is incorrect"));
        Click(BtnParcourir);
        return;
    }
    if (EditChemin->text().isEmpty() || EditNomFichier->text().isEmpty()) {
        platform_.dialogs->message(QStringLiteral("The file name is incorrect"));
        Click(BtnParcourir);
        return;
    }
    if (platform_.files->fileExists(chemin()) && CheckBoxFileExists->isChecked() &&
        !platform_.dialogs->confirm(QStringLiteral("File already exists. Overwrite it ?"))) {
        EditNomFichier->setFocus();
        return;
    }
    if (closing_ || terminationRequested_)
        return; // closed while the question was open
    const recorder::TakeFormat format{std::uint16_t(Channels), std::uint16_t(BitsPerSample),
                                      SampleRate};
    // A target that may not be written: the take says why in the status bar.
    if (take_->start(chemin(), format) != recorder::Take::Start::Started)
        platform_.dialogs->beep();
}

void TFormQuorvax::BtnStoppeEnregistrementClick(QObject*) {
    // The device keeps the sound up to this moment and completes the file by itself; the
    // window is idle at once.
    take_->stop();
}

// The window shows the take's state: RECORD blinks and STOP is enabled exactly while it runs.
void TFormQuorvax::TakeStateChanged(TakeState state, TakeState before) {
    switch (state) {
    case TakeState::Opening:
        beforeRecord_ = ButtonsBeforeRecord{BitBtnDelete->isEnabled(), BitBtnReplay->isEnabled(),
                                            BitBtnStopReplay->isEnabled(), ButtonMP3->isEnabled()};
        setCaptionColour(BitBtnStart, Qt::red);
        BitBtnStart->setText(QStringLiteral("RECORDING..."));
        setCaptionStyle(BitBtnStart, true);
        TimerBlink->start();
        UpdateTakeClock();
        BitBtnStop->setEnabled(true);
        BitBtnDelete->setEnabled(false);
        BitBtnReplay->setEnabled(false);
        BitBtnStopReplay->setEnabled(false);
        ButtonMP3->setEnabled(false);
        break;
    case TakeState::Recording:
        break;
    case TakeState::Finishing:
        MeterFollowsInput();
        ShowRecordButtonIdle();
        BitBtnStop->setEnabled(false);
        BitBtnReplay->setEnabled(true);
        BitBtnDelete->setEnabled(true);
        BitBtnStopReplay->setEnabled(false);
        ButtonMP3->setEnabled(true);
        // The take has ended: a status bar that says it goes on would no longer be true.
        if (StatusBarW->message().startsWith(recorder::Take::GoesOnInto))
            StatusBarW->setMessage(take_->endedIn());
        break;
    case TakeState::Idle:
        // A take that could not open: the window goes back to its state before RECORD. One
        // that was stopped shows as idle already.
        if (before != TakeState::Opening)
            break;
        ShowRecordButtonIdle();
        BitBtnStop->setEnabled(false);
        if (const auto buttons = std::exchange(beforeRecord_, std::nullopt)) {
            BitBtnDelete->setEnabled(buttons->del);
            BitBtnReplay->setEnabled(buttons->replay);
            BitBtnStopReplay->setEnabled(buttons->stopReplay);
            ButtonMP3->setEnabled(buttons->mp3);
        }
        break;
    }
}

void TFormQuorvax::ShowRecordButtonIdle() {
    BitBtnStart->setEnabled(true);
    TimerBlink->stop();
    setCaptionHidden(BitBtnStart, false);
    StatusBarW->setClock(QString());
    setCaptionColour(BitBtnStart, QApplication::palette().color(QPalette::WindowText));
    BitBtnStart->setText(QStringLiteral("RECORD"));
    setCaptionStyle(BitBtnStart, false);
}

// The device has gone on into another file of the take: the label shows it while the fields
// name the take.
void TFormQuorvax::TakeFileChanged(const QString& file) {
    if (chemin() != take_->firstFile())
        return;
    LabelChemin->setText(file);
    LabelChemin->setAccessibleDescription(file);
}

void TFormQuorvax::FinishTake() {
    // The session ends: no take begins now.
    take_->dropDeferredRecord();
    Dispatch([this] {
        if (take_->runs())
            Click(BitBtnStop);
    });
}

void TFormQuorvax::TimerBlinkTimer(QObject*) {
    const bool hidden = !BitBtnStart->property(CaptionHidden).toBool();
    setCaptionHidden(BitBtnStart, hidden);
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

void TFormQuorvax::UpdateTakeClock() {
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
    StatusBarW->setClock(text, spoken);
}

void TFormQuorvax::ConnectDevices() {
    ConnectTake();
}

void TFormQuorvax::ConnectTake() {
    connect(take_.get(), &recorder::Take::stateChanged, this,
            [this](TakeState state, TakeState before) {
                Dispatch([&] { TakeStateChanged(state, before); });
            });
    connect(take_.get(), &recorder::Take::message, this,
            [this](const QString& text) { StatusBarW->setMessage(text); });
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
            [this] { Dispatch([this] { Click(BitBtnStart); }); });
}

// The take's note goes beside the settings file: in the program's folder, or the user's own for
// a system install.
QString TFormQuorvax::JournalFolder() const {
    return IniFileName.left(IniFileName.lastIndexOf(QLatin1Char('/')) + 1);
}
