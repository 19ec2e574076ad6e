#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// A small file this process holds under an exclusive lock for as long as the object lives, so
// that other processes can tell a live one from one left by a process that died.
class HeldFile {
  public:
    virtual ~HeldFile() = default; // lets go of it; the file stays
    virtual QByteArray contents() = 0;
    // Removes the file while it is still held.
    virtual void remove() = 0;
};

// One convention: a call that only asks (exists, in use, where) never fails and answers; every
// call that reads, writes, creates, removes or renames throws IOError with the cause when it
// fails. A caller that can live with a failure catches it and logs it.
class Files {
  public:
    virtual ~Files() = default;
    // A regular file (links followed); a folder does not count. Never fails.
    virtual bool fileExists(const QString& path) = 0;
    virtual bool folderExists(const QString& path) = 0;
    // True when the file cannot be opened for exclusive reading and writing: no permission,
    // read-only, another process holds it open or locked, or it is not a regular file (a FIFO
    // or a device). A name that does not exist is not in use. Never blocks.
    virtual bool isInUse(const QString& path) = 0;
    // Creates or empties the file and writes the bytes; throws IOError with the cause.
    virtual void writeFile(const QString& path, const QByteArray& bytes) = 0;
    // Reads a whole file; throws IOError with the cause.
    virtual QByteArray readFile(const QString& path) = 0;
    // Reads at most `maxBytes` from the start of a file; throws IOError with the cause.
    virtual QByteArray readFileStart(const QString& path, qsizetype maxBytes) = 0;
    // Read-only: nobody may write; otherwise the owner may write. Throws IOError with the cause.
    virtual void setReadOnly(const QString& path, bool readOnly) = 0;
    // Throws IOError with the cause.
    virtual void remove(const QString& path) = 0;
    // Moves the file into the user's trash (the desktop's own, from which a file manager can
    // restore it). False when no trash can take it, for instance on a file system without
    // one; the file is then where it was. Never throws.
    virtual bool moveToTrash(const QString& path) = 0;
    // Throws IOError when `to` exists: an existing file is never replaced.
    virtual void renameNoReplace(const QString& from, const QString& to) = 0;
    // Makes the sizes in a WAV file's header count the whole frames the file holds, and cuts off
    // a trailing partial frame. True when the file was changed, false when it is not a
    // recordable WAV file or needed nothing; throws IOError when it cannot be read or written.
    virtual bool repairWavFile(const QString& path) = 0;
    // Writes a new file under `path` and holds it; it appears under its name only once it is
    // written and held. Throws IOError with the cause.
    virtual std::unique_ptr<HeldFile> createHeld(const QString& path, const QByteArray& bytes) = 0;
    // Holds the regular file `path` when no process holds it; nothing when one does, or when
    // it is missing or not a regular file. Never blocks.
    virtual std::unique_ptr<HeldFile> holdIfFree(const QString& path) = 0;
    // Throws IOError with the cause.
    virtual void setCurrentFolder(const QString& path) = 0;
    virtual QString currentFolder() = 0;
    // Bytes this user may still write on the file system that holds `path` (a file or a
    // folder); nothing when the system cannot tell. Never fails.
    virtual std::optional<std::uint64_t> freeBytes(const QString& path) = 0;
    // Full path of the running executable.
    virtual QString executablePath() = 0;
};

} // namespace platform
