#pragma once
// Factories of the real implementations; only SystemPlatform and the tests call them.
#include "platform/Platform.h"

#include <chrono>

namespace platform {

std::unique_ptr<Dialogs> makeDialogs();
std::unique_ptr<Shell> makeShell();
std::unique_ptr<Files> makeFiles();
std::unique_ptr<Processes> makeProcesses();
std::unique_ptr<Clipboard> makeClipboard();
std::unique_ptr<SoundSystem> makeSoundSystem(SoundStart start = SoundStart::AtOnce);
// Listens on `socketPath`, or on the usual path of this user when it is empty.
// Without a path, the user's own: in the runtime folder, or in a private folder of /tmp.
// `privateFolder`: the socket's folder is shared with other users and must be made this
// user's alone first, or listening is refused.
// `frameDeadline`: a connection that has not completed a frame this long after it was accepted
// or last answered is given up, silent or half-way through one.
std::unique_ptr<RemoteTransport>
makeRemoteTransport(const QString& socketPath = QString(), bool privateFolder = false,
                    std::chrono::milliseconds frameDeadline = std::chrono::seconds(10));
std::unique_ptr<PowerInhibitor> makePowerInhibitor();

} // namespace platform
