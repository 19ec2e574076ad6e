/*
 * Builds the real services through their factories and owns them; if one factory throws, those
 * already made are destroyed again.
 */
#include "platform/SystemParts.h"

namespace platform {

SystemPlatform::SystemPlatform(SoundStart soundStart)
    : dialogs(makeDialogs()), shell(makeShell()), files(makeFiles()), processes(makeProcesses()),
      clipboard(makeClipboard()), sound(makeSoundSystem(soundStart)), remote(makeRemoteTransport()),
      inhibitor(makePowerInhibitor()) {}

SystemPlatform::~SystemPlatform() = default;

} // namespace platform
