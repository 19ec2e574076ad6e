#pragma once
// The files of a test: the real implementation, working in the test's private folder, with
// failures a test can inject per call (a full disk, a refused permission, an I/O error) so that
// the window's error paths run without root, a small file system or a broken disk.
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/SystemParts.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <string>

class FakeFiles : public platform::Files {
  public:
    // The calls that can fail, by name ("writeFile", "remove", ...): the next call of `op` on a
    // path that `matches` (any path when it is empty) throws IOError with `text` instead of
    // acting. Each injected failure is used up by one call.
    void failNext(const std::string& op, const QString& text, const QString& matches = {}) {
        failures_[op].push_back({text, matches});
    }
    // Every call that acts, as "op path", in order (asking calls are not listed).
    QStringList calls;

    bool fileExists(const QString& p) override { return real_->fileExists(p); }
    bool folderExists(const QString& p) override { return real_->folderExists(p); }
    platform::NameHolds nameHolds(const QString& p) override { return real_->nameHolds(p); }
    bool isInUse(const QString& p) override { return real_->isInUse(p); }
    void writeFile(const QString& p, const QByteArray& b) override {
        act("writeFile", p);
        real_->writeFile(p, b);
    }
    // Runs once RECORD has opened its target, before anything is written: the moment another
    // program could swap the name.
    std::function<void()> afterTargetOpened;
    platform::RecordingTarget openRecordingTarget(const QString& p) override {
        act("openRecordingTarget", p);
        platform::RecordingTarget t = real_->openRecordingTarget(p);
        if (afterTargetOpened)
            afterTargetOpened();
        return t;
    }
    bool removeIfUnwritten(const QString& p, const platform::FileIdentity& i) override {
        calls << QStringLiteral("removeIfUnwritten ") + p;
        return real_->removeIfUnwritten(p, i);
    }
    QByteArray readFile(const QString& p) override {
        act("readFile", p);
        return real_->readFile(p);
    }
    QByteArray readFileStart(const QString& p, qsizetype n) override {
        act("readFileStart", p);
        return real_->readFileStart(p, n);
    }
    void setReadOnly(const QString& p, bool r) override {
        act("setReadOnly", p);
        real_->setReadOnly(p, r);
    }
    void remove(const QString& p) override {
        act("remove", p);
        real_->remove(p);
    }
    // An injected failure ("moveToTrash") without a text stands for a file system without a
    // trash; with one, for a trash that could not take the file, the text saying why.
    platform::TrashMove moveToTrash(const QString& p) override {
        try {
            act("moveToTrash", p);
        } catch (const platform::IOError& e) {
            platform::TrashMove m;
            m.outcome = e.text().isEmpty() ? platform::TrashMove::Outcome::NoTrash
                                           : platform::TrashMove::Outcome::Failed;
            m.why = e.text();
            return m;
        }
        return real_->moveToTrash(p);
    }
    void renameNoReplace(const QString& from, const QString& to) override {
        act("renameNoReplace", from);
        real_->renameNoReplace(from, to);
    }
    bool repairWavFile(const QString& p) override {
        act("repairWavFile", p);
        return real_->repairWavFile(p);
    }
    platform::TakeRepair repairTake(const QString& p, const platform::FileIdentity& i,
                                    const QByteArray& h) override {
        act("repairTake", p);
        return real_->repairTake(p, i, h);
    }
    std::unique_ptr<platform::HeldFile> createHeld(const QString& p, const QByteArray& b) override {
        act("createHeld", p);
        return real_->createHeld(p, b);
    }
    std::unique_ptr<platform::HeldFile> holdIfFree(const QString& p) override {
        return real_->holdIfFree(p);
    }
    void setCurrentFolder(const QString& p) override {
        act("setCurrentFolder", p);
        real_->setCurrentFolder(p);
    }
    QString currentFolder() override { return real_->currentFolder(); }
    QString executablePath() override { return real_->executablePath(); }
    QStringList listFiles(const QString& folder, const QString& pattern) override {
        return real_->listFiles(folder, pattern);
    }
    // Set: the room the file system says it has left, whatever the disk holds.
    std::optional<std::optional<std::uint64_t>> room;
    std::optional<std::uint64_t> freeBytes(const QString& p) override {
        return room ? *room : real_->freeBytes(p);
    }

  private:
    struct Failure {
        QString text, matches;
    };
    void act(const std::string& op, const QString& path) {
        calls << QString::fromStdString(op) + QLatin1Char(' ') + path;
        auto& queue = failures_[op];
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->matches.isEmpty() || path.contains(it->matches)) {
                const QString text = it->text;
                queue.erase(it);
                throw platform::IOError(text);
            }
        }
    }
    std::unique_ptr<platform::Files> real_ = platform::makeFiles();
    std::map<std::string, std::deque<Failure>> failures_;
};
