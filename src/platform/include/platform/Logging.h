#pragma once
// Diagnostics. Only warnings show by default; the errors the program deals with quietly are
// logged as info and show with QT_LOGGING_RULES="pqx.*.info=true".
#include <QLoggingCategory>

namespace platform {

Q_DECLARE_LOGGING_CATEGORY(lcSound)     // pqx.sound: the connection to the sound server
Q_DECLARE_LOGGING_CATEGORY(lcRecording) // pqx.recording: takes, their file and their journal
Q_DECLARE_LOGGING_CATEGORY(lcReplay)    // pqx.replay: playing a file back
Q_DECLARE_LOGGING_CATEGORY(lcRemote)    // pqx.remote: commands from other programs
Q_DECLARE_LOGGING_CATEGORY(lcFiles)     // pqx.files: settings and file chores whose failure is
                                        // tolerated

} // namespace platform
