/*
 * Keeps one connection to a PulseAudio server alive on a libpulse mainloop thread and mirrors its
 * sinks, sources and defaults in a snapshot that other threads can copy. A start thread loads the
 * libraries, builds the mainloop and runs the jobs queued meanwhile; later jobs reach the mainloop
 * through an eventfd. State callbacks lead either to a full read of the server's lists or to a
 * timed reconnect, and clients hear of both. The mainloop lock guards the connection and the
 * client list, while small mutexes guard the job queue, the snapshot and the change callback.
 * Where both are needed, the mainloop lock is taken before the job mutex.
 */
#include "platform/pulse/PulseServer.h"

#include "platform/Logging.h"
#include "platform/pulse/SoundLibraries.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// How long after losing the server the next attempt starts.
constexpr pa_usec_t ReconnectDelay = 500 * PA_USEC_PER_MSEC;

std::vector<int> mixerVolume(const pa_cvolume& v) {
    std::vector<int> out;
    for (unsigned i = 0; i < v.channels; ++i) {
        // Scales PA_VOLUME_NORM (65536) to 65535: half volume, 32768, gives 32767, and an
        // amplified 98304 gives 98302, which is cut to 65535. The product is taken in 64 bits
        // because volumes above 65537 would overflow 32.
        out.push_back(int(
            std::min<std::uint64_t>(65535, std::uint64_t(v.values[i]) * 65535 / PA_VOLUME_NORM)));
    }
    return out;
}

// A template because sink and source infos are unrelated structs that share these field names.
// Null strings from the server become empty ones.
template <class Info> PulseDeviceInfo deviceOf(const Info* i, bool monitor) {
    PulseDeviceInfo d;
    d.index = i->index;
    d.name = QByteArray(i->name ? i->name : "");
    d.description = QString::fromUtf8(i->description ? i->description : "");
    d.monitor = monitor;
    d.volume = mixerVolume(i->volume);
    d.mute = i->mute != 0;
    return d;
}

// input() picks a source by its position, so the order must depend on the indexes alone and not on
// how a reply happened to be arranged.
void sortByIndex(std::vector<PulseDeviceInfo>& list) {
    std::sort(list.begin(), list.end(),
              [](const PulseDeviceInfo& a, const PulseDeviceInfo& b) { return a.index < b.index; });
}

// Set on the start's own thread, which runs the jobs that waited for it.
thread_local bool onStartThread = false;

} // namespace

PulseServer::PulseServer(Start start) {
    if (const char* a = std::getenv("PULSE_SERVER"))
        address_ = a;
    if (start == Start::AtOnce)
        beginStart();
}

void PulseServer::connect() {
    beginStart();
}

void PulseServer::beginStart() {
    // The constructor, connect(), post(), running() and lock() may all arrive here, from different
    // threads; one of them creates the thread and the rest pass through.
    std::call_once(startBegun_, [this] {
        starter_ = std::thread([this] {
            // The name is 15 characters long, the most Linux accepts for a thread; a longer one
            // would be refused.
            pthread_setname_np(pthread_self(), "pqx-pulse-start");
            onStartThread = true;
            start();
            bool jobsWaiting = false;
            if (mainloop_ && wakeEvent_) {
                // The jobs that waited run now, under the lock, before any callback of the
                // connection can: a device that joined is told of the server's readiness.
                pulse().threaded_mainloop_lock(mainloop_);
                for (;;) {
                    std::function<void()> job;
                    {
                        // Finding the queue empty and setting started_ happen under one hold of
                        // the mutex. Otherwise post() could queue a job between the two, and
                        // nobody would wake the mainloop for it.
                        std::lock_guard lock(jobsMutex_);
                        if (jobs_.empty()) {
                            started_ = true;
                            break;
                        }
                        job = std::move(jobs_.front().second);
                        jobs_.pop_front();
                    }
                    // Runs with the job mutex released, so a job may itself post; the new job
                    // joins the queue and is run by this same loop.
                    job();
                }
                pulse().threaded_mainloop_unlock(mainloop_);
            } else {
                std::lock_guard lock(jobsMutex_);
                started_ = true;
                jobsWaiting = !jobs_.empty();
            }
            startDone_.notify_all();
            if (!jobsWaiting)
                return;
            if (QCoreApplication* app = QCoreApplication::instance()) {
                // No libpulse thread: the jobs run where they would have run at once, where the
                // devices that posted them live.
                QMetaObject::invokeMethod(
                    app, [this] { runJobsHere(); }, Qt::QueuedConnection);
            } else {
                runJobsHere();
            }
        });
    });
}

// The acquire load pairs with the store that ends the start, so a caller that sees true also sees
// the final mainloop_ and wakeEvent_ without taking a mutex.
void PulseServer::awaitStart() const {
    if (started_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(jobsMutex_);
    startDone_.wait(lock, [this] { return started_.load(); });
}

void PulseServer::start() {
    if (const QString problem = loadSoundLibraries(); !problem.isEmpty()) {
        qCWarning(lcSound, "Cannot load the sound libraries: %s", qPrintable(problem));
        // Even a failed start settles, so that whoever waits for the first result gets one.
        // mainloop_ stays null, which is what running() reports from then on.
        settle();
        return;
    }
    mainloop_ = pulse().threaded_mainloop_new();
    if (!mainloop_) {
        settle();
        return;
    }
    pulse().threaded_mainloop_set_name(mainloop_, "pqx-pulse");
    // No lock yet: the mainloop's thread is not running.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0)
        wakeEvent_ = api()->io_new(api(), wakeFd_, PA_IO_EVENT_INPUT, &PulseServer::runJobs, this);
    // If this attempt fails at once, the reconnect timer is already registered and fires after the
    // thread below has started.
    connectNow();
    if (pulse().threaded_mainloop_start(mainloop_) < 0) {
        releasePulseContext(context_);
        pulse().threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        settle();
    }
}

PulseServer::~PulseServer() {
    // The start thread writes the members used below, so it must have finished before they are
    // looked at.
    if (starter_.joinable())
        starter_.join();
    if (!mainloop_)
        return;
    {
        std::lock_guard lock(*this);
        releasePulseContext(context_);
        if (wakeEvent_)
            api()->io_free(wakeEvent_);
        wakeEvent_ = nullptr;
        if (reconnectTimer_) {
            pulse().threaded_mainloop_get_api(mainloop_)->time_free(reconnectTimer_);
            reconnectTimer_ = nullptr;
        }
    }
    // Called after the lock is released: stopping waits for the mainloop's thread, which needs the
    // lock to finish.
    pulse().threaded_mainloop_stop(mainloop_);
    pulse().threaded_mainloop_free(mainloop_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// Jobs run in the order posted, normally on the mainloop's thread with its lock held. The owner is
// just a tag by which cancel() finds the job again.
void PulseServer::post(const void* owner, std::function<void()> job) {
    beginStart();
    {
        std::lock_guard lock(jobsMutex_);
        // Before the start is over the job waits in line; the start runs the line.
        if (!started_) {
            jobs_.emplace_back(owner, std::move(job));
            return;
        }
    }
    // Started: the mainloop and its wake-up no longer change.
    if (!mainloop_ || !wakeEvent_) {
        // lock() and unlock() do nothing without a mainloop, so the same guard serves both cases
        // that end here.
        std::lock_guard lock(*this);
        job();
        return;
    }
    {
        std::lock_guard lock(jobsMutex_);
        jobs_.emplace_back(owner, std::move(job));
    }
    wake();
}

// An eventfd adds writes up in a counter, so several wakes before the mainloop reacts merge into
// one callback. That is enough, because runJobs() empties the whole queue.
void PulseServer::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Without a libpulse thread: the jobs that waited for the start, on the calling thread.
void PulseServer::runJobsHere() {
    std::lock_guard lock(*this);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard jobsLock(jobsMutex_);
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front().second);
            jobs_.pop_front();
        }
        job();
    }
}

// Drops only jobs still in the queue. Where there is a mainloop, a caller on another thread that
// holds its lock can be sure none of the owner's jobs is halfway through, since they run under
// that lock.
void PulseServer::cancel(const void* owner) {
    std::lock_guard lock(jobsMutex_);
    std::erase_if(jobs_, [owner](const auto& j) { return j.first == owner; });
}

void PulseServer::runJobs(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    auto* s = static_cast<PulseServer*>(self);
    std::uint64_t count = 0;
    // The counter is reset before the queue is drained. In the other order, a wake for a job
    // posted just after the last look at the queue would be swallowed, and the job would lie there
    // until the next post.
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(s->jobsMutex_);
            if (s->jobs_.empty())
                return;
            job = std::move(s->jobs_.front().second);
            s->jobs_.pop_front();
        }
        job();
    }
}

// The static reference is weak, so the server goes away with its last user and a later call builds
// a new one. The mutex keeps two simultaneous callers from each making their own.
std::shared_ptr<PulseServer> PulseServer::shared() {
    static std::mutex mutex;
    static std::weak_ptr<PulseServer> current;
    std::lock_guard lock(mutex);
    std::shared_ptr<PulseServer> server = current.lock();
    if (!server) {
        server = std::make_shared<PulseServer>();
        current = server;
    }
    return server;
}

// Blocks until the start is over. The start's own thread is let through, as it would otherwise
// wait for itself; mainloop_ is already set when it runs jobs.
bool PulseServer::running() {
    // The jobs the start runs itself ask too (their timers): the start is theirs.
    if (!onStartThread) {
        beginStart();
        awaitStart();
    }
    return mainloop_ != nullptr;
}

// Together with unlock() this lets std::lock_guard take the server itself. Callbacks on the
// mainloop's thread hold the lock already, and libpulse forbids taking it there.
void PulseServer::lock() {
    beginStart();
    awaitStart();
    if (mainloop_)
        pulse().threaded_mainloop_lock(mainloop_);
}
void PulseServer::unlock() {
    if (mainloop_)
        pulse().threaded_mainloop_unlock(mainloop_);
}

void PulseServer::signal() {
    pulse().threaded_mainloop_signal(mainloop_, 0);
}

// Call with the lock held: libpulse releases it while sleeping and takes it again before
// returning. The caller should check its condition again afterwards, since a signal may have been
// meant for another waiter.
void PulseServer::wait() {
    pulse().threaded_mainloop_wait(mainloop_);
}

pa_mainloop_api* PulseServer::api() const {
    return pulse().threaded_mainloop_get_api(mainloop_);
}

PulseServer::Reach PulseServer::reach() const {
    if (!context_)
        return Reach::Absent;
    const pa_context_state_t state = pulse().context_get_state(context_);
    if (state == PA_CONTEXT_READY)
        return Reach::Ready;
    // The good states that remain are the steps between connecting and ready; unconnected, failed
    // and terminated all count as absent.
    return PA_CONTEXT_IS_GOOD(state) ? Reach::Connecting : Reach::Absent;
}

// Needs the lock held, because callbacks walk this list. The pointer is not owned, so a client
// must be removed before it is destroyed.
void PulseServer::addClient(Client* client) {
    clients_.push_back(client);
}

void PulseServer::removeClient(Client* client) {
    std::erase(clients_, client);
}

void PulseServer::join(const void* owner, Client* client) {
    {
        std::lock_guard lock(jobsMutex_);
        if (!started_) {
            // Queued under the owner's tag: a client that goes away before the start is over must
            // be cancelled, as removeClient() would not find it yet.
            jobs_.emplace_back(owner, [this, client] { addClient(client); });
            return;
        }
    }
    // At once: a callback that comes after this call tells the client.
    std::lock_guard lock(*this);
    addClient(client);
}

// A client told may remove itself or another; one removed meanwhile is not told.
template <class Tell>
static void tellClients(std::vector<PulseServer::Client*>& clients, Tell tell) {
    // Walks a copy, since a callback may change the real list. Each pointer is looked up by value
    // before use, so a client removed and destroyed meanwhile is not touched, and one added during
    // the walk is not told.
    const std::vector<PulseServer::Client*> all = clients;
    for (PulseServer::Client* c : all) {
        if (std::find(clients.begin(), clients.end(), c) != clients.end())
            tell(c);
    }
}

void PulseServer::setOnChange(std::function<void()> onChange) {
    std::lock_guard lock(onChangeMutex_);
    onChange_ = std::move(onChange);
}

// The callback runs with the mutex held, so once setOnChange() returns on another thread the old
// callback is no longer running. For the same reason the callback must not call setOnChange()
// itself.
void PulseServer::changed() {
    std::lock_guard lock(onChangeMutex_);
    if (onChange_)
        onChange_();
}

// With the lock held. The first attempt's end, either way, is a change of its own: the window
// waits for it to know whether there is a server at all.
void PulseServer::settle() {
    {
        std::lock_guard lock(mutex_);
        if (settled_)
            return;
        settled_ = true;
    }
    // Called after mutex_ is released, because the callback may well ask for state() or settled(),
    // which take it.
    changed();
}

bool PulseServer::settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
}

// Returns a copy, so a reader needs no mainloop lock and keeps a consistent picture while the
// server moves on.
PulseServerState PulseServer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<InputSource> inputsOf(const PulseServerState& s) {
    std::vector<InputSource> out;
    for (const PulseDeviceInfo& d : s.sources) {
        // Monitors, which record what a sink plays, are left out unless one is the default source;
        // then it is listed like a real input.
        if (!d.monitor || d.name == s.defaultSource)
            out.push_back({d.name, d.description});
    }
    return out;
}

std::vector<InputSource> PulseServer::inputs() const {
    return inputsOf(state());
}

// The position refers to the list as it is at this moment, so it may mean another device after a
// change. Negative or too large positions give nothing.
std::optional<InputSource> PulseServer::input(int i) const {
    const std::vector<InputSource> all = inputs();
    if (i >= 0 && std::size_t(i) < all.size())
        return all[std::size_t(i)];
    return std::nullopt;
}

// An empty address lets libpulse choose the server by its own rules. The flag keeps it from
// launching a daemon when none is running.
void PulseServer::connectNow() {
    context_ = newPulseContext(mainloop_, "Phonoquillatix", &PulseServer::stateCallback, this);
    if (!context_) {
        lost();
        return;
    }
    if (pulse().context_connect(context_, address_.isEmpty() ? nullptr : address_.constData(),
                                PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        lost();
}

// With the lock held: forget the server and try again a moment later.
void PulseServer::lost() {
    qCInfo(lcSound, "No connection to the sound server (%s); trying again",
           context_ ? pulse().strerror(pulse().context_errno(context_))
                    : "cannot create a context");
    bool wasConnected;
    {
        std::lock_guard lock(mutex_);
        wasConnected = state_.connected;
        state_ = PulseServerState{};
    }
    // Only the loss of a working connection is announced here. The first failed attempt is
    // announced by settle(), and repeated failures after that stay silent.
    if (wasConnected)
        changed();
    // A list may have been cut off halfway; its entries must not mix with those of the next
    // connection.
    pendingSinks_.clear();
    pendingSources_.clear();
    initialAnswersDue_ = 0;
    settle();
    scheduleReconnect();
    tellClients(clients_, [](Client* c) { c->serverLost(); });
}

// One timer for the connection's life, restarted for each attempt: a timer made afresh inside
// the callback of the one it replaces was seen never to fire.
void PulseServer::scheduleReconnect() {
    // Both connectNow() and the state callback call lost(); whichever comes second finds the
    // attempt already planned and leaves its time alone.
    if (reconnectPending_)
        return;
    pa_mainloop_api* api = pulse().threaded_mainloop_get_api(mainloop_);
    timeval when{};
    pulse().timeval_add(pulse().gettimeofday(&when), ReconnectDelay);
    reconnectPending_ = true;
    if (reconnectTimer_) {
        api->time_restart(reconnectTimer_, &when);
        return;
    }
    reconnectTimer_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* e, const struct timeval*, void* self) {
            auto* s = static_cast<PulseServer*>(self);
            a->time_restart(e, nullptr);
            // Cleared before connecting, because an immediate failure there comes back to
            // scheduleReconnect(), which would otherwise return without arming the timer.
            s->reconnectPending_ = false;
            // The old context is dropped here rather than inside its own state callback.
            releasePulseContext(s->context_);
            s->connectNow();
        },
        this);
}

void PulseServer::stateCallback(pa_context* c, void* self) {
    auto* s = static_cast<PulseServer*>(self);
    switch (pulse().context_get_state(c)) {
    case PA_CONTEXT_READY:
        s->requestAll();
        // Ready means that the context can be used. The answers to the requests just sent are
        // still on their way, so state() may not say connected yet.
        tellClients(s->clients_, [](Client* c) { c->serverReady(); });
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        s->lost();
        break;
    default:
        break;
    }
}

void PulseServer::requestAll() {
    // Subscribing comes before the first reads, so that a change made while they are answered is
    // still reported and leads to a new read.
    pulse().context_set_subscribe_callback(context_, &PulseServer::subscribeCallback, this);
    const PulseOperation sent(pulse().context_subscribe(
        context_,
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                               PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
    // One for each request below: server info, sinks and sources. A request added to or taken from
    // the initial set must change this number too, or the server is declared connected too early
    // or not at all.
    initialAnswersDue_ = 3;
    requestServerInfo();
    requestSinks();
    requestSources();
}

// Only the kind of object is looked at. A new, changed or removed device all lead to the same full
// read, so the index goes unused.
void PulseServer::subscribeCallback(pa_context*, pa_subscription_event_type_t t, std::uint32_t,
                                    void* self) {
    auto* s = static_cast<PulseServer*>(self);
    // Whole lists are read again: they are short, and their order stays the server's.
    switch (t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        s->requestSinks();
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        s->requestSources();
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        s->requestServerInfo();
        break;
    default:
        break;
    }
}

void PulseServer::requestServerInfo() {
    const PulseOperation sent(pulse().context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* self) {
            auto* s = static_cast<PulseServer*>(self);
            if (i) {
                std::lock_guard lock(s->mutex_);
                s->state_.serverName = QString::fromUtf8(i->server_name ? i->server_name : "");
                s->state_.serverVersion =
                    QString::fromUtf8(i->server_version ? i->server_version : "");
                s->state_.defaultSource =
                    QByteArray(i->default_source_name ? i->default_source_name : "");
                s->state_.defaultSink =
                    QByteArray(i->default_sink_name ? i->default_sink_name : "");
            }
            // Read before initialAnswer() counts down. The third initial answer announces itself
            // there, and without this it would be announced twice. A null info keeps the old
            // values but still counts as an answer.
            const bool later = s->initialAnswersDue_ == 0;
            s->initialAnswer();
            if (later)
                s->changed();
        },
        this));
}

void PulseServer::requestSinks() {
    const PulseOperation sent(pulse().context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* i, int eol, void* self) {
            auto* s = static_cast<PulseServer*>(self);
            // libpulse calls this once per sink with eol 0, then once more with a positive eol at
            // the end or a negative one on failure.
            if (eol == 0 && i) {
                s->pendingSinks_.push_back(deviceOf(i, false));
                return;
            }
            s->listAnswered(s->pendingSinks_, &PulseServerState::sinks, eol > 0);
        },
        this));
}

void PulseServer::requestSources() {
    const PulseOperation sent(pulse().context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* i, int eol, void* self) {
            auto* s = static_cast<PulseServer*>(self);
            if (eol == 0 && i) {
                // A source that monitors no sink carries PA_INVALID_INDEX here.
                s->pendingSources_.push_back(deviceOf(i, i->monitor_of_sink != PA_INVALID_INDEX));
                return;
            }
            s->listAnswered(s->pendingSources_, &PulseServerState::sources, eol > 0);
        },
        this));
}

// A device list has been answered in full (`complete`) or has failed: a whole list replaces the
// one readers see; either way the answer counts.
void PulseServer::listAnswered(std::vector<PulseDeviceInfo>& pending,
                               std::vector<PulseDeviceInfo> PulseServerState::*list,
                               bool complete) {
    if (complete) {
        sortByIndex(pending);
        std::lock_guard lock(mutex_);
        state_.*list = std::move(pending);
    }
    // Leaves the list empty for the next read, whether it was moved from or holds the remains of a
    // failed reply. After a failure, readers keep the previous list.
    pending.clear();
    const bool later = initialAnswersDue_ == 0;
    initialAnswer();
    if (later && complete)
        changed();
}

// The server counts as there once its first three answers are in, so that no reader sees it
// half described.
void PulseServer::initialAnswer() {
    // Counts 3, 2, 1, 0 and acts once on reaching 0; answers to later reads find 0 and pass
    // through.
    if (initialAnswersDue_ > 0 && --initialAnswersDue_ == 0) {
        {
            std::lock_guard lock(mutex_);
            state_.connected = true;
        }
        settle();
        // Needed besides settle(), which does nothing after the first attempt: a reconnect would
        // otherwise go unannounced.
        changed();
    }
}

PulseTimer::PulseTimer(PulseServer& server, std::function<void()> fire)
    : server_(server), fire_(std::move(fire)) {}

PulseTimer::~PulseTimer() {
    free();
}

// Needs the lock when called off the mainloop's thread. Clearing event_ makes a second call
// harmless, and a timer that was never started does not touch the mainloop.
void PulseTimer::free() {
    active_ = false;
    if (event_)
        server_.api()->time_free(event_);
    event_ = nullptr;
}

// Starting a timer that is already running moves its deadline; it does not fire twice. Without a
// mainloop nothing is scheduled and fire_ is not called.
void PulseTimer::startIn(pa_usec_t usec) {
    if (!server_.running())
        return;
    pa_mainloop_api* api = server_.api();
    timeval when{};
    pulse().timeval_add(pulse().gettimeofday(&when), usec);
    active_ = true;
    if (event_) {
        api->time_restart(event_, &when);
        return;
    }
    event_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* e, const struct timeval*, void* self) {
            auto* t = static_cast<PulseTimer*>(self);
            // Disarmed and marked inactive before fire_ runs, so that fire_ may call startIn()
            // again without having its new deadline wiped out afterwards.
            a->time_restart(e, nullptr);
            t->active_ = false;
            t->fire_();
        },
        this);
}

// Keeps the event, merely disarmed, so the next startIn() can reuse it; free() is what gives it
// up.
void PulseTimer::stop() {
    active_ = false;
    if (event_)
        server_.api()->time_restart(event_, nullptr);
}

} // namespace platform
