// Commands from other programs: "Quorvax record", "Quorvax stop" and "Quorvax close", each
// answered with the number of the command recognised, or 0.
#include "core/RemoteFrame.h"
#include "platform/Logging.h"
#include "window/MainWindow.h"

#include <QPushButton>

std::int32_t MainWindow::remoteCommand(const core::CopyDataRecord* record) {
    if (!record)
        return 0;
    // Only records with a low byte of 0 in dwData are commands; the others are not even read.
    if ((record->dwData & 0xFF) != 0)
        return 0;
    return ExecuteRemoteCommand(*record);
}

std::int32_t MainWindow::ExecuteRemoteCommand(const core::CopyDataRecord& record) {
    const QString text = core::CopyDataText(record);
    statusLine->setMessage(text);
    std::int32_t result = 0;
    // A command whose work goes on after it returns is answered when that work is over: a
    // record once the device is open (0 when it could not be), a stop once the file is
    // complete on the disk, so the sender may read it at once.
    enum class Later { No, Record, Stop } later = Later::No;
    // The sender learns that a command that an error ended did not go through.
    const bool finished = Dispatch([&] {
        if (text == QLatin1String("Quorvax record")) {
            result = 1;
            if (recordButton->isEnabled()) {
                // A recording asked for before the window was ever active gets the first
                // activation's work first, so the window is in the state RECORD expects.
                if (!FirstActivationDone)
                    firstActivation();
                Click(recordButton);
                // RECORD that started nothing (a target refused, a question answered No, the
                // window closed meanwhile) is no recording: the sender learns it.
                if (!take_->runs() && !take_->recordWhenFinished())
                    result = 0;
            }
            if (closing_ || terminationRequested_) {
                result = 0;
            } else if (take_->state() == TakeState::Opening || take_->recordWhenFinished()) {
                later = Later::Record;
            }
        } else if (text == QLatin1String("Quorvax stop")) {
            result = 2;
            // A RECORD still waiting for the take before it to be completed is called off: the
            // stop came after it.
            take_->callOffDeferredRecord();
            if (take_->runs())
                Click(stopButton);
            if (TakeFinishing())
                later = Later::Stop;
        } else if (text == QLatin1String("Quorvax close")) {
            result = 3;
            close();
            // The sender may read the file once answered, as after a stop. The window is gone,
            // so nobody sees it wait for the take's last write (at exit it would anyway).
            take_->completeNow();
        }
    });
    if (!finished)
        qCInfo(platform::lcRemote, "The command \"%s\" failed", qPrintable(text));
    if (finished && later != Later::No && platform_.remote) {
        platform::RemoteTransport::Answer answer = platform_.remote->deferAnswer();
        if (later == Later::Record) {
            take_->answerRecordLater(std::move(answer));
        } else {
            take_->answerStopLater(std::move(answer));
        }
    }
    return finished ? result : 0;
}
