#pragma once
// A private sound server shared by the recording tests of one executable, with a long tone to
// play into it. A test that takes the server away or breaks its capture says so first, and the
// next test gets it back as new.
#include "SoundServer.h"
#include "Takes.h"

#include <QTemporaryDir>
#include <memory>

class Recording : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new SoundServer;
        tone_ = new QTemporaryDir;
        SoundServer::makeTone(tone_->filePath(QStringLiteral("tone.wav")), 1000, 20);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete tone_;
        server_ = nullptr;
        tone_ = nullptr;
    }
    void SetUp() override {
        if (spoiled_) {
            server_->restart();
            spoiled_ = false;
        }
        ASSERT_TRUE(server_->running());
    }
    // Called before a test stops the server or breaks its capture; `false` once it is whole
    // again.
    static void serverSpoiled(bool spoiled = true) { spoiled_ = spoiled; }

    std::unique_ptr<MainWindow> window(const QString& name = QStringLiteral("take")) {
        return takeWindow(env, name);
    }
    QString target(const QString& name = QStringLiteral("take")) const {
        return takePath(env, name);
    }
    QString tone() const { return tone_->filePath(QStringLiteral("tone.wav")); }

    // The tone plays with a generous latency, so that a busy machine never starves the
    // player: a gap in the recording is then the recorder's.
    std::unique_ptr<QProcess> playTone() {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(server_->environment());
        p->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=300"), tone()});
        p->waitForStarted(5000);
        EXPECT_TRUE(server_->waitForSound(5000)) << "the tone is flowing before the take starts";
        return p;
    }
    static void stopPlaying(std::unique_ptr<QProcess>& p) {
        p->kill();
        p->waitForFinished(3000);
    }

    static inline SoundServer* server_ = nullptr;
    static inline QTemporaryDir* tone_ = nullptr;
    static inline bool spoiled_ = false;
    TestEnvironment env{TestEnvironment::Sound::Real};
};
