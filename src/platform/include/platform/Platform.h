/*
 * Gathers the system services in two forms: SystemPlatform creates and owns them, and Platform is
 * a plain set of pointers to them that can be copied freely. view() leads from the first to the
 * second.
 */
#pragma once
// Everything the main window needs from the system, handed to it at construction.
#include "platform/Clipboard.h"
#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/PowerInhibitor.h"
#include "platform/Processes.h"
#include "platform/RemoteTransport.h"
#include "platform/Shell.h"
#include "platform/Sound.h"

#include <memory>

namespace platform {

// Owns nothing: the services must outlive every copy of this struct. A default-made one holds only
// null pointers.
struct Platform {
    Dialogs* dialogs = nullptr;
    Shell* shell = nullptr;
    Files* files = nullptr;
    Processes* processes = nullptr;
    Clipboard* clipboard = nullptr;
    SoundSystem* sound = nullptr;
    RemoteTransport* remote = nullptr;
    PowerInhibitor* inhibitor = nullptr;
};

// The real implementations, owned together.
struct SystemPlatform {
    explicit SystemPlatform(SoundStart soundStart = SoundStart::AtOnce);
    ~SystemPlatform();
    // Members are built in this order and destroyed in reverse, so the inhibitor goes first and
    // the dialogs last.
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<Files> files;
    std::unique_ptr<Processes> processes;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<SoundSystem> sound;
    std::unique_ptr<RemoteTransport> remote;
    std::unique_ptr<PowerInhibitor> inhibitor;
    Platform view() const {
        // Filled by position, so this list must follow the order of Platform's fields.
        return {dialogs.get(),   shell.get(), files.get(),  processes.get(),
                clipboard.get(), sound.get(), remote.get(), inhibitor.get()};
    }
};

} // namespace platform
