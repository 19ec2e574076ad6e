// The recording target (folder and name fields, the WAV header) and RECORD and STOP.
#include "UPrincipale/UPrincipale.h"
#include "platform/Logging.h"
#include "platform/WavFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

// --- Target name ---------------------------------------------------------------------------

QString TFormQuorvax::chemin() {
    QString name =
        WithDelimiter(EditChemin->text()) + EditNomFichier->text() + QStringLiteral(".wav");
    LabelChemin->setText(name);
    LabelChemin->setAccessibleDescription(name);
    return name;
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
    const bool exists = platform_.files->fileExists(chemin());
    BitBtnDelete->setEnabled(exists);
    BitBtnReplay->setEnabled(exists);
    SetFieldSelection(EditChemin);
}

void TFormQuorvax::EditNomFichierChange(QObject*) {
    const bool exists = platform_.files->fileExists(chemin());
    BitBtnDelete->setEnabled(exists);
    BitBtnReplay->setEnabled(exists);
    SetFieldSelection(EditNomFichier);
}

void TFormQuorvax::BtnParcourirClick(QObject*) {
    // The root is the computer itself, which has no path: the dialog may browse everywhere.
    const std::optional<QString> folder = platform_.dialogs->selectDirectory(
        QStringLiteral("To select a directory"), QString(), QString());
    if (folder)
        EditChemin->setText(*folder);
}

// --- WAV header ----------------------------------------------------------------------------

void WriteWavHeader(platform::Files& files, std::uint16_t channels, std::uint16_t bitsPerSample,
                    std::int32_t samplesPerSecond, const QString& fileName) {
    files.writeFile(fileName, WavHeaderBytes(channels, bitsPerSample, samplesPerSecond));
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

// The blink of the RECORD caption is painted here rather than by changing the button's
// palette: every new palette is a new key for the style's cached button images, so a long
// take would fill the image cache one blink at a time.
constexpr const char* CaptionHidden = "captionHidden";

class CaptionBlink final : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (event->type() != QEvent::Paint || !button || !button->property(CaptionHidden).toBool())
            return false;
        // The button as it paints itself, without its caption.
        QStyleOptionButton option;
        option.initFrom(button);
        if (button->autoDefault() || button->isDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        if (button->isDown())
            option.state |= QStyle::State_Sunken;
        if (button->isChecked())
            option.state |= QStyle::State_On;
        if (!button->isFlat() && !button->isDown())
            option.state |= QStyle::State_Raised;
        QStylePainter painter(button);
        painter.drawControl(QStyle::CE_PushButton, option);
        return true;
    }
};

void setCaptionHidden(QPushButton* button, bool hidden) {
    if (!button->findChild<CaptionBlink*>(QString(), Qt::FindDirectChildrenOnly))
        button->installEventFilter(new CaptionBlink(button));
    button->setProperty(CaptionHidden, hidden);
    button->update();
}

} // namespace

void TFormQuorvax::BtnDemarreEnregistrementClick(QObject*) {
    if (BitBtnStop->isEnabled())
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
    // Also what a FIFO or a device under the target's name gets: it is never opened to write.
    if (platform_.files->isInUse(chemin())) {
        platform_.dialogs->beep();
        StatusBarW->setMessage(QStringLiteral("Error : File is in use !"));
        return;
    }
    // The take stopped a moment ago may still be on its way to the disk, perhaps into the very
    // file about to be written: it ends first.
    if (takeFinishing_) {
        MediaPlayer1->close();
        TakeFinished();
    }
    WriteWavHeader(*platform_.files, std::uint16_t(Channels), std::uint16_t(BitsPerSample),
                   SampleRate, chemin());
    MediaPlayer1->setDeviceTypeAutoSelect();
    MediaPlayer1->setFileName(chemin());
    MediaPlayer1->open();
    MediaPlayer1->startRecording();
    takeOpening_ = true;
    beforeRecord_ = {BitBtnDelete->isEnabled(), BitBtnReplay->isEnabled(),
                     BitBtnStopReplay->isEnabled(), ButtonMP3->isEnabled()};
    NoteRecordingInJournal(MediaPlayer1->fileName());
    // A laptop must not fall asleep in the middle of a take.
    if (platform_.inhibitor)
        platform_.inhibitor->acquire(QStringLiteral("Recording ") + MediaPlayer1->fileName());

    setCaptionColour(BitBtnStart, Qt::red);
    BitBtnStart->setText(QStringLiteral("RECORDING..."));
    setCaptionStyle(BitBtnStart, true);
    TimerBlink->start();
    takeStarted_.start();
    TimerTakeClock->start();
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
    if (platform_.inhibitor)
        platform_.inhibitor->release();

    ShowRecordButtonIdle();
    BitBtnStop->setEnabled(false);
    BitBtnReplay->setEnabled(true);
    BitBtnDelete->setEnabled(true);
    BitBtnStopReplay->setEnabled(false);
    ButtonMP3->setEnabled(true);
}

void TFormQuorvax::ShowRecordButtonIdle() {
    BitBtnStart->setEnabled(true);
    TimerBlink->stop();
    setCaptionHidden(BitBtnStart, false);
    TimerTakeClock->stop();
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
    if (RecordingJournal)
        RecordingJournal->remove();
    RecordingJournal.reset();
    for (const auto& answer : std::exchange(stopAnswers_, {}))
        answer(2);
}

// The server's side of RECORD failed after the window had shown the take as running: the
// window goes back to its state before RECORD, as if the open had failed at once.
void TFormQuorvax::TakeOpenFailed() {
    takeOpening_ = false;
    for (const auto& answer : std::exchange(recordAnswers_, {}))
        answer(0);
    if (!BitBtnStop->isEnabled() || takeFinishing_)
        return; // STOP came first and tidies up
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

void TFormQuorvax::TimerBlinkTimer(QObject*) {
    setCaptionHidden(BitBtnStart, !BitBtnStart->property(CaptionHidden).toBool());
}

QString TakeClockText(std::int64_t elapsedMs, std::uint64_t fileBytes) {
    const std::int64_t s = std::max<std::int64_t>(0, elapsedMs) / 1000;
    return QStringLiteral("%1:%2:%3  %4 MB")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'))
        .arg(double(fileBytes) / 1e6, 0, 'f', 1);
}

void TFormQuorvax::UpdateTakeClock() {
    // The size the writer has reached, header included; the disk itself is never asked.
    const std::uint64_t bytes = platform::WavHeaderSize + MediaPlayer1->dataBytes();
    StatusBarW->setClock(TakeClockText(takeStarted_.elapsed(), bytes));
}

void TFormQuorvax::ConnectDevices() {
    connect(MediaPlayer1.get(), &platform::RecordingDevice::opened, this, [this] {
        takeOpening_ = false;
        for (const auto& answer : std::exchange(recordAnswers_, {}))
            answer(1);
    });
    // The same error box and text as an open that fails at once.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::openFailed, this,
            [this](const QString& cause) {
                Dispatch([&] {
                    TakeOpenFailed();
                    throw platform::DeviceError(cause);
                });
            });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::finished, this,
            [this] { Dispatch([this] { TakeFinished(); }); });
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
    // A take that receives nothing goes on (sound may come back); say so, keep the inhibitor.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::recordingStalled, this,
            [this](const QString& cause) {
                Dispatch([&] { StatusBarW->setMessage(QStringLiteral("Error : ") + cause); });
            });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::sizeLimitReached, this, [this] {
        Dispatch([this] {
            if (BitBtnStop->isEnabled())
                Click(BitBtnStop);
            StatusBarW->setMessage(
                QStringLiteral("Recording stopped: the WAV file size limit was reached"));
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

void TFormQuorvax::NoteRecordingInJournal(const QString& fileName) {
    // Without the note a crash costs only the header's last sizes; never stop a take for it.
    // It is held while the take runs, so that another recorder never takes it for a crash.
    RecordingJournal.reset();
    try {
        RecordingJournal =
            platform_.files->createHeld(RecordingJournalName(), fileName.toUtf8() + '\n');
    } catch (const platform::Error& e) {
        qCInfo(platform::lcRecording, "The take goes without a journal: %s", qPrintable(e.text()));
    }
}

void TFormQuorvax::RecoverInterruptedRecording() {
    // Every note that no running recorder holds is left by one that ended without STOP.
    const QDir folder(JournalFolder());
    for (const QString& name :
         folder.entryList({QStringLiteral("phonoquillatix*.rec")}, QDir::Files | QDir::Hidden)) {
        const std::unique_ptr<platform::HeldFile> journal =
            platform_.files->holdIfFree(folder.filePath(name));
        if (!journal)
            continue;
        const QString fileName = QString::fromUtf8(journal->contents()).trimmed();
        if (!fileName.isEmpty() && platform_.files->fileExists(fileName)) {
            try {
                if (platform_.files->repairWavFile(fileName)) {
                    StatusBarW->setMessage(QStringLiteral("Recovered an interrupted recording: ") +
                                           fileName);
                }
            } catch (const platform::Error& e) {
                // Kept for the next start: the file may be reachable again then.
                StatusBarW->setMessage(QStringLiteral("Error : ") + e.text());
                continue;
            }
        }
        journal->remove();
    }
}
