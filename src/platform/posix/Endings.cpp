#include "platform/Endings.h"

#include "platform/Errors.h"
#include "platform/Logging.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// The signal handler only writes the signal's number here; the event loop reads it.
int wakeWrite = -1;

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &n, 1);
    errno = saved;
}

struct Hooks {
    std::mutex mutex;
    std::list<std::pair<unsigned, std::function<void()>>> work;
    unsigned next = 0;
};

Hooks& hooks() {
    // Never destroyed: it must outlive every static destructor that could still withdraw a hook.
    static Hooks* h = new Hooks;
    return *h;
}

void runHooks() {
    Hooks& h = hooks();
    // Another thread may hold the lock for an instant; one stuck in it must not hang the exit.
    std::unique_lock lock(h.mutex, std::defer_lock);
    for (int i = 0; i < 100 && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!lock.owns_lock())
        return;
    auto work = std::exchange(h.work, {});
    lock.unlock();
    for (auto& [id, w] : work)
        w();
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(QStringLiteral("Termination signals are not watched: ") + ErrnoText(errno));
    wakeWrite = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
        unsigned char n = 0;
        while (::read(fd, &n, 1) == 1)
            emit received(n);
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

ExitHook::ExitHook(std::function<void()> work) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&runHooks); });
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    id_ = ++h.next;
    h.work.emplace_back(id_, std::move(work));
}

ExitHook::~ExitHook() {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.work.remove_if([this](const auto& w) { return w.first == id_; });
}

} // namespace platform
