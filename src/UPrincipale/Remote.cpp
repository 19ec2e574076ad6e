// Commands from other programs.
#include "UPrincipale/UPrincipale.h"

// Both handlers ignore the record they are given and return zero.
std::int32_t TFormQuorvax::WMCopyData(const platform::CopyDataRecord*) { return 0; }
std::int32_t TFormQuorvax::ExecuteRemoteCommand(const platform::CopyDataRecord&) { return 0; }
