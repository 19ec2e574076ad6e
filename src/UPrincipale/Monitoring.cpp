// The input level meter and the recording sources.
#include "UPrincipale/UPrincipale.h"

void TFormQuorvax::StartButtonClick(QObject*) {}
void TFormQuorvax::StopButtonClick(QObject*) {}
bool TFormQuorvax::AudioIn1BufferFilled(const char*, int&) { return true; }
void TFormQuorvax::Timer1Timer(QObject*) { UpdateStatus(); }
void TFormQuorvax::UpdateStatus() {}
void TFormQuorvax::ListeMixers() {}
void TFormQuorvax::ListeDestinations(std::int32_t) {}
void TFormQuorvax::RetrouveControl(std::int32_t) {}
void TFormQuorvax::ComboBoxSourceChange(QObject*) {}
void TFormQuorvax::ButtonDeviceClick(QObject*) {}
void TFormQuorvax::BtnCtrlEnregistrementClick(QObject*) {}
