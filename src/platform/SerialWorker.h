#pragma once
// A thread of its own that runs the jobs posted to it one after another, in the order posted.
// Devices hand it whatever may wait on the sound server, so that their callers never wait.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace platform {

class SerialWorker {
  public:
    // `name` names the thread (at most 15 characters).
    explicit SerialWorker(std::string name) : name_(std::move(name)) {}
    // Runs the jobs still queued, then ends the thread.
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            ++posted_;
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
        }
        changed_.notify_all();
    }
    // Waits until every job posted so far has run.
    void drain() {
        std::unique_lock lock(mutex_);
        const unsigned long long wanted = posted_;
        changed_.wait(lock, [&] { return done_ >= wanted; });
    }
    // Whether every job posted so far has run.
    bool idle() const {
        std::lock_guard lock(mutex_);
        return done_ == posted_;
    }

  private:
    void run() {
        ::pthread_setname_np(::pthread_self(), name_.c_str());
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    unsigned long long posted_ = 0, done_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace platform
