#include "platform/SystemParts.h"

namespace platform {

SystemPlatform::SystemPlatform()
    : dialogs(makeDialogs()), shell(makeShell()), files(makeFiles()), processes(makeProcesses()),
      clipboard(makeClipboard()), sound(makeSoundSystem()), remote(makeRemoteTransport()),
      inhibitor(makePowerInhibitor()) {}

SystemPlatform::~SystemPlatform() = default;

} // namespace platform
