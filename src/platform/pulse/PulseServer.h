#pragma once
// The process's one long-lived connection to the sound server, and what it knows of it.
#include "platform/pulse/PulseContext.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

// A sink or source as the server last described it.
struct PulseDeviceInfo {
    std::uint32_t index = 0;
    QByteArray name;
    QString description;
    bool monitor = false;
    std::vector<int> volume; // per channel, 0 to 65535
    bool mute = false;
};

// What the long-lived connection knows of the server.
struct PulseServerState {
    bool connected = false;
    QString serverName, serverVersion;
    QByteArray defaultSource, defaultSink;
    std::vector<PulseDeviceInfo> sinks, sources; // in the server's index order
};

// An input a user records from.
struct InputSource {
    QByteArray source;
    QString name;
};
// The inputs of `s`, in the server's order: every source but a sink's monitor, and the default
// source whatever it is.
std::vector<InputSource> inputsOf(const PulseServerState& s);

// The process's one connection to the sound server, on the one libpulse thread (`pqx-pulse`).
// It keeps the server's sinks, sources and defaults current by subscribing to the server's
// events, and connects again by itself when the server goes and comes back. The devices set up
// their streams on its context, under its lock, and never wait for an answer: each step goes on
// from a callback. Reading its state never waits on the server: the libpulse thread fills it,
// readers copy it under a mutex that is never held across a server call.
// It starts on a thread of its own (`pqx-pulse-start`): libpulse is loaded, the context made and
// the connection begun there, while the program's window is made and drawn. The lock and
// `running` wait for that start, a few milliseconds of local work; `post`, `join`, reading the
// state and `setOnChange` never do: jobs posted meanwhile wait in line for it.
class PulseServer {
  public:
    // A device on the connection, told on the libpulse thread, with the lock held.
    class Client {
      public:
        virtual void serverReady() {}
        virtual void serverLost() {}

      protected:
        ~Client() = default;
    };
    // How far the connection is, with the lock held.
    enum class Reach {
        Ready,      // devices may use the context
        Connecting, // an attempt is under way: readiness or loss is told to the clients
        Absent,     // no server answered the last attempt; the next one comes by itself
    };

    // The connection the process's devices share, made when the first of them needs it and
    // kept while any holds it.
    static std::shared_ptr<PulseServer> shared();

    enum class Start {
        AtOnce,     // the start begins as the connection is made
        WhenNeeded, // at `connect()`, or at the first use other than `join`
    };
    // Starts connecting, without waiting. The address is read now: a server that comes back
    // later is looked for at the same place.
    explicit PulseServer(Start start = Start::AtOnce);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the first attempt to reach the server has ended, either way. Never waits.
    bool settled() const;
    PulseServerState state() const;

    // The mainloop lock, for `std::lock_guard lock(server)`.
    void lock();
    void unlock();
    // Whether there is a libpulse thread at all; without one every device fails to open.
    bool running();

    // With the lock held.
    Reach reach() const;
    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const;
    void addClient(Client* client);
    void removeClient(Client* client);
    // From any thread, without beginning the start: before it, `client` waits in line with the
    // jobs of `owner` (which cancels it with them) and is added before any callback runs; after
    // it, it is added at once, under the lock.
    void join(const void* owner, Client* client);
    // Begins the start if it has not begun. Never waits.
    void connect();
    // With the lock held, after a wait: wakes whoever waits on the lock's condition.
    void signal();
    // With the lock held, not on the libpulse thread: sleeps until a callback signals.
    void wait();
    // From any thread, without taking the lock (so that the GUI thread never waits for the
    // libpulse thread) and without waiting for the start: `job` runs on the libpulse thread
    // with the lock held, after every job posted before it. Without a libpulse thread it runs
    // at once (one posted before the start failed runs on the application's thread).
    void post(const void* owner, std::function<void()> job);
    // With the lock held: the jobs of `owner` still queued never run.
    void cancel(const void* owner);
    // Every action of every device on the connection takes its number from here, so that a late
    // answer can never pass for a newer action's, whichever device it concerns.
    std::uint64_t newGeneration() { return ++generations_; }

    // Called on the libpulse thread, with its lock held, after the state readers see has
    // changed. Not from that thread; once it returns, the callback it replaced never runs again.
    void setOnChange(std::function<void()> onChange);

    // The inputs a user records from, in the server's order: every source but a sink's
    // monitor, and the default source whatever it is.
    std::vector<InputSource> inputs() const;
    // Input i of that list as it is now.
    std::optional<InputSource> input(int i) const;

  private:
    void start();            // the start thread
    void awaitStart() const; // until start() is over
    void connectNow();       // mainloop thread
    void requestAll();       // mainloop thread, context ready
    void requestServerInfo();
    void requestSinks();
    void requestSources();
    void scheduleReconnect();
    void lost();
    void settle();
    void listAnswered(std::vector<PulseDeviceInfo>& pending,
                      std::vector<PulseDeviceInfo> PulseServerState::*list, bool complete);
    void initialAnswer();
    void changed();
    void beginStart();
    void wake();        // the libpulse thread, to run the jobs
    void runJobsHere(); // without a libpulse thread: the waiting jobs, on the calling thread
    std::once_flag startBegun_;
    std::thread starter_;
    mutable std::condition_variable startDone_; // with jobsMutex_
    std::atomic<bool> started_{false};          // changed under jobsMutex_
    std::mutex onChangeMutex_;                  // held while the callback runs
    std::function<void()> onChange_;            // onChangeMutex_
    std::vector<Client*> clients_;              // mainloop lock
    int wakeFd_ = -1; // an eventfd that wakes the libpulse thread for jobs
    pa_io_event* wakeEvent_ = nullptr;
    mutable std::mutex jobsMutex_; // guards jobs_ and started_, never held while a job runs
    std::deque<std::pair<const void*, std::function<void()>>> jobs_;
    static void runJobs(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self);
    std::atomic<std::uint64_t> generations_{0};
    static void stateCallback(pa_context* c, void* self);
    static void subscribeCallback(pa_context* c, pa_subscription_event_type_t t, std::uint32_t,
                                  void* self);

    QByteArray address_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;                              // mainloop lock
    pa_time_event* reconnectTimer_ = nullptr;                    // mainloop lock
    bool reconnectPending_ = false;                              // mainloop lock
    int initialAnswersDue_ = 0;                                  // mainloop lock
    std::vector<PulseDeviceInfo> pendingSinks_, pendingSources_; // mainloop thread

    mutable std::mutex mutex_; // guards what follows; never held across a server call
    bool settled_ = false;
    PulseServerState state_;
};

// A timer on the libpulse thread, made once and started again for each use. Made, started,
// stopped and destroyed with the connection's lock held; `fire` runs on the libpulse thread.
class PulseTimer {
  public:
    PulseTimer(PulseServer& server, std::function<void()> fire);
    ~PulseTimer();
    PulseTimer(const PulseTimer&) = delete;
    PulseTimer& operator=(const PulseTimer&) = delete;
    void startIn(pa_usec_t usec);
    void stop();
    // Before the owner lets go of the lock for the last time: the timer goes, and never fires.
    void free();
    bool active() const { return active_; }

  private:
    PulseServer& server_;
    std::function<void()> fire_;
    pa_time_event* event_ = nullptr;
    bool active_ = false;
};

} // namespace platform
