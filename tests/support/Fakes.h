#pragma once
// Scripted stand-ins for the dialogs, launches, clipboard, process list and sleep inhibitor (the
// scripted sound system is in FakeSound.h, the files in FakeFiles.h).
#include "platform/Platform.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

struct DialogCall {
    QString kind; // "message", "warning", "error", "applicationError", "confirm", "folder", "beep"
    QString text;
    bool operator==(const DialogCall&) const = default;
};

class FakeDialogs : public platform::Dialogs {
  public:
    std::vector<DialogCall> calls;
    std::deque<bool> confirmAnswers; // default: Yes
    std::deque<QString> folders;     // a null string, or none left: cancelled
    // Runs inside a dialog, as the event loop would run other events while it is open.
    std::function<void(const DialogCall&)> whileOpen;
    // The window the program gave its dialogs.
    QWidget* owner = nullptr;

    void setOwner(QWidget* w) override { owner = w; }
    void message(const QString& t) override { record("message", t); }
    void warning(const QString& t) override { record("warning", t); }
    void error(const QString& t) override { record("error", t); }
    void applicationError(const QString& t) override { record("applicationError", t); }
    bool confirm(const QString& t) override {
        record("confirm", t);
        if (confirmAnswers.empty())
            return true;
        const bool a = confirmAnswers.front();
        confirmAnswers.pop_front();
        return a;
    }
    std::optional<QString> selectDirectory(const QString& caption, const QString&,
                                           const QString&) override {
        record("folder", caption);
        if (folders.empty())
            return std::nullopt;
        const QString f = folders.front();
        folders.pop_front();
        if (f.isNull())
            return std::nullopt;
        return f;
    }
    void beep() override { record("beep", {}); }

    QStringList kinds() const {
        QStringList k;
        for (const auto& c : calls)
            k << c.kind;
        return k;
    }
    // Calls of one kind, texts only.
    QStringList texts(const QString& kind) const {
        QStringList t;
        for (const auto& c : calls)
            if (c.kind == kind)
                t << c.text;
        return t;
    }

  private:
    void record(const char* kind, const QString& text) {
        calls.push_back({QString::fromLatin1(kind), text});
        if (whileOpen)
            whileOpen(calls.back());
    }
};

struct ShellCall {
    QString kind; // "open", "start", "tool"
    QString target;
    QStringList args;
};

class FakeShell : public platform::Shell {
  public:
    std::vector<ShellCall> calls;
    // What every open answers.
    platform::OpenOutcome openAnswer = platform::OpenOutcome::Handed;
    platform::OpenOutcome openDocument(const QString& n) override {
        calls.push_back({"open", n, {}});
        return openAnswer;
    }
    void startProgram(const QString& p, const QStringList& a, bool) override {
        calls.push_back({"start", p, a});
    }
    void openSoundSettings(platform::SoundSettings page) override {
        calls.push_back(
            {"settings", page == platform::SoundSettings::Inputs ? "inputs" : "volume", {}});
    }
};

// A clipboard of the test's own: the desktop's is never touched.
class FakeClipboard : public platform::Clipboard {
  public:
    QString content;
    void setText(const QString& t) override { content = t; }
    QString text() override { return content; }
};

// A process list the test writes; terminations are recorded and answered as scripted.
class FakeProcesses : public platform::Processes {
  public:
    std::vector<platform::ProcessEntry> running;
    std::vector<qint64> terminated; // pids, in order
    KillResult answer = KillResult::Killed;
    std::vector<platform::ProcessEntry> list() override { return running; }
    KillResult terminate(const platform::ProcessEntry& p) override {
        terminated.push_back(p.pid);
        if (answer == KillResult::Killed)
            std::erase_if(running, [&](const platform::ProcessEntry& e) { return e.pid == p.pid; });
        return answer;
    }
};

// Holds nothing on any bus: only whether the window asked, and why.
class FakeInhibitor : public platform::PowerInhibitor {
  public:
    QStringList reasons; // one per acquire
    int releases = 0;
    void acquire(const QString& reason) override {
        reasons << reason;
        held_ = true;
    }
    void release() override {
        ++releases;
        held_ = false;
    }
    bool held() const override { return held_; }

  private:
    bool held_ = false;
};
