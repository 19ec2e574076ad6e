/*
 * Defines the logging categories of the platform code, each showing warnings and worse unless
 * logging rules change it.
 */
#include "platform/Logging.h"

namespace platform {

Q_LOGGING_CATEGORY(lcSound, "pqx.sound", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecording, "pqx.recording", QtWarningMsg)
Q_LOGGING_CATEGORY(lcReplay, "pqx.replay", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRemote, "pqx.remote", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFiles, "pqx.files", QtWarningMsg)

} // namespace platform
