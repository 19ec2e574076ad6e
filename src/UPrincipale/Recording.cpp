// The recording target (folder and name fields, the WAV header) and RECORD and STOP.
#include "UPrincipale/UPrincipale.h"

#include "platform/WavFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>

// --- Target name ---------------------------------------------------------------------------

QString TFormQuorvax::chemin() {
    const QString name = WithDelimiter(EditChemin->text()) + EditNomFichier->text() +
                         QStringLiteral(".wav");
    LabelChemin->setText(name);
    LabelChemin->setAccessibleDescription(name);
    return name;
}

void TFormQuorvax::SetFieldSelection(QLineEdit* field) {
    // Text set by the program starts its selection at 0; text typed by the user at the caret.
    const int start = !field->isModified()     ? 0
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

QByteArray WavHeaderBytes(std::uint16_t channels, std::uint16_t bitsPerSample,
                          std::int32_t samplesPerSecond) {
    QByteArray h(44, '\0');
    char* p = h.data();
    const auto put16 = [&](int at, std::uint16_t v) { qToLittleEndian<std::uint16_t>(v, p + at); };
    const auto put32 = [&](int at, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, p + at); };
    const std::uint16_t bytesPerSample = bitsPerSample / 8;
    std::memcpy(p, "RIFF", 4);
    put32(4, 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, std::uint32_t(samplesPerSecond));
    put32(28, std::uint32_t(channels) * std::uint32_t(samplesPerSecond) * bytesPerSample);
    put16(32, std::uint16_t(bytesPerSample * channels));
    put16(34, bitsPerSample);
    std::memcpy(p + 36, "data", 4);
    put32(40, 0);
    return h;
}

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

QColor buttonFace() { return QApplication::palette().color(QPalette::Button); }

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
    if (platform_.files->fileExists(chemin()) && platform_.files->isInUse(chemin())) {
        platform_.dialogs->beep();
        StatusBarW->setMessage(QStringLiteral("Error : File is in use !"));
        return;
    }
    WriteWavHeader(*platform_.files, std::uint16_t(Channels), std::uint16_t(BitsPerSample),
                   SampleRate, chemin());
    MediaPlayer1->setDeviceTypeAutoSelect();
    MediaPlayer1->setFileName(chemin());
    MediaPlayer1->open();
    MediaPlayer1->startRecording();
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

    MediaPlayer1->stop();
    MediaPlayer1->save();
    MediaPlayer1->close();
    platform_.files->remove(RecordingJournalName());
    if (platform_.inhibitor)
        platform_.inhibitor->release();

    BitBtnStart->setEnabled(true);
    TimerBlink->stop();
    TimerTakeClock->stop();
    StatusBarW->setClock(QString());
    setCaptionColour(BitBtnStart, QApplication::palette().color(QPalette::WindowText));
    BitBtnStart->setText(QStringLiteral("RECORD"));
    setCaptionStyle(BitBtnStart, false);
    BitBtnStop->setEnabled(false);
    BitBtnReplay->setEnabled(true);
    BitBtnDelete->setEnabled(true);
    BitBtnStopReplay->setEnabled(false);
    ButtonMP3->setEnabled(true);
}

void TFormQuorvax::TimerBlinkTimer(QObject*) {
    const bool hidden = BitBtnStart->palette().color(QPalette::ButtonText) == buttonFace();
    setCaptionColour(BitBtnStart, hidden ? QColor(Qt::red) : buttonFace());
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
    return WithDelimiter(DefaultFolder) + QStringLiteral("phonoquillatix.rec");
}

void TFormQuorvax::NoteRecordingInJournal(const QString& fileName) {
    // Without the note a crash costs only the header's last sizes; never stop a take for it.
    try {
        platform_.files->writeFile(RecordingJournalName(), fileName.toUtf8() + '\n');
    } catch (const platform::Error&) {
    }
}

void TFormQuorvax::RecoverInterruptedRecording() {
    const QString journal = RecordingJournalName();
    if (!platform_.files->fileExists(journal))
        return;
    QString fileName;
    try {
        fileName = QString::fromUtf8(platform_.files->readFile(journal)).trimmed();
    } catch (const platform::Error&) {
        return;
    }
    if (!fileName.isEmpty() && platform_.files->fileExists(fileName)) {
        try {
            if (platform::RepairWavFile(fileName))
                StatusBarW->setMessage(QStringLiteral("Recovered an interrupted recording: ") +
                                       fileName);
        } catch (const platform::Error& e) {
            // Kept for the next start: the file may be reachable again then.
            StatusBarW->setMessage(QStringLiteral("Error : ") + e.text());
            return;
        }
    }
    platform_.files->remove(journal);
}
