#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// An open file passed from one owner to the next, so that every step of an action works on the
// file that was checked, whatever happens to its name meanwhile. Closed with its last owner.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(int descriptor) : fd_(descriptor) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    explicit operator bool() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller, who closes it from now on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// Which file a name led to when it was opened: a file put in its place later is another one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Why a recording target was not opened for a take. Anything else is an IOError.
enum class TargetRefusal {
    None,
    // Read-only, access refused, open or locked by another program, or not a regular file.
    InUse,
    // The name itself is a symbolic link: a take never writes where a link points.
    SymbolicLink,
};

struct RecordingTarget {
    OpenFile file; // open for reading and writing when `refusal` is None
    TargetRefusal refusal = TargetRefusal::None;
    FileIdentity identity;
    bool created = false; // the name was free and the file is new
};

// What the repair of an interrupted take found.
enum class TakeRepair {
    Repaired,   // the sizes now count the sound the file holds
    Complete,   // nothing was missing
    Missing,    // no file under the name any more
    Replaced,   // another file has taken the name: left alone
    NotOurTake, // not a file as the recorder writes it: left alone
};

// A small file this process holds under an exclusive lock for as long as the object lives, so
// that other processes can tell a live one from one left by a process that died.
class HeldFile {
  public:
    virtual ~HeldFile() = default; // lets go of it; the file stays
    virtual QByteArray contents() = 0;
    // Its size in bytes, without reading it.
    virtual std::int64_t size() = 0;
    // Removes the file while it is still held.
    virtual void remove() = 0;
};

// What a name itself holds, no link followed.
enum class NameHolds {
    Nothing,
    RegularFile,
    Other, // a link (dangling or not), a folder, a device, a FIFO, a socket
};

// Where DELETE's file went, or why it stayed.
struct TrashMove {
    enum class Outcome {
        Moved,   // into the trash: `where` names it there
        NoTrash, // the file's file system has no trash and none can be made on it: untouched
        Failed,  // there is a trash, but the file could not go into it: untouched, `why` says
    };
    Outcome outcome = Outcome::Failed;
    QString where;
    QString why;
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
    virtual NameHolds nameHolds(const QString& path) = 0;
    // True when the file cannot be opened for exclusive reading and writing: no permission,
    // read-only, another process holds it open or locked, or it is not a regular file (a FIFO
    // or a device). A name that does not exist is not in use. Never blocks.
    virtual bool isInUse(const QString& path) = 0;
    // Creates or empties the file and writes the bytes; throws IOError with the cause. Never
    // through a symbolic link, and never into anything but a regular file.
    virtual void writeFile(const QString& path, const QByteArray& bytes) = 0;
    // Opens the file a take goes into, once: creates it when the name is free, never follows a
    // symbolic link in the name's last part, and changes nothing in a file that is there. The
    // refusals are answers; any other failure throws IOError with the system's text.
    virtual RecordingTarget openRecordingTarget(const QString& path) = 0;
    // Removes the file a take was to go into when the name still leads to it (no link followed)
    // and it is still empty: what a RECORD that could not start made. True when it was removed;
    // anything else stays as it is. Never throws.
    virtual bool removeIfUnwritten(const QString& path, const FileIdentity& identity) = 0;
    // Reads a whole file; throws IOError with the cause.
    virtual QByteArray readFile(const QString& path) = 0;
    // Reads at most `maxBytes` from the start of a file; throws IOError with the cause.
    virtual QByteArray readFileStart(const QString& path, qsizetype maxBytes) = 0;
    // Read-only: nobody may write; otherwise the owner may write. Only a regular file under the
    // name itself (no link followed). Throws IOError with the cause.
    virtual void setReadOnly(const QString& path, bool readOnly) = 0;
    // Throws IOError with the cause.
    virtual void remove(const QString& path) = 0;
    // Moves the file into the user's trash (the desktop's own, from which a file manager can
    // restore it): the home's for a file on the home's file system, otherwise the one at the top
    // of the file's own. Never a copy, never through a link in the trash's own folders. Unless
    // moved, the file is where it was. Never throws.
    virtual TrashMove moveToTrash(const QString& path) = 0;
    // Throws IOError when `to` exists: an existing file is never replaced.
    virtual void renameNoReplace(const QString& from, const QString& to) = 0;
    // Makes the sizes in a WAV file's header count the whole frames the file holds, and cuts off
    // a trailing partial frame. True when the file was changed, false when it is not a
    // recordable WAV file or needed nothing; throws IOError when it cannot be read or written.
    virtual bool repairWavFile(const QString& path) = 0;
    // The same for an interrupted take, only when `path` still leads to the file `identity`
    // names, its header is exactly the one the recorder writes for `header44`'s format (sizes
    // aside, which must agree with each other) and nothing follows the sound; any other file is
    // left as it is. Never follows a symbolic link. Throws IOError when it cannot be read or
    // written.
    virtual TakeRepair repairTake(const QString& path, const FileIdentity& identity,
                                  const QByteArray& header44) = 0;
    // Writes a new file under `path` and holds it; it appears under its name only once it is
    // written and held. Throws IOError with the cause, also when something other than a regular
    // file has the name.
    virtual std::unique_ptr<HeldFile> createHeld(const QString& path, const QByteArray& bytes) = 0;
    // Holds the regular file `path` when no process holds it; nothing when one does, or when
    // it is missing or not a regular file. Never blocks.
    virtual std::unique_ptr<HeldFile> holdIfFree(const QString& path) = 0;
    // Throws IOError with the cause.
    virtual void setCurrentFolder(const QString& path) = 0;
    virtual QString currentFolder() = 0;
    // The names of the files in `folder` that match the wildcard `pattern` ("*.rec"), hidden
    // ones too, in the folder's sorted order; folders are not listed. Empty when the folder
    // cannot be read. Never fails.
    virtual QStringList listFiles(const QString& folder, const QString& pattern) = 0;
    // Bytes this user may still write on the file system that holds `path` (a file or a
    // folder); nothing when the system cannot tell. Never fails.
    virtual std::optional<std::uint64_t> freeBytes(const QString& path) = 0;
    // Full path of the running executable.
    virtual QString executablePath() = 0;
};

} // namespace platform
