// Copy-data records from other programs of this user, over a Unix stream socket served from
// the GUI thread's event loop: bytes are gathered as they arrive, so a slow or stuck sender
// never holds up the window, and each command runs where the window's own events run.
#include "platform/RemoteProtocol.h"
#include "platform/SystemParts.h"

#include <QFileInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// A sender half-way through a frame for this long is given up.
constexpr int HalfFrameTimeoutMs = 10000;
// Enough for any number of hotkeys pressed at once; more are turned away at the door.
constexpr std::size_t MaxConnections = 64;

class Connection : public QObject {
  public:
    Connection(int socket, QObject* parent)
        : QObject(parent), fd(socket), reader(socket, QSocketNotifier::Read, this), deadline(this) {
        deadline.setSingleShot(true);
        deadline.setInterval(HalfFrameTimeoutMs);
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
};

class LocalSocketTransport final : public RemoteTransport {
  public:
    explicit LocalSocketTransport(QString path) : path_(std::move(path)) {}
    // The connections and notifiers left are children of context_ and go with it.
    ~LocalSocketTransport() override { close(); }

    bool listen(Handler handler) override {
        close();
        const QString path = path_.isEmpty() ? DefaultRemoteSocketPath() : path_;
        if (path_.isEmpty() && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            const QString problem = EnsurePrivateFolder(QFileInfo(path).path());
            if (!problem.isEmpty())
                return refuse(path, problem);
        }

        // Bind under a name of our own, then move it over the public name in one step: the
        // newest recorder takes the name, and a socket left by one that died is simply replaced.
        const QByteArray name = path.toLocal8Bit();
        const QByteArray fresh = name + ".new" + QByteArray::number(::getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(fresh.size()) >= sizeof address.sun_path)
            return refuse(path, QStringLiteral("the path is too long"));
        std::memcpy(address.sun_path, fresh.constData(), std::size_t(fresh.size()));

        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return refuse(path, errnoText());
        ::unlink(fresh.constData());
        struct stat st {};
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(fresh.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
            ::stat(fresh.constData(), &st) != 0 ||
            ::rename(fresh.constData(), name.constData()) != 0) {
            const QString problem = errnoText();
            ::unlink(fresh.constData());
            ::close(fd);
            return refuse(path, problem);
        }

        listenFd_ = fd;
        boundPath_ = name;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        handler_ = std::move(handler);
        acceptor_ = new QSocketNotifier(fd, QSocketNotifier::Read, &context_);
        QObject::connect(acceptor_, &QSocketNotifier::activated, &context_,
                         [this] { acceptPending(); });
        return true;
    }

    void close() override {
        if (acceptor_) {
            acceptor_->setEnabled(false);
            acceptor_->deleteLater();
            acceptor_ = nullptr;
        }
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
            // Remove the name only while it is still ours: a newer recorder may have taken it.
            struct stat st {};
            if (::stat(boundPath_.constData(), &st) == 0 && st.st_dev == device_ &&
                st.st_ino == inode_)
                ::unlink(boundPath_.constData());
        }
        const std::vector<Connection*> open = connections_;
        for (Connection* c : open)
            finish(c);
    }

  private:
    static QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

    static bool refuse(const QString& path, const QString& problem) {
        qWarning("Remote commands are not available: cannot listen on %s: %s", qPrintable(path),
                 qPrintable(problem));
        return false;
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
                peer.uid != ::geteuid() || connections_.size() >= MaxConnections) {
                ::close(fd);
                continue;
            }
            auto* c = new Connection(fd, &context_);
            connections_.push_back(c);
            QObject::connect(&c->reader, &QSocketNotifier::activated, &context_,
                             [this, c] { readFrom(c); });
            QObject::connect(&c->deadline, &QTimer::timeout, &context_, [this, c] { finish(c); });
        }
    }

    void readFrom(Connection* c) {
        // At most one frame is gathered ahead of the one being carried out, which bounds what a
        // connection can make us hold.
        const Frame pending = ReadFrame(c->buffer.constData(), std::size_t(c->buffer.size()));
        if (c->busy || pending.status != FrameStatus::Incomplete) {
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
            const Frame frame = ReadFrame(c->buffer.constData(), std::size_t(c->buffer.size()));
            if (frame.status == FrameStatus::Refused) {
                finish(c);
                return;
            }
            if (frame.status == FrameStatus::Incomplete) {
                if (c->peerDone) {
                    finish(c);
                    return;
                }
                if (c->buffer.isEmpty())
                    c->deadline.stop();
                else if (!c->deadline.isActive())
                    c->deadline.start();
                c->reader.setEnabled(true);
                return;
            }
            c->buffer.remove(0, qsizetype(frame.size));
            c->deadline.stop();
            c->reader.setEnabled(false);
            c->busy = true;
            // A copy: the handler may close this transport, and with it the stored handler.
            const Handler handler = handler_;
            std::int32_t result = 0;
            try {
                if (handler)
                    result = handler(&frame.record);
            } catch (...) {
                result = 0;
            }
            c->busy = false;
            // Answered even when the command closed us (the close command is answered before
            // the program ends). A sender whose answers pile up unread is given up.
            const QByteArray answer = EncodeAnswer(result);
            const ssize_t sent = ::send(c->fd, answer.constData(), std::size_t(answer.size()),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent != answer.size() || c->closeAfterAnswer) {
                finish(c);
                return;
            }
        }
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
    Handler handler_;
    int listenFd_ = -1;
    QByteArray boundPath_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    QObject context_; // parent and receiver of every notifier; gone with the transport
    QSocketNotifier* acceptor_ = nullptr;
    std::vector<Connection*> connections_;
};

} // namespace

std::unique_ptr<RemoteTransport> makeRemoteTransport(const QString& socketPath) {
    return std::make_unique<LocalSocketTransport>(socketPath);
}

} // namespace platform
