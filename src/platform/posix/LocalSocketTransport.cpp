// Copy-data records from other programs of this user, over a Unix stream socket served from
// the GUI thread's event loop: bytes are gathered as they arrive, so a slow or stuck sender
// never holds up the window, and each command runs where the window's own events run.
#include "platform/Endings.h"
#include "platform/Errors.h"
#include "platform/Logging.h"
#include "platform/SystemParts.h"
#include "platform/posix/RemoteProtocol.h"

#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

const QString NotASocket =
    QStringLiteral("another kind of file has that name; it is left as it is");

// Enough for any number of hotkeys pressed at once. At the cap the oldest connection that has
// no command running makes room for the new one, so idle connections cannot lock commands out;
// only when every one has a command running is the new one turned away at the door.
constexpr std::size_t MaxConnections = 64;

class Connection : public QObject {
  public:
    Connection(int socket, std::chrono::milliseconds frameDeadline, QObject* parent)
        : QObject(parent), fd(socket), reader(socket, QSocketNotifier::Read, this), deadline(this) {
        deadline.setSingleShot(true);
        deadline.setInterval(frameDeadline);
    }
    ~Connection() override {
        if (fd >= 0)
            ::close(fd);
    }

    int fd;
    QByteArray buffer;
    QSocketNotifier reader;
    QTimer deadline;
    bool peerDone = false; // the sender will write nothing more
    bool busy = false;     // one of its commands is being carried out
    bool closeAfterAnswer = false;
    bool deferred = false; // the running command is answered later
};

class LocalSocketTransport final : public RemoteTransport {
  public:
    LocalSocketTransport(QString path, bool privateFolder, std::chrono::milliseconds frameDeadline)
        : path_(std::move(path)), privateFolder_(privateFolder), frameDeadline_(frameDeadline) {}
    // The connections and notifiers left are children of context_ and go with it.
    ~LocalSocketTransport() override { close(); }

    void listen(Handler handler) override {
        close();
        const QString path = path_.isEmpty() ? DefaultRemoteSocketPath() : path_;
        // A folder shared with other users holds the socket only once it is ours alone.
        const bool shared =
            path_.isEmpty() ? qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") : privateFolder_;
        if (shared) {
            const QString problem = EnsurePrivateFolder(QFileInfo(path).path());
            if (!problem.isEmpty())
                refuse(path, problem);
        }

        // Bind under a name of our own that stays while we run, then move a second link to it
        // over the public name in one step: the newest recorder takes the name, and a socket
        // left by one that died is simply replaced.
        const QByteArray name = path.toLocal8Bit();
        static std::atomic<unsigned> serial{0};
        const QByteArray own = OwnRecorderSocketName(path, ++serial).toLocal8Bit();
        const QByteArray fresh = name + ".new" + QByteArray::number(::getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(own.size()) >= sizeof address.sun_path ||
            std::size_t(fresh.size()) >= sizeof address.sun_path)
            refuse(path, QStringLiteral("the path is too long"));
        std::memcpy(address.sun_path, own.constData(), std::size_t(own.size()));

        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            refuse(path, ErrnoText(errno));
        // Left by an earlier process that had our number; only sockets are ever removed.
        for (const QByteArray& old : {own, fresh}) {
            if (socketOrNothing(old))
                ::unlink(old.constData());
        }
        struct stat st {};
        QString problem;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(own.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
            ::stat(own.constData(), &st) != 0 || ::link(own.constData(), fresh.constData()) != 0) {
            problem = ErrnoText(errno);
        } else {
            problem = takeName(fresh, name);
        }
        if (!problem.isEmpty()) {
            ::unlink(fresh.constData());
            ::unlink(own.constData());
            ::close(fd);
            refuse(path, problem);
        }
        removeStaleNames(path);

        ownPath_ = own;
        listenFd_ = fd;
        boundPath_ = name;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        handler_ = std::move(handler);
        // A process ended by exit() from inside a library leaves no name behind either.
        exitHook_ = std::make_unique<ExitHook>([this] { removeNames(); });
        acceptor_ = new QSocketNotifier(fd, QSocketNotifier::Read, &context_);
        QObject::connect(acceptor_, &QSocketNotifier::activated, &context_,
                         [this] { acceptPending(); });
    }

    void close() override {
        if (acceptor_) {
            acceptor_->setEnabled(false);
            acceptor_->deleteLater();
            acceptor_ = nullptr;
        }
        exitHook_.reset();
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
            removeNames();
        }
        const std::vector<Connection*> open = connections_;
        for (Connection* c : open)
            finish(c);
    }

  private:
    void removeNames() {
        if (isOurs(ownPath_))
            ::unlink(ownPath_.constData());
        // The public name goes to the most recently started recorder that still runs, and
        // is touched only while it is still ours or left by one that died: a newer recorder
        // may have taken it. A name is public only once its socket listens.
        if (isOurs(boundPath_) || !listening(QString::fromLocal8Bit(boundPath_)))
            handOver();
    }

    [[noreturn]] static void refuse(const QString& path, const QString& problem) {
        const QString text = QStringLiteral("cannot listen on %1: %2").arg(path, problem);
        qCWarning(lcRemote, "Remote commands are not available: %s", qPrintable(text));
        throw Error(text);
    }

    // Puts `fresh` under `name` in one step. Only a socket there is ever replaced: any other
    // file is somebody's and stays as it is. Empty when done, else why not.
    static QString takeName(const QByteArray& fresh, const QByteArray& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, name.constData(),
                            RENAME_NOREPLACE) == 0)
                return {};
            if (errno == EINVAL || errno == ENOSYS) { // no such rename on this file system
                if (!socketOrNothing(name))
                    return NotASocket;
                return ::rename(fresh.constData(), name.constData()) == 0 ? QString()
                                                                          : ErrnoText(errno);
            }
            if (errno != EEXIST)
                return ErrnoText(errno);
            // Swapped in one step, and swapped back when what was there is not a socket.
            if (::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, name.constData(),
                            RENAME_EXCHANGE) != 0) {
                if (errno == ENOENT)
                    continue; // gone meanwhile
                return ErrnoText(errno);
            }
            struct stat old {};
            if (::lstat(fresh.constData(), &old) == 0 && !S_ISSOCK(old.st_mode)) {
                ::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, name.constData(),
                            RENAME_EXCHANGE);
                return NotASocket;
            }
            ::unlink(fresh.constData()); // the socket of a recorder that ended
            return {};
        }
        return ErrnoText(EEXIST);
    }

    static bool socketOrNothing(const QByteArray& name) {
        struct stat st {};
        return ::lstat(name.constData(), &st) != 0 ? errno == ENOENT : S_ISSOCK(st.st_mode);
    }

    bool isOurs(const QByteArray& path) const {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    }

    // Whether a recorder listens under `path`; without taking anything from it but an empty
    // connection it closes at once.
    static bool listening(const QString& path) {
        const QByteArray name = path.toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address) == 0 ||
                        errno == EAGAIN; // alive, only busy
        ::close(fd);
        return ok;
    }

    void handOver() {
        const QString path = QString::fromLocal8Bit(boundPath_);
        const QByteArray fresh = boundPath_ + ".new" + QByteArray::number(::getpid());
        for (const QString& other : RecorderSocketNames(path)) {
            if (!listening(other))
                continue;
            ::unlink(fresh.constData());
            if (socketOrNothing(boundPath_) &&
                ::link(other.toLocal8Bit().constData(), fresh.constData()) == 0 &&
                ::rename(fresh.constData(), boundPath_.constData()) == 0)
                return;
            ::unlink(fresh.constData());
        }
        if (socketOrNothing(boundPath_) && (isOurs(boundPath_) || !listening(path)))
            ::unlink(boundPath_.constData());
    }

    // Names left by recorders that were killed: nobody listens and their process is gone.
    static void removeStaleNames(const QString& path) {
        for (const QString& other : RecorderSocketNames(path)) {
            const auto pid = pid_t(RecorderSocketProcess(path, other));
            const QByteArray name = other.toLocal8Bit();
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH && socketOrNothing(name) &&
                !listening(other))
                ::unlink(name.constData());
        }
    }

    void acceptPending() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // EAGAIN, or nothing we can do about it now
            }
            // Only our own user may speak to us; anyone else is closed on unread.
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
                peer.uid != ::geteuid() || !makeRoom()) {
                ::close(fd);
                continue;
            }
            auto* c = new Connection(fd, frameDeadline_, &context_);
            connections_.push_back(c);
            // A connection that never sends a byte counts as much as one that stops half-way.
            c->deadline.start();
            QObject::connect(&c->reader, &QSocketNotifier::activated, &context_,
                             [this, c] { readFrom(c); });
            QObject::connect(&c->deadline, &QTimer::timeout, &context_, [this, c] { finish(c); });
        }
    }

    // Room for one more connection; false when every one has a command running.
    bool makeRoom() {
        if (connections_.size() < MaxConnections)
            return true;
        // In the order accepted: the first idle one is the oldest.
        const auto idle = std::find_if(connections_.begin(), connections_.end(),
                                       [](const Connection* c) { return !c->busy; });
        if (idle == connections_.end())
            return false;
        finish(*idle);
        return true;
    }

    void readFrom(Connection* c) {
        // At most one frame is gathered ahead of the one being carried out, which bounds what a
        // connection can make us hold.
        const core::Frame pending =
            core::ReadFrame(c->buffer.constData(), std::size_t(c->buffer.size()));
        if (c->busy || pending.status != core::FrameStatus::Incomplete) {
            c->reader.setEnabled(false);
            return;
        }
        char chunk[16384];
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            // The sender is done writing; frames already complete are still answered.
            c->peerDone = true;
            c->reader.setEnabled(false);
        } else {
            c->buffer.append(chunk, n);
        }
        serve(c);
    }

    // Carries out the complete frames that the connection has gathered, one after another.
    void serve(Connection* c) {
        for (;;) {
            const core::Frame frame =
                core::ReadFrame(c->buffer.constData(), std::size_t(c->buffer.size()));
            if (frame.status == core::FrameStatus::Refused) {
                finish(c);
                return;
            }
            if (frame.status == core::FrameStatus::Incomplete) {
                if (c->peerDone) {
                    finish(c);
                    return;
                }
                // The next frame is due within the limit from the accept or the last answer.
                if (!c->deadline.isActive())
                    c->deadline.start();
                c->reader.setEnabled(true);
                return;
            }
            c->buffer.remove(0, qsizetype(frame.size));
            c->deadline.stop();
            c->reader.setEnabled(false);
            c->busy = true;
            c->deferred = false;
            // A copy: the handler may close this transport, and with it the stored handler.
            const Handler handler = handler_;
            std::int32_t result = 0;
            Connection* const outer = running_;
            running_ = c;
            try {
                if (handler)
                    result = handler(&frame.record);
            } catch (...) {
                qCWarning(lcRemote, "A command's handler let an error escape");
                result = 0;
            }
            running_ = outer;
            if (c->deferred)
                return; // answered later, by the function deferAnswer() gave
            if (!answer(c, result))
                return;
        }
    }

    Answer deferAnswer() override {
        Connection* c = running_;
        if (!c)
            return {};
        c->deferred = true;
        return [this, connection = QPointer<Connection>(c)](std::int32_t result) {
            // A connection closed meanwhile (the sender gave up, the transport closed) is gone.
            if (!connection || !connection->deferred ||
                std::find(connections_.begin(), connections_.end(), connection.data()) ==
                    connections_.end())
                return;
            connection->deferred = false;
            if (answer(connection, result))
                serve(connection);
        };
    }

    // Sends a command's answer; false when the connection was closed instead. Answered even when
    // the command closed us (the close command is answered before the program ends). A sender
    // whose answers pile up unread is given up.
    bool answer(Connection* c, std::int32_t result) {
        c->busy = false;
        const QByteArray encoded = core::EncodeAnswer(result);
        const ssize_t sent = ::send(c->fd, encoded.constData(), std::size_t(encoded.size()),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent != encoded.size() || c->closeAfterAnswer) {
            finish(c);
            return false;
        }
        return true;
    }

    // Closes a connection now, or right after its answer when one of its commands is running.
    void finish(Connection* c) {
        if (c->busy) {
            c->closeAfterAnswer = true;
            return;
        }
        const auto it = std::find(connections_.begin(), connections_.end(), c);
        if (it == connections_.end())
            return;
        connections_.erase(it);
        c->reader.setEnabled(false);
        c->deadline.stop();
        ::close(c->fd);
        c->fd = -1;
        // Its notifier or timer may be the very sender of the call we are in.
        c->deleteLater();
    }

    QString path_;
    bool privateFolder_ = false;
    std::chrono::milliseconds frameDeadline_;
    Handler handler_;
    Connection* running_ = nullptr; // whose command the handler is carrying out
    int listenFd_ = -1;
    std::unique_ptr<ExitHook> exitHook_;
    QByteArray boundPath_;
    QByteArray ownPath_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    QObject context_; // parent and receiver of every notifier; gone with the transport
    QSocketNotifier* acceptor_ = nullptr;
    std::vector<Connection*> connections_;
};

} // namespace

std::unique_ptr<RemoteTransport> makeRemoteTransport(const QString& socketPath, bool privateFolder,
                                                     std::chrono::milliseconds frameDeadline) {
    return std::make_unique<LocalSocketTransport>(socketPath, privateFolder, frameDeadline);
}

} // namespace platform
