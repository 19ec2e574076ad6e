// The input level meter and the recording sources.
#include "UPrincipale/UPrincipale.h"
#include "core/LevelMeter.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <utility>

namespace {

const QString ControlPanelParameters = QStringLiteral("/c control mmsys.cpl,0,1 -s -t 600");
const QString VolumeToolParameters = QStringLiteral("/c sndvol.exe");

// After a scan's dialog closes the window takes its focus back a moment later; that return
// must not count as a change of its own, or every dialog would bring the next one.
constexpr std::int64_t WatchSettleMs = 500;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// --- Level meter ---------------------------------------------------------------------------

void TFormQuorvax::StartButtonClick(QObject*) {
    meterStartTried_ = true;
    // A take started first (at launch) shows its own level; the meter comes at its end.
    if (meterOnTake_)
        return;
    if (!AudioIn1->Start()) {
        UpdateMeter();
        Platform().dialogs->message(AudioIn1->ErrorMessage);
        return;
    }
    Min = 0;
    Max = 0;
}

void TFormQuorvax::StopButtonClick(QObject*) {
    // Stopped for good (the window closes): neither a server that comes nor the end of a take
    // starts it again.
    meterStartTried_ = false;
    AudioIn1->StopAtOnce();
    UpdateMeter();
}

void TFormQuorvax::MeterFollowsTake() {
    // The bar keeps the meter's last level, of the source the take records, until the take
    // tells its own.
    meterOnTake_ = true;
    AudioIn1->StopAtOnce();
    UpdateMeter();
}

void TFormQuorvax::MeterFollowsInput() {
    if (!std::exchange(meterOnTake_, false))
        return;
    // Only a meter that was started before comes back, quietly like one a server restarts.
    if (meterStartTried_ && !closing_ && !AudioIn1->Active) {
        quietMeterStart_ = true;
        AudioIn1->Start();
    }
    UpdateMeter();
}

void TFormQuorvax::TakeLevel(int peak) {
    if (!meterOnTake_)
        return; // a late notice of a take that has ended
    TempMax = peak;
    if (peak > Max)
        Max = peak;
    UpdateMeter();
}

void TFormQuorvax::ConnectMeterToTake() {
    // The take's stream runs: the meter's may go. A take stopped before its stream opened
    // leaves the meter as it is.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::opened, this, [this] {
        Dispatch([this] {
            if (BitBtnStop->isEnabled())
                MeterFollowsTake();
        });
    });
    connect(MediaPlayer1.get(), &platform::RecordingDevice::levelMeasured, this,
            [this](int peak) { Dispatch([this, peak] { TakeLevel(peak); }); });
    // A take that cannot record any more gives the bar back to the meter; STOP does too.
    for (auto signal :
         {&platform::RecordingDevice::openFailed, &platform::RecordingDevice::recordingFailed,
          &platform::RecordingDevice::sizeLimitReached}) {
        connect(MediaPlayer1.get(), signal, this,
                [this](const QString&) { Dispatch([this] { MeterFollowsInput(); }); });
    }
    // A stalled take's bar falls to silence, as the meter's does.
    connect(MediaPlayer1.get(), &platform::RecordingDevice::recordingStalled, this,
            [this](const QString&) { Dispatch([this] { TakeLevel(0); }); });
}

bool TFormQuorvax::AudioIn1BufferFilled(const char* Buffer, int& Size) {
    const core::BufferPeak peak = core::PeakOfBuffer(Buffer, Size);
    if (peak.low < Min)
        Min = peak.low;
    if (peak.high > Max)
        Max = peak.high;
    TempMax = peak.magnitude();
    return true;
}

void TFormQuorvax::UpdateStatus() {
    UpdateMeter();
    WatchActiveState();
}

void TFormQuorvax::UpdateMeter() {
    if (AudioIn1->Active || meterOnTake_) {
        ProgressBarWave->setValue(core::MeterPosition(TempMax));
        if (-Min > Max)
            Max = -Min;
    } else {
        ProgressBarWave->setValue(0);
    }
}

void TFormQuorvax::QueueActiveStateWatch() {
    if (watchQueued_)
        return;
    watchQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        watchQueued_ = false;
        Dispatch([this] { WatchActiveState(); });
    });
}

void TFormQuorvax::WatchActiveState() {
    // While a scan shows its dialog the window is inactive; only the scan's end may decide
    // what the window's state is.
    if (scanInProgress_ || !AudioMixer)
        return;
    const bool active = isActiveWindow();
    if (nowMs() < watchQuietUntilMs_) {
        WasActive = active;
        return;
    }
    if (active == WasActive)
        return;
    ListeMixers();
    WasActive = isActiveWindow();
}

// --- Recording sources ---------------------------------------------------------------------

void TFormQuorvax::ListeMixers() {
    scanInProgress_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{scanInProgress_};
    auto fail = [this](const QString& text) {
        Platform().dialogs->error(text);
        watchQuietUntilMs_ = nowMs() + WatchSettleMs;
    };

    if (AudioMixer->MixerCount() == 0) {
        fail(QStringLiteral("No mixer to be found"));
        return;
    }
    for (int m = 0; m < AudioMixer->MixerCount(); ++m) {
        AudioMixer->setMixerId(m);
        const auto& destinations = AudioMixer->Destinations();
        for (std::size_t d = 0; d < destinations.size(); ++d) {
            if (destinations[d].Data.targetType == core::MIXERLINE_TARGETTYPE_WAVEIN) {
                RecordDestination = std::int32_t(d);
                ListeDestinations(RecordDestination);
                RetrouveControl(RecordDestination);
                return;
            }
        }
    }
    fail(QStringLiteral("No recording device to be found"));
}

// The server came or went, or its sources or default changed: the box follows without a dialog
// (dialogs belong to the scans), and a meter that could not run starts once there is a server.
void TFormQuorvax::SoundServerChanged() {
    if (!AudioMixer || scanInProgress_ || closing_)
        return;
    // The mixer describes the server as it was when it was opened: one opened now sees the
    // server that came, or sees none.
    AudioMixer = platform_.sound->createAudioMixer();
    StatusBarW->setPanelText(AudioMixer->ProductName());
    RefreshSources();
    if (meterStartTried_ && !AudioIn1->Active && !meterOnTake_ && AudioMixer->MixerCount() > 0) {
        quietMeterStart_ = true;
        if (AudioIn1->Start()) {
            Min = 0;
            Max = 0;
        }
        UpdateMeter();
    }
}

void TFormQuorvax::RefreshSources() {
    for (int m = 0; m < AudioMixer->MixerCount(); ++m) {
        AudioMixer->setMixerId(m);
        const auto& destinations = AudioMixer->Destinations();
        for (std::size_t d = 0; d < destinations.size(); ++d) {
            if (destinations[d].Data.targetType != core::MIXERLINE_TARGETTYPE_WAVEIN)
                continue;
            RecordDestination = std::int32_t(d);
            // The list is rebuilt only when it changed: an open list stays open.
            QStringList shown, now;
            for (int i = 0; i < ComboBoxSource->count(); ++i)
                shown.append(ComboBoxSource->itemText(i));
            const int count = Platform().sound->waveInGetNumDevs();
            for (int i = 0; i < count; ++i)
                now.append(Platform().sound->waveInDeviceName(i));
            if (now != shown)
                ListeDestinations(RecordDestination);
            RetrouveControl(RecordDestination);
            return;
        }
    }
}

void TFormQuorvax::ListeDestinations(std::int32_t) {
    // Emptying the list must not empty the box's text.
    const QString shown = ComboBoxSource->currentText();
    ComboBoxSource->clear();
    ComboBoxSource->setEditText(shown);
    WaveInDeviceCount = Platform().sound->waveInGetNumDevs();
    for (int i = 0; i < WaveInDeviceCount; ++i)
        ComboBoxSource->addItem(Platform().sound->waveInDeviceName(i));
    if (ComboBoxSource->count() > 0)
        ComboBoxSource->setCurrentIndex(0);
}

void TFormQuorvax::RetrouveControl(std::int32_t IDDestination) {
    const auto& destinations = AudioMixer->Destinations();
    if (IDDestination < 0 || std::size_t(IDDestination) >= destinations.size())
        return;
    const auto& lines = destinations[std::size_t(IDDestination)].Connections;
    auto selected = [&](int c) {
        int left, right, mute;
        bool stereo, volDisabled, muteDisabled, muteIsSelect;
        AudioMixer->GetVolume(IDDestination, c, left, right, mute, stereo, volDisabled,
                              muteDisabled, muteIsSelect);
        return !muteDisabled && mute != 0;
    };
    QStringList entries, lineNames;
    for (int i = 0; i < ComboBoxSource->count(); ++i)
        entries.append(ComboBoxSource->itemText(i));
    for (const auto& line : lines)
        lineNames.append(line.Data.szName);
    if (const std::optional<int> i = core::MatchSourceEntry(entries, lineNames, selected))
        ComboBoxSource->setCurrentIndex(*i);
}

void TFormQuorvax::ComboBoxSourceChange(QObject*) {
    Platform().shell->runSystemTool(ControlPanelParameters);
}

void TFormQuorvax::ButtonDeviceClick(QObject*) {
    Platform().shell->runSystemTool(ControlPanelParameters);
}

void TFormQuorvax::BtnCtrlEnregistrementClick(QObject*) {
    Platform().shell->runSystemTool(VolumeToolParameters);
}
