// Replay and deletion of the last file, and its hand-off to the MP3 encoder.
#include "UPrincipale/UPrincipale.h"

// --- Replay and delete ---------------------------------------------------------------------

void TFormQuorvax::BitBtnReplayClick(QObject*) {}
void TFormQuorvax::BitBtnStopReplayClick(QObject*) {}
void TFormQuorvax::NotifyProc(QObject*) {}
void TFormQuorvax::BitBtnDeleteClick(QObject*) {}

// --- MP3 encoder hand-off ------------------------------------------------------------------

void TFormQuorvax::ButtonMP3Click(QObject*) {}
bool TFormQuorvax::KillProcess(const QString&) { return false; }
