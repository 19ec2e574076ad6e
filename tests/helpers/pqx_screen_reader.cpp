// Reads a program's windows over the accessibility bus as a screen reader does: from the
// registry's desktop to the application, then each object's role, name, states and text, child
// by child. It is a client of the bus of its own, not part of the program it reads.
//   pqx_screen_reader APPLICATION-NAME
// The accessibility bus is the one the session bus's org.a11y.Bus names (AT_SPI_BUS_ADDRESS
// when set). Prints one line per object, its depth in tabs first:
//   role<TAB>name<TAB>text or value<TAB>states
// Exits 1 when the bus or the application cannot be reached.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

using Ref = std::pair<QString, QString>; // bus name, object path

// Looks up the connection that main() opened under this same name; before connectToBus() has run,
// the name stands for no connection and calls on it fail.
QDBusConnection bus() {
    return QDBusConnection(QStringLiteral("a11y"));
}

// Blocks until the reply comes or ten seconds pass. An error reply, a timeout and a reply without
// arguments all come back as an invalid QVariant, which callers turn into an empty string, an
// empty list or 0, so one object that fails to answer does not stop the walk.
QVariant call(const Ref& ref, const QString& iface, const QString& method,
              const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(ref.first, ref.second, iface, method);
    m.setArguments(args);
    const QDBusMessage reply = bus().call(m, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

// Properties.Get wraps its answer in a D-Bus variant, so the value is unwrapped once more here.
// After a failed call the result is an invalid QVariant.
QVariant property(const Ref& ref, const QString& iface, const QString& name) {
    const QVariant v = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {iface, name});
    return v.value<QDBusVariant>().variant();
}

const QString Accessible = QStringLiteral("org.a11y.atspi.Accessible");

// The reply is an array of (bus name, object path) structures, a type Qt has no ready conversion
// for, so it arrives as a QDBusArgument and is taken apart by hand. A failed call leaves nothing
// to convert and reads as no children.
std::vector<Ref> children(const Ref& ref) {
    std::vector<Ref> out;
    const QVariant v = call(ref, Accessible, QStringLiteral("GetChildren"));
    if (!v.canConvert<QDBusArgument>())
        return out;
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginArray();
    // The begin and end calls must pair up exactly as the data is nested, or the reader loses its
    // place in the array.
    while (!arg.atEnd()) {
        QString name;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> name >> path;
        arg.endStructure();
        out.emplace_back(name, path.path());
    }
    arg.endArray();
    return out;
}

// The names of the states set, as the accessibility bus spells them.
QStringList states(const Ref& ref) {
    // The position in this table is the state's number on the bus, so entries must keep their
    // order: "invalid" is 0, "editable" 7, "read-only" 43.
    static const char* const names[] = {"invalid",         "active",
                                        "armed",           "busy",
                                        "checked",         "collapsed",
                                        "defunct",         "editable",
                                        "enabled",         "expandable",
                                        "expanded",        "focusable",
                                        "focused",         "has-tooltip",
                                        "horizontal",      "iconified",
                                        "modal",           "multi-line",
                                        "multiselectable", "opaque",
                                        "pressed",         "resizable",
                                        "selectable",      "selected",
                                        "sensitive",       "showing",
                                        "single-line",     "stale",
                                        "transient",       "vertical",
                                        "visible",         "manages-descendants",
                                        "indeterminate",   "required",
                                        "truncated",       "animated",
                                        "invalid-entry",   "supports-autocompletion",
                                        "selectable-text", "is-default",
                                        "visited",         "checkable",
                                        "has-popup",       "read-only"};
    QStringList out;
    const QVariant v = call(ref, Accessible, QStringLiteral("GetState"));
    QList<uint> words;
    if (v.canConvert<QDBusArgument>())
        v.value<QDBusArgument>() >> words;
    // The state set comes as 32-bit words, lowest states first.
    for (int w = 0; w < words.size(); ++w)
        for (int bit = 0; bit < 32; ++bit)
            if (words[w] & (1u << bit)) {
                // Bit 0 of word 1 is 1 * 32 + 0 = 32, "indeterminate". Bit 12 of word 1 gives 44,
                // past the end of the table, and is printed as the number itself.
                const int n = w * 32 + bit;
                out << (n < int(std::size(names)) ? QString::fromLatin1(names[n])
                                                  : QString::number(n));
            }
    return out;
}

// What the object shows as its content: its text, or its value.
QString content(const Ref& ref) {
    // Text is asked for first, so an object offering both interfaces shows its text and not its
    // number. The end offset -1 means up to the end of the text. An object with neither gives an
    // empty column.
    const QStringList interfaces =
        call(ref, Accessible, QStringLiteral("GetInterfaces")).toStringList();
    if (interfaces.contains(QStringLiteral("org.a11y.atspi.Text")))
        return call(ref, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1})
            .toString();
    if (interfaces.contains(QStringLiteral("org.a11y.atspi.Value")))
        return QString::number(
            property(ref, QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue"))
                .toDouble());
    return {};
}

// Tabs separate the columns and newlines the objects, so either one inside a name or text would
// break the output apart; each becomes a space.
QString flat(QString s) {
    return s.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Prints the object before its children, so the output reads from the top down. The depth limit
// ends the recursion if objects name each other as children; depths 0 to 20 are printed.
void print(const Ref& ref, int depth) {
    if (depth > 20)
        return;
    const QString role = call(ref, Accessible, QStringLiteral("GetRoleName")).toString();
    const QString name = property(ref, Accessible, QStringLiteral("Name")).toString();
    // An empty role, name or text still keeps its tab, so the states stay in the same column.
    const QString line = QString(depth, QLatin1Char('\t')) + flat(role) + QLatin1Char('\t') +
                         flat(name) + QLatin1Char('\t') + flat(content(ref)) + QLatin1Char('\t') +
                         states(ref).join(QLatin1Char(' '));
    std::printf("%s\n", line.toUtf8().constData());
    for (const Ref& child : children(ref))
        print(child, depth + 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pqx_screen_reader APPLICATION-NAME\n");
        return 2;
    }
    const QString wanted = QString::fromLocal8Bit(argv[1]);
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    // An address from the environment wins, and the session bus is then not asked at all.
    if (address.isEmpty()) {
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            address = reply.arguments().constFirst().toString();
    }
    if (address.isEmpty()) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    // The name given here must be the one bus() looks up. Qt keeps the connection under that name,
    // so the temporary object may go.
    if (!QDBusConnection::connectToBus(address, QStringLiteral("a11y")).isConnected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(address));
        return 1;
    }
    const Ref desktop{QStringLiteral("org.a11y.atspi.Registry"),
                      QStringLiteral("/org/a11y/atspi/accessible/root")};
    // The registry's root object has the running applications as its children. The first whose
    // name equals the argument exactly is printed, and any later one of the same name is ignored.
    for (const Ref& application : children(desktop)) {
        if (property(application, Accessible, QStringLiteral("Name")).toString() == wanted) {
            print(application, 0);
            return 0;
        }
    }
    std::fprintf(stderr, "no application named %s on the bus\n", argv[1]);
    return 1;
}
