// The sleep inhibitor against a private system bus and a stand-in login manager.
#include "support/SystemBus.h"
#include "support/TestWindow.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace {

class Inhibitor : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bus = new PrivateSystemBus; }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(bus->running());
        first = bus->loginManager.calls.size();
    }
    static PrivateSystemBus* bus;
    size_t first = 0;
};
PrivateSystemBus* Inhibitor::bus = nullptr;

TEST_F(Inhibitor, HeldUntilReleased) {
    auto inhibitor = platform::makePowerInhibitor();
    inhibitor->acquire(QStringLiteral("Recording /rec/take.wav"));
    ASSERT_TRUE(PumpUntil([&] { return inhibitor->held(); }, 3000));
    auto& calls = bus->loginManager.calls;
    ASSERT_EQ(calls.size(), first + 1);
    EXPECT_EQ(calls[first].what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(calls[first].who, QStringLiteral("Phonoquillatix"));
    EXPECT_EQ(calls[first].why, QStringLiteral("Recording /rec/take.wav"));
    EXPECT_EQ(calls[first].mode, QStringLiteral("block"));
    EXPECT_TRUE(bus->loginManager.held(first));

    inhibitor->acquire(QStringLiteral("again")); // already held: no second lock
    // A fixed time: nothing more may reach the bus.
    PumpEvents(100);
    EXPECT_EQ(calls.size(), first + 1);

    inhibitor->release();
    EXPECT_FALSE(inhibitor->held());
    EXPECT_FALSE(bus->loginManager.held(first));
}

TEST_F(Inhibitor, ReleasedBeforeTheAnswerKeepsNothing) {
    auto inhibitor = platform::makePowerInhibitor();
    inhibitor->acquire(QStringLiteral("short take"));
    inhibitor->release();
    ASSERT_TRUE(PumpUntil([&] { return bus->loginManager.calls.size() == first + 1; }, 3000));
    PumpEvents(100); // a fixed time: the late answer must not be taken up
    EXPECT_FALSE(inhibitor->held());
    EXPECT_FALSE(bus->loginManager.held(first));
}

TEST_F(Inhibitor, NoLoginManagerIsQuietlyNothing) {
    QDBusConnection standIn(QStringLiteral("login-stand-in"));
    ASSERT_TRUE(standIn.unregisterService(QStringLiteral("org.freedesktop.login1")));
    auto inhibitor = platform::makePowerInhibitor();
    inhibitor->acquire(QStringLiteral("nobody listens"));
    PumpEvents(300); // a fixed time: the refusal must not turn into a hold
    EXPECT_FALSE(inhibitor->held());
    EXPECT_EQ(bus->loginManager.calls.size(), first);
    ASSERT_TRUE(standIn.registerService(QStringLiteral("org.freedesktop.login1")));
}

} // namespace

#include <QAction>
#include <QPushButton>

namespace {

// A recording holds the inhibitor; STOP, closing the window and Quit each give it back. The
// sound system is the scripted one: what the takes hold does not matter here.
TEST_F(Inhibitor, HeldByTheWindowWhileRecording) {
    const auto endings = std::vector<std::pair<const char*, std::function<void(MainWindow&)>>>{
        {"STOP", [](MainWindow& w) { w.Click(ui(w).stopButton); }},
        {"close", [](MainWindow& w) { w.close(); }},
        {"Quit", [](MainWindow& w) { w.ClickMenu(ui(w).quitAction); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        TestEnvironment env(TestEnvironment::Sound::Scripted, TestEnvironment::System::Real);
        auto w = env.makeWindow();
        w->show();
        ASSERT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 3000));
        const size_t before = bus->loginManager.calls.size();
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        ASSERT_TRUE(PumpUntil([&] { return env.inhibitor->held(); }, 3000));
        ASSERT_EQ(bus->loginManager.calls.size(), before + 1);
        EXPECT_EQ(bus->loginManager.calls[before].why,
                  QStringLiteral("Recording ") + env.folder() + QStringLiteral("/MyRecord.wav"));
        EXPECT_TRUE(bus->loginManager.held(before));
        end(*w);
        EXPECT_FALSE(ui(w).stopButton->isEnabled());
        EXPECT_FALSE(env.inhibitor->held());
        EXPECT_TRUE(PumpUntil([&] { return !bus->loginManager.held(before); }, 3000));
        PumpEvents(100); // a fixed time: no second lock may follow
        EXPECT_EQ(bus->loginManager.calls.size(), before + 1);
    }
}

} // namespace
