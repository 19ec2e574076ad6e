#pragma once
// A private system bus with a stand-in for the login manager's Inhibit call, for the tests of
// the sleep inhibitor. Create it before anything in the process uses the system bus: it
// points DBUS_SYSTEM_BUS_ADDRESS at itself.
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

class LoginManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    struct Call {
        QString what, who, why, mode;
        int readEnd = -1; // our end of the pipe whose other end was handed out
    };
    std::vector<Call> calls;
    ~LoginManagerStandIn() override;
    // Whether the caller still holds the lock it got from call i.
    bool held(size_t i) const;

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);
};

class PrivateSystemBus {
  public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    bool running() const { return running_; }
    LoginManagerStandIn loginManager;

  private:
    QTemporaryDir dir_;
    QProcess daemon_;
    bool running_ = false;
};
