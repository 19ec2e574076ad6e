// The recording target (folder and name fields, the WAV header) and RECORD and STOP.
#include "UPrincipale/UPrincipale.h"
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
#include <QRegularExpression>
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
    if (takeLast_ == takeFirst_ || name != takeFirst_ || !platform_.files->fileExists(takeLast_))
        return name;
    LabelChemin->setText(takeLast_);
    LabelChemin->setAccessibleDescription(takeLast_);
    return takeLast_;
}

bool TFormQuorvax::LabelShowsLaterFile() const {
    return takeLast_ != takeFirst_ && LabelChemin->text() == takeLast_ &&
           ComposedName() == takeFirst_;
}

QString TFormQuorvax::ShownFile() {
    if (LabelShowsLaterFile() && !platform_.files->fileExists(takeLast_))
        return chemin();
    return LabelChemin->text();
}

QString TFormQuorvax::GivenName() const {
    return LabelShowsLaterFile() ? takeFirst_ : LabelChemin->text();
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
    static constexpr std::int32_t values[] = {1, 2};
    const int i = ComboBoxStereo->currentIndex();
    if (i >= 0 && i < int(std::size(values)))
        Channels = values[i];
}

void TFormQuorvax::ComboBoxFrequenceChange(QObject*) {
    static constexpr std::int32_t values[] = {8000, 11025, 22050, 44100};
    const int i = ComboBoxFrequence->currentIndex();
    if (i >= 0 && i < int(std::size(values)))
        SampleRate = values[i];
}

void TFormQuorvax::ComboBoxBitChange(QObject*) {
    static constexpr std::int32_t values[] = {8, 16};
    const int i = ComboBoxBit->currentIndex();
    if (i >= 0 && i < int(std::size(values)))
        BitsPerSample = values[i];
}

// --- RECORD and STOP -----------------------------------------------------------------------

const QString TFormQuorvax::GoesOnInto =
    QStringLiteral("The WAV file size limit was reached; the recording goes on into ");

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
    if (BitBtnStop->isEnabled() || closing_ || terminationRequested_)
        return;
    // The take stopped a moment ago is still on its way to the disk (the server hands over its
    // last sound up to a quarter second later), perhaps into the very file about to be opened:
    // this RECORD goes on once that take is complete, and the window does not wait meanwhile.
    if (takeFinishing_) {
        recordWhenFinished_ = true;
        return;
    }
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
    // The target is opened once, and the header and the device use that open file: the name
    // may lead elsewhere a moment later. Also what a FIFO or a device under the target's name
    // gets: it is never opened to write.
    platform::RecordingTarget target = platform_.files->openRecordingTarget(chemin());
    if (target.refusal == platform::TargetRefusal::InUse) {
        platform_.dialogs->beep();
        StatusBarW->setMessage(QStringLiteral("Error : File is in use !"));
        return;
    }
    if (target.refusal == platform::TargetRefusal::SymbolicLink) {
        platform_.dialogs->beep();
        StatusBarW->setMessage(QStringLiteral("Error : The file name is a symbolic link; a "
                                              "recording never follows one. Nothing was written."));
        return;
    }
    // Nothing is written yet: the device empties the file and writes this header only once the
    // take can start, so that a RECORD that fails leaves the file as it was.
    const QByteArray header =
        core::WavHeaderBytes(std::uint16_t(Channels), std::uint16_t(BitsPerSample), SampleRate);
    MediaPlayer1->setFileName(chemin());
    MediaPlayer1->setFile(std::move(target.file), header);
    targetCreated_ = target.created;
    targetIdentity_ = target.identity;
    try {
        MediaPlayer1->open();
    } catch (const platform::Error&) {
        RemoveUnwrittenTarget(MediaPlayer1->fileName());
        throw;
    }
    MediaPlayer1->startRecording();
    takeOpening_ = true;
    takeFirst_ = takeLast_ = MediaPlayer1->fileName();
    takeFiles_ = 1;
    beforeRecord_ = {BitBtnDelete->isEnabled(), BitBtnReplay->isEnabled(),
                     BitBtnStopReplay->isEnabled(), ButtonMP3->isEnabled()};
    NoteRecordingInJournal(MediaPlayer1->fileName(), target.identity, header);
    // A laptop must not fall asleep in the middle of a take.
    if (platform_.inhibitor)
        platform_.inhibitor->acquire(QStringLiteral("Recording ") + MediaPlayer1->fileName());

    setCaptionColour(BitBtnStart, Qt::red);
    BitBtnStart->setText(QStringLiteral("RECORDING..."));
    setCaptionStyle(BitBtnStart, true);
    takeStarted_.start();
    TimerBlink->start();
    roomWarnings_ = 0;
    dropoutSaid_ = false;
    // The disk is asked once here. A disk that cannot hold even a few seconds says so over the
    // one-minute warning; the take still records what fits.
    CheckRoomLeft(true);
    if (roomLeft_ && *roomLeft_ < 10 * BytesPerSecond()) {
        StatusBarW->setMessage(
            QStringLiteral("Warning : the disk has room for less than 10 seconds of recording"));
    }
    UpdateTakeClock();
    BitBtnStop->setEnabled(true);
    BitBtnDelete->setEnabled(false);
    BitBtnReplay->setEnabled(false);
    BitBtnStopReplay->setEnabled(false);
    ButtonMP3->setEnabled(false);
}

void TFormQuorvax::BtnStoppeEnregistrementClick(QObject*) {
    if (StopInProgress)
        return;
    StopInProgress = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{StopInProgress};

    // The device keeps the sound up to this moment and completes the file by itself; the
    // window is idle at once.
    MediaPlayer1->finish();
    takeFinishing_ = true;
    MeterFollowsInput();
    if (platform_.inhibitor)
        platform_.inhibitor->release();

    ShowRecordButtonIdle();
    BitBtnStop->setEnabled(false);
    BitBtnReplay->setEnabled(true);
    BitBtnDelete->setEnabled(true);
    BitBtnStopReplay->setEnabled(false);
    ButtonMP3->setEnabled(true);
    // The take has ended: a status bar that says it goes on would no longer be true.
    if (StatusBarW->message().startsWith(GoesOnInto))
        StatusBarW->setMessage(EndedIn());
}

QString TFormQuorvax::EndedIn() const {
    return QStringLiteral("The WAV file size limit was reached; the take was recorded into %1 "
                          "files, the last of them ")
               .arg(takeFiles_) +
           takeLast_;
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

// The stopped take is complete on the disk: its note goes, and the commands that asked for the
// stop learn it is done.
void TFormQuorvax::TakeFinished() {
    if (!takeFinishing_)
        return;
    takeFinishing_ = false;
    journalAtExit_.reset();
    if (RecordingJournal)
        RecordingJournal->remove();
    RecordingJournal.reset();
    for (const auto& answer : std::exchange(stopAnswers_, {}))
        answer(2);
}

// RECORD pressed while the take before was being completed goes on now, unless the window is
// closing or the session ending; a remote "record" that waited for it is answered as at once.
void TFormQuorvax::RecordAskedWhileFinishing() {
    if (!std::exchange(recordWhenFinished_, false))
        return;
    if (closing_ || terminationRequested_) {
        AnswerRecord(0); // nothing starts any more
        return;
    }
    if (takeFinishing_)
        return;
    const bool done = Dispatch([this] { Click(BitBtnStart); });
    // 1 only for a take that runs: a RECORD that refused its target started nothing.
    if (!takeOpening_)
        AnswerRecord(done && BitBtnStop->isEnabled() ? 1 : 0);
}

void TFormQuorvax::AnswerRecord(std::int32_t result) {
    for (const auto& answer : std::exchange(recordAnswers_, {}))
        answer(result);
}

// The server's side of RECORD failed after the window had shown the take as running: the
// window goes back to its state before RECORD, as if the open had failed at once.
void TFormQuorvax::TakeOpenFailed() {
    takeOpening_ = false;
    AnswerRecord(0);
    // Nothing was recorded into it: a file RECORD made goes again, whether STOP came first or
    // not.
    RemoveUnwrittenTarget(takeFirst_);
    if (!BitBtnStop->isEnabled() || takeFinishing_)
        return; // STOP came first and tidies up
    journalAtExit_.reset();
    if (RecordingJournal)
        RecordingJournal->remove();
    RecordingJournal.reset();
    if (platform_.inhibitor)
        platform_.inhibitor->release();
    ShowRecordButtonIdle();
    BitBtnStop->setEnabled(false);
    if (beforeRecord_.size() == 4) {
        BitBtnDelete->setEnabled(beforeRecord_[0]);
        BitBtnReplay->setEnabled(beforeRecord_[1]);
        BitBtnStopReplay->setEnabled(beforeRecord_[2]);
        ButtonMP3->setEnabled(beforeRecord_[3]);
    }
}

void TFormQuorvax::RemoveUnwrittenTarget(const QString& name) {
    if (std::exchange(targetCreated_, false))
        platform_.files->removeIfUnwritten(name, targetIdentity_);
}

void TFormQuorvax::FinishTake() {
    // The session ends: no take begins now.
    recordWhenFinished_ = false;
    Dispatch([this] {
        if (BitBtnStop->isEnabled())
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

std::uint64_t TFormQuorvax::BytesPerSecond() const {
    return std::uint64_t(SampleRate) * std::uint64_t(Channels) * std::uint64_t(BitsPerSample) / 8;
}

void TFormQuorvax::CheckRoomLeft(bool force) {
    // Asked of the file system every few seconds only: the writer fills it at a known rate.
    const std::int64_t now = takeStarted_.elapsed();
    if (!force && roomAskedMs_ >= 0 && now - roomAskedMs_ < RoomAskEveryMs)
        return;
    roomAskedMs_ = now;
    roomLeft_ = platform_.files->freeBytes(MediaPlayer1->fileName());
    if (!roomLeft_ || BytesPerSecond() == 0)
        return;
    const std::uint64_t secondsLeft = *roomLeft_ / BytesPerSecond();
    // Each threshold is said once per take, the nearer one even when both are passed at once.
    const struct {
        std::uint64_t seconds;
        const char* text;
    } thresholds[] = {{60, "Warning : less than 1 minute of recording time left on the disk"},
                      {300, "Warning : less than 5 minutes of recording time left on the disk"}};
    for (int i = 0; i < 2; ++i) {
        const int level = 2 - i; // 2: under a minute, 1: under five
        if (secondsLeft < thresholds[i].seconds) {
            if (roomWarnings_ < level) {
                roomWarnings_ = level;
                StatusBarW->setMessage(QString::fromLatin1(thresholds[i].text));
            }
            break;
        }
    }
}

void TFormQuorvax::UpdateTakeClock() {
    // The size the writer has reached, every file's header included; the disk is asked for its
    // room only every few seconds.
    const std::uint64_t bytes =
        std::uint64_t(takeFiles_) * core::WavHeaderSize + MediaPlayer1->dataBytes();
    CheckRoomLeft(false);
    // The clock moves on the blink's ticks, whose coarse timer keeps them with the text cursor's
    // (one drawing for both) but lets each come a little early or late: it shows the nearest
    // whole second, as an early tick would otherwise leave it a second short until its next move.
    QString text = TakeClockText(takeStarted_.elapsed() + 500, bytes);
    const QString left = TimeLeftText(roomLeft_, BytesPerSecond());
    if (!left.isEmpty())
        text += QStringLiteral("  ") + left;
    QString spoken = text;
    const std::uint64_t clipped = MediaPlayer1->clippedSamples();
    const std::uint64_t dropouts = MediaPlayer1->dropouts();
    if (clipped > 0 || dropouts > 0) {
        text += QStringLiteral("  ") + TakeTroubleText(clipped, dropouts);
        spoken += QStringLiteral("  ") + TakeTroubleText(clipped, dropouts, true);
    }
    // The clock goes on while the take waits for its server or source: the time is kept as
    // silence.
    const QString waiting = MediaPlayer1->interruption();
    if (!waiting.isEmpty()) {
        text += QStringLiteral("  ") + waiting;
        spoken += QStringLiteral("  ") + waiting;
    }
    StatusBarW->setClock(text, spoken);
}

void TFormQuorvax::ConnectDevices() {
    connect(MediaPlayer1.get(), &platform::RecordingDevice::opened, this, [this] {
        takeOpening_ = false;
        AnswerRecord(1);
    });
    // The same error box and text as an open that fails at once.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::openFailed, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    TakeOpenFailed();
                    throw platform::DeviceError(cause);
                });
            });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::finished, this, [this] {
        Dispatch([this] { TakeFinished(); });
        RecordAskedWhileFinishing();
    });
    // A recording that cannot go on keeps what it wrote; say why, STOP still tidies up.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::recordingFailed, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    StatusBarW->setMessage(QStringLiteral("Error : ") + cause);
                    // Nothing is being recorded any more; sleep may come again.
                    if (platform_.inhibitor)
                        platform_.inhibitor->release();
                });
            });
    // The file cannot be written any more: the take ends there, as STOP ends it.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::recordingEnded, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    if (BitBtnStop->isEnabled())
                        Click(BitBtnStop);
                    StatusBarW->setMessage(QStringLiteral("Error : ") + cause);
                });
            });
    // The server or the source went: the take waits for it, and the clock says so.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::recordingInterrupted, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    if (!BitBtnStop->isEnabled())
                        return; // the take ended meanwhile
                    StatusBarW->setMessage(QStringLiteral("Error : ") + cause);
                    UpdateTakeClock();
                });
            });
    // A take that receives nothing goes on (sound may come back); say so, keep the inhibitor.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::recordingStalled, this,
            [this](const QString& cause) {
                Dispatch([&] { StatusBarW->setMessage(QStringLiteral("Error : ") + cause); });
            });
    // Lost sound is shown at once, not at the next tick; the take goes on.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::soundLost, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    if (!BitBtnStop->isEnabled())
                        return; // the take ended meanwhile
                    UpdateTakeClock();
                    if (!std::exchange(dropoutSaid_, true)) {
                        StatusBarW->setMessage(
                            QStringLiteral("Warning : sound was lost during the take (dropout: ") +
                            cause + QStringLiteral(")"));
                    }
                });
            });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::continuedInto, this,
            [this](const QString& file, const platform::FileIdentity& identity) {
                Dispatch([&] { TakeContinued(file, identity); });
            });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::keptIn, this,
            [this](const QString& file, const platform::FileIdentity& identity,
                   const QString& why) { Dispatch([&] { TakeKeptIn(file, identity, why); }); });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::sizeLimitReached, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    if (BitBtnStop->isEnabled())
                        Click(BitBtnStop);
                    StatusBarW->setMessage(
                        QStringLiteral("Recording stopped: the WAV file size limit was reached; ") +
                        cause);
                });
            });
}

// --- Recovery of an interrupted recording ----------------------------------------------------

QString TFormQuorvax::RecordingJournalName() const {
    // One per recorder, since several may record from the same folder at once; beside the
    // settings file: in the program's folder, or the user's own for a system install.
    return JournalFolder() +
           QStringLiteral("phonoquillatix.%1.rec").arg(QCoreApplication::applicationPid());
}

QString TFormQuorvax::JournalFolder() const {
    return IniFileName.left(IniFileName.lastIndexOf(QLatin1Char('/')) + 1);
}

// The device has completed the full file and goes on into the next one; the window follows it:
// the note names the new file too, and the label shows it while the fields name the take.
void TFormQuorvax::TakeContinued(const QString& file, const platform::FileIdentity& identity) {
    takeLast_ = file;
    ++takeFiles_;
    if (chemin() == takeFirst_) {
        LabelChemin->setText(file);
        LabelChemin->setAccessibleDescription(file);
    }
    if (RecordingJournal) {
        takeNote_.parts.push_back({file, identity.device, identity.inode});
        WriteRecordingJournal();
    }
    // Not for a take STOP has ended meanwhile (the sound up to STOP's moment may reach the next
    // file a moment later): that one goes on no more.
    if (!BitBtnStop->isEnabled()) {
        StatusBarW->setMessage(EndedIn());
        return;
    }
    StatusBarW->setMessage(GoesOnInto + file);
    UpdateTakeClock();
}

// The file being written lost its name and the device keeps its sound in `file`: the window
// follows it as it follows the next file of a series, and the note names it in place of the
// file it replaces.
void TFormQuorvax::TakeKeptIn(const QString& file, const platform::FileIdentity& identity,
                              const QString& why) {
    const bool shown = ComposedName() == takeFirst_;
    takeLast_ = file;
    if (shown) {
        LabelChemin->setText(file);
        LabelChemin->setAccessibleDescription(file);
    }
    if (RecordingJournal) {
        const core::TakeNotePart part{file, identity.device, identity.inode};
        if (takeNote_.parts.empty()) {
            takeNote_.file = part.file;
            takeNote_.device = part.device;
            takeNote_.inode = part.inode;
        } else {
            takeNote_.parts.back() = part;
        }
        WriteRecordingJournal();
    }
    StatusBarW->setMessage(QStringLiteral("Error : ") + why +
                           QStringLiteral("; its sound is kept in ") + file);
}

void TFormQuorvax::NoteRecordingInJournal(const QString& fileName,
                                          const platform::FileIdentity& identity,
                                          const QByteArray& header) {
    // Without the note a crash costs only the header's last sizes; never stop a take for it.
    // It is held while the take runs, so that another recorder never takes it for a crash.
    journalAtExit_.reset();
    RecordingJournal.reset();
    core::TakeNote note;
    note.file = fileName;
    note.device = identity.device;
    note.inode = identity.inode;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    if (const std::optional<core::WavFormat> format = core::ParseWavHeader(h)) {
        note.channels = format->channels;
        note.sampleRate = format->sampleRate;
        note.bitsPerSample = format->bitsPerSample;
    }
    takeNote_ = note;
    WriteRecordingJournal();
}

void TFormQuorvax::WriteRecordingJournal() {
    try {
        // The new note takes the name while held, and only then is the old one let go: the name
        // never leads to a note nobody holds.
        std::unique_ptr<platform::HeldFile> fresh =
            platform_.files->createHeld(RecordingJournalName(), core::FormatTakeNote(takeNote_));
        journalAtExit_.reset();
        RecordingJournal = std::move(fresh);
        // Registered after the device's own, so it runs once the file's sizes are written.
        journalAtExit_ = std::make_unique<platform::ExitHook>(
            [journal = RecordingJournal.get()] { journal->remove(); });
    } catch (const platform::Error& e) {
        // A take that went on into another file keeps the note it had: the files it names
        // are still repaired.
        qCInfo(platform::lcRecording, "The take's journal is not up to date: %s",
               qPrintable(e.text()));
    }
}

namespace {

// What the status bar says about a note that is dropped without a repair.
QString DroppedNote(const QString& why) {
    return QStringLiteral("A recording note was dropped: ") + why;
}

} // namespace

void TFormQuorvax::RecoverInterruptedRecording() {
    const QString folder = JournalFolder();
    platform::Files& files = *platform_.files;
    // Only the notes' own names, phonoquillatix.<pid>.rec: the folder may be the user's
    // recording folder too, where other files that look alike are the user's.
    const auto notes = [&](const QString& ending) {
        const QRegularExpression own(QStringLiteral("^phonoquillatix\\.[1-9][0-9]*") +
                                     QRegularExpression::escape(ending) + QLatin1Char('$'));
        return files.listFiles(folder, QStringLiteral("phonoquillatix.*") + ending).filter(own);
    };
    // A note whose writing was cut short never named a take; its writer holds it while it lives.
    for (const QString& name : notes(QStringLiteral(".rec.new"))) {
        if (const auto leftover = files.holdIfFree(folder + name))
            leftover->remove();
    }
    // Every note that no running recorder holds is left by one that ended without STOP.
    for (const QString& name : notes(QStringLiteral(".rec"))) {
        const std::unique_ptr<platform::HeldFile> journal = files.holdIfFree(folder + name);
        if (!journal)
            continue;
        // A note is a few lines; anything larger is not one, and is never read.
        if (journal->size() > core::MaxTakeNoteBytes) {
            StatusBarW->setMessage(DroppedNote(name + QStringLiteral(" is too large to be one")));
            journal->remove();
            continue;
        }
        const std::optional<core::TakeNote> note = core::ParseTakeNote(journal->contents());
        if (!note) {
            StatusBarW->setMessage(DroppedNote(
                name + QStringLiteral(" does not say which file it was; no file was touched")));
            journal->remove();
            continue;
        }
        // A take that went past the WAV size limit names each of its files; every one is
        // repaired on its own terms (a full one is complete already).
        std::vector<core::TakeNotePart> files{{note->file, note->device, note->inode}};
        files.insert(files.end(), note->parts.begin(), note->parts.end());
        const QByteArray header = core::WavHeaderBytes(note->channels, note->bitsPerSample,
                                                       std::int32_t(note->sampleRate));
        bool kept = false;
        for (const core::TakeNotePart& part : files) {
            try {
                const platform::TakeRepair repair =
                    platform_.files->repairTake(part.file, {part.device, part.inode}, header);
                switch (repair) {
                case platform::TakeRepair::Repaired:
                    StatusBarW->setMessage(QStringLiteral("Recovered an interrupted recording: ") +
                                           part.file);
                    break;
                case platform::TakeRepair::Complete:
                    break;
                case platform::TakeRepair::Missing:
                    StatusBarW->setMessage(
                        DroppedNote(part.file + QStringLiteral(" no longer exists")));
                    break;
                case platform::TakeRepair::Replaced:
                    StatusBarW->setMessage(DroppedNote(
                        part.file +
                        QStringLiteral(
                            " is no longer the file that was recorded; it was left as it is")));
                    break;
                case platform::TakeRepair::NotOurTake:
                    StatusBarW->setMessage(DroppedNote(
                        part.file + QStringLiteral(" is not a recording as this program "
                                                   "writes it; it was left as it is")));
                    break;
                }
            } catch (const platform::Error& e) {
                // Kept for the next start: the file may be reachable again then. Repairing the
                // others meanwhile is safe, as a repaired file is complete the next time.
                StatusBarW->setMessage(QStringLiteral("Error : ") + e.text());
                kept = true;
            }
        }
        if (kept)
            continue;
        journal->remove();
    }
}
