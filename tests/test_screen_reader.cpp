// The window as a screen reader gets it: over a real accessibility bus (the desktop's bus
// launcher in a private session, on a private X server), read by a separate client that walks
// the tree from the registry as a screen reader does.
#include "platform/Application.h"
#include "support/Isolation.h"
#include "support/PrivateDesktop.h"
#include "support/TestWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A session bus of the test's own with the accessibility bus launcher on it, and a screen reader
// switched on, as a desktop session with one running has them.
class AccessibilitySession {
  public:
    // Brings the session up in stages: bus daemon, bus launcher, accessibility bus address, reader
    // switch. A stage that fails sets error_ and returns with running_ still false, so the caller
    // has to check running() before creating the application.
    explicit AccessibilitySession(const QString& display) {
        const QString socket = dir_.filePath(QStringLiteral("session"));
        bus_.setStandardOutputFile(QProcess::nullDevice());
        // --nofork keeps the daemon as the process bus_ started; a daemon that forked away would
        // outlive the terminate() in the destructor.
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"),
                    QStringLiteral("--address=unix:path=") + socket});
        // waitForStarted shows just that the program was launched. The socket file appears once
        // the daemon has bound it, so connecting earlier could fail.
        if (!bus_.waitForStarted(5000) ||
            !WaitWithoutEvents([&] { return QFile::exists(socket); }, 10000)) {
            error_ = QStringLiteral("the session bus did not start");
            return;
        }
        address_ = QStringLiteral("unix:path=") + socket;
        // Goes into this process's own environment before systemEnvironment() copies it: the
        // launcher gets it through that copy, and the QApplication that main creates later finds
        // the same private bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        launcher_.setProcessEnvironment(env);
        launcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {QStringLiteral("--launch-immediately")});
        if (!launcher_.waitForStarted(5000)) {
            error_ = QStringLiteral("at-spi-bus-launcher did not start (package at-spi2-core)");
            return;
        }
        // A bus of its own, for the set-up only: the application makes its own connection.
        QDBusConnection session =
            QDBusConnection::connectToBus(address_, QStringLiteral("a11y-setup"));
        // Asks anew at each call. An error reply, as long as nobody owns the name yet, and a reply
        // without arguments both become an empty string, which the wait below takes as "not yet".
        const auto busAddress = [&] {
            const QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                       ? reply.arguments().constFirst().toString()
                       : QString();
        };
        if (!WaitWithoutEvents([&] { return !busAddress().isEmpty(); }, 20000)) {
            error_ = QStringLiteral("the accessibility bus did not come up");
            return;
        }
        // What a screen reader does when it starts.
        QDBusMessage enable = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        // Properties.Set expects interface, property and a variant. Without the QDBusVariant
        // wrapper the value would travel as a plain boolean and the call's signature would not
        // match.
        enable.setArguments({QStringLiteral("org.a11y.Status"),
                             QStringLiteral("ScreenReaderEnabled"),
                             QVariant::fromValue(QDBusVariant(true))});
        running_ = session.call(enable).type() == QDBusMessage::ReplyMessage;
        if (!running_)
            error_ = QStringLiteral("the screen reader could not be switched on");
        // Gives up the name; the connection itself closes when the last copy, the local session
        // object, goes at the end of the constructor.
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-setup"));
    }
    // The launcher is a client of the session bus, so it is stopped first. A process that ignores
    // the request for five seconds is killed.
    ~AccessibilitySession() {
        for (QProcess* p : {&launcher_, &bus_}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }
    bool running() const { return running_; }
    QString error() const { return error_; }

  private:
    // Holds the socket of the bus. Declared first, so it is destroyed last, after both processes
    // are gone.
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess launcher_;
    QString address_;
    QString error_;
    bool running_ = false;
};

// One object as the reader printed it.
struct Node {
    int depth = 0;
    QString role, name, text;
    QStringList states;
    // Index into the vector readOverTheBus returns, -1 for a node at depth 0. Parent and children
    // are indices because pointers would not survive the vector's growth while it is filled.
    int parent = -1;
    std::vector<int> children;
};

// The program's tree as a separate screen reader reads it over the bus, in its order. The window
// answers while the reader runs, so events go on meanwhile.
std::vector<Node> readOverTheBus() {
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(BuildDir() + QStringLiteral("/tests/pqx_screen_reader"),
                 {QCoreApplication::applicationName()});
    std::vector<Node> nodes;
    // A reader that does not start, or runs longer than a minute, records a failure and gives an
    // empty list, so the callers' first lookup fails too.
    if (!reader.waitForStarted(5000) ||
        !PumpUntil([&] { return reader.state() == QProcess::NotRunning; }, 60000)) {
        ADD_FAILURE() << "the reader did not finish";
        reader.kill();
        reader.waitForFinished(5000);
        return nodes;
    }
    // Not fatal: whatever the reader printed is still parsed, and the callers' dump then shows how
    // far it came.
    EXPECT_EQ(reader.exitCode(), 0);
    std::vector<int> open; // the last node at each depth
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
        if (line.isEmpty())
            continue;
        Node n;
        // Leading tabs give the depth, later ones part the fields. "\t\tlabel\tStatus" has depth
        // 2, role "label" and name "Status"; its missing text and states come out empty because
        // value() allows an index past the end.
        while (n.depth < line.size() && line[n.depth] == QLatin1Char('\t'))
            ++n.depth;
        const QStringList fields = line.mid(n.depth).split(QLatin1Char('\t'));
        n.role = fields.value(0);
        n.name = fields.value(1);
        n.text = fields.value(2);
        n.states = fields.value(3).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Shrinking forgets the deeper nodes of the branch just left. For depths 0, 1, 2, 1 the
        // fourth line cuts open to two entries and finds its parent in open[0]. This relies on the
        // depth growing by at most one from line to line.
        open.resize(n.depth + 1);
        if (n.depth > 0) {
            n.parent = open[n.depth - 1];
            // The node is appended further down, so the present size is the index it will get.
            nodes[n.parent].children.push_back(int(nodes.size()));
        }
        open[n.depth] = int(nodes.size());
        nodes.push_back(n);
    }
    return nodes;
}

// Gives the first match in reading order, or null. The pointer goes into the caller's vector and
// holds as long as that vector is neither changed nor destroyed.
const Node* find(const std::vector<Node>& nodes, const QString& role, const QString& name) {
    for (const Node& n : nodes)
        if (n.role == role && n.name == name)
            return &n;
    return nullptr;
}

// Looks at direct children, not at deeper descendants, and keeps their order. The result points
// into nodes, so nodes must outlive it.
std::vector<const Node*> childrenOf(const std::vector<Node>& nodes, const Node& n,
                                    const QString& role) {
    std::vector<const Node*> out;
    for (int c : n.children)
        if (nodes[c].role == role)
            out.push_back(&nodes[c]);
    return out;
}

// The tree as indented text for SCOPED_TRACE, so a failed expectation shows what the reader got.
// States are left out.
QString dump(const std::vector<Node>& nodes) {
    QString out;
    for (const Node& n : nodes)
        out += QString(n.depth * 2, QLatin1Char(' ')) + n.role + QStringLiteral(" [") + n.name +
               QStringLiteral("] ") + n.text + QLatin1Char('\n');
    return out;
}

// A fatal failure in SetUp skips the test body, so the tests can count on a window that is exposed
// and has its first activation behind it.
class ScreenReader : public ::testing::Test {
  protected:
    void SetUp() override {
        window = env.makeWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
        window->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return window->firstActivationDone(); }, 10000));
    }
    // Declared before window, so the window is destroyed first, while the environment it was made
    // from still exists.
    TestEnvironment env{TestEnvironment::Sound::Scripted};
    std::unique_ptr<MainWindow> window;
};

// Each list is read by its label, with its current value and its entries; the groups come as
// the window shows them, from the top down.
TEST_F(ScreenReader, ReadsEachListsLabelValueAndEntriesFromTheTopDown) {
    const std::vector<Node> nodes = readOverTheBus();
    SCOPED_TRACE(dump(nodes).toStdString());
    ASSERT_NE(find(nodes, QStringLiteral("frame"), window->windowTitle()), nullptr);

    // Collected in reading order and compared as a whole list, so a group that is missing, extra
    // or out of place fails.
    QStringList groups;
    for (const Node& n : nodes)
        if (n.role == QStringLiteral("panel") || n.role == QStringLiteral("status bar"))
            groups << n.name;
    EXPECT_EQ(groups, (QStringList{"Default record device", "How to record into WAV",
                                   "Where to save the WAV record", "Recording into WAV",
                                   "Replaying WAV", "Status bar"}));
    // The target's full name is read as it is shown; no take clock while no take runs.
    EXPECT_NE(find(nodes, QStringLiteral("label"), ui(window).targetLabel->text()), nullptr);
    EXPECT_EQ(find(nodes, QStringLiteral("label"), QStringLiteral("Recording time and file size")),
              nullptr);

    const struct {
        const char* name;
        QString value;
        QStringList entries;
    } lists[] = {
        {"Source", ui(window).sourceBox->currentText(), {ui(window).sourceBox->itemText(0)}},
        {"Stereo :", "Stereo", {"Mono", "Stereo"}},
        {"Frequency :", "44100 Hz", {"8000 Hz", "11025 Hz", "22050 Hz", "44100 Hz"}},
        {"Bit :", "16 bits", {"8   bits", "16 bits"}},
    };
    // With an empty text the comparison below could be met by a box that reads out no value at
    // all.
    ASSERT_FALSE(lists[0].value.isEmpty()) << "no source preselected";
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        const Node* box = find(nodes, QStringLiteral("combo box"), QString::fromUtf8(l.name));
        ASSERT_NE(box, nullptr);
        // Comparing the whole list also demands exactly one text child, so a value read twice
        // fails.
        QStringList values;
        for (const Node* c : childrenOf(nodes, *box, QStringLiteral("text")))
            values << c->text;
        EXPECT_EQ(values, QStringList{l.value});
        const auto list = childrenOf(nodes, *box, QStringLiteral("list"));
        ASSERT_EQ(list.size(), 1u);
        QStringList entries;
        for (const Node* item : childrenOf(nodes, *list[0], QStringLiteral("list item")))
            entries << item->name;
        EXPECT_EQ(entries, l.entries);
        // The entries are in the tree while the box is closed; what tells the two conditions apart
        // is the "showing" state of the list.
        EXPECT_FALSE(list[0]->states.contains(QStringLiteral("showing"))) << "closed";
    }
}

// An opened list shows its entries, the current one selected.
TEST_F(ScreenReader, AnOpenedListShowsItsEntries) {
    QComboBox* box = ui(window).rateBox;
    // Row 2 is 22050 Hz, not the 44100 Hz a new window shows, so the selected entry found below
    // must come from this choice.
    box->setCurrentIndex(2);
    box->showPopup();
    ASSERT_TRUE(PumpUntil([&] { return box->view()->isVisible(); }, 5000));
    const std::vector<Node> nodes = readOverTheBus();
    // Closed before the first assertion, since a fatal one would leave the test with the popup
    // still open.
    box->hidePopup();
    SCOPED_TRACE(dump(nodes).toStdString());
    const Node* list = find(nodes, QStringLiteral("combo box"), QStringLiteral("Frequency :"));
    ASSERT_NE(list, nullptr);
    const auto popup = childrenOf(nodes, *list, QStringLiteral("list"));
    ASSERT_EQ(popup.size(), 1u);
    EXPECT_TRUE(popup[0]->states.contains(QStringLiteral("showing")));
    QStringList shown, selected;
    for (const Node* item : childrenOf(nodes, *popup[0], QStringLiteral("list item"))) {
        if (item->states.contains(QStringLiteral("showing")))
            shown << item->name;
        if (item->states.contains(QStringLiteral("selected")))
            selected << item->name;
    }
    EXPECT_EQ(shown, (QStringList{"8000 Hz", "11025 Hz", "22050 Hz", "44100 Hz"}));
    EXPECT_EQ(selected, QStringList{"22050 Hz"});
}

// During a take the clock is read by its name, as a screen reader reads a label.
TEST_F(ScreenReader, TheTakeClockIsReadByItsName) {
    window->Click(ui(window).recordButton);
    ASSERT_TRUE(ui(window).stopButton->isEnabled());
    const std::vector<Node> nodes = readOverTheBus();
    SCOPED_TRACE(dump(nodes).toStdString());
    // Two-digit hours, minutes and seconds, two blanks, then a size with one decimal, as in
    // "00:00:03  0.5 MB". There is no anchor at the end, so further text may follow.
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  \\d+\\.\\d MB"));
    bool found = false;
    for (const Node& n : nodes)
        found = found || (n.role == QStringLiteral("label") && clock.match(n.name).hasMatch());
    // Not fatal, so that the take is still stopped below before the fixture destroys the window.
    EXPECT_TRUE(found) << "no label named by the clock";
    ASSERT_TRUE(ClickStopAndWait(*window));
}

} // namespace

// The order matters: isolation, private X server and accessibility session come first, because the
// QApplication picks up its display, platform and bus from the environment they leave.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    IsolatedEnvironment isolated;
    qunsetenv("WAYLAND_DISPLAY");
    // This variable would switch Qt's accessibility bridge on by itself; without it the bridge
    // depends on the screen reader setting made on the bus.
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    PrivateDesktop privateDesktop;
    if (!privateDesktop.running()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(privateDesktop.error()));
        return 1;
    }
    qputenv("DISPLAY", privateDesktop.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    AccessibilitySession session(privateDesktop.display());
    if (!session.running()) {
        std::fprintf(stderr, "no accessibility bus: %s\n", qPrintable(session.error()));
        return 1;
    }
    // Declared outside the block so that the application is destroyed at its end, while the
    // session bus and the X server still run.
    int result = 0;
    {
        QApplication app(argc, argv);
        platform::InitializeApplication();
        result = RUN_ALL_TESTS();
    }
    return result;
}
