#include "platform/PowerInhibitor.h"
#include "platform/SystemParts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace platform {
namespace {

// The login manager's inhibitor lock: held as long as we keep the descriptor it hands out.
// The call is asynchronous, so a slow or hung login manager never holds up the window.
class LoginInhibitor final : public QObject, public PowerInhibitor {
  public:
    void acquire(const QString& reason) override {
        wanted_ = true;
        if (held() || pending_)
            return;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep:idle") << QStringLiteral("Phonoquillatix") << reason
             << QStringLiteral("block");
        pending_ = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
        connect(pending_, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* watcher) {
                    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                    watcher->deleteLater();
                    pending_ = nullptr;
                    // A recording that stopped meanwhile drops the lock at once.
                    if (wanted_ && reply.isValid() && reply.value().isValid())
                        lock_ = reply.value();
                });
    }
    void release() override {
        wanted_ = false;
        lock_ = QDBusUnixFileDescriptor();
    }
    bool held() const override { return lock_.isValid(); }

  private:
    QDBusUnixFileDescriptor lock_;
    QDBusPendingCallWatcher* pending_ = nullptr;
    bool wanted_ = false;
};

} // namespace

std::unique_ptr<PowerInhibitor> makePowerInhibitor() {
    return std::make_unique<LoginInhibitor>();
}

} // namespace platform
