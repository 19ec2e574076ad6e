// phonoquillatix-remote: sends one command to the running recorder and prints its answer.
//   phonoquillatix-remote [--dwdata N] [--no-terminator] [--timeout SECONDS] TEXT
// Exit status: 0 answered, 2 no recorder running, 1 anything else (no answer in time too).
#include "platform/posix/RemoteProtocol.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr int Answered = 0;
constexpr int Failure = 1;
constexpr int NoRecorder = 2;

// Messages go to standard error, so standard output carries nothing but the recorder's answer or
// the help text. The code is handed back so that a caller can print and leave in one return
// statement.
int fail(int code, const QString& text) {
    std::fprintf(stderr, "phonoquillatix-remote: %s\n", qPrintable(text));
    return code;
}

// Reads decimal, or hexadecimal after 0x or 0X: "0x1F" gives 31. A failed conversion still writes
// to `value`, so only the returned flag tells whether it may be used.
bool parseNumber(const QString& text, std::uint64_t& value) {
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = text.mid(2).toULongLong(&ok, 16);
    } else {
        value = text.toULongLong(&ok, 10);
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    const QString usage =
        QStringLiteral("usage: phonoquillatix-remote [--dwdata N] [--no-terminator] "
                       "[--timeout SECONDS] TEXT");
    std::uint64_t dwData = 0;
    // By default the sender waits as long as the recorder's dialogs wait for the user.
    std::optional<std::chrono::milliseconds> timeout;
    bool terminator = true;
    QString text;
    bool haveText = false;
    // Cleared by a bare "--", after which each argument counts as TEXT, even one that begins with
    // dashes.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (options && arg == QLatin1String("--dwdata")) {
            // The index moves on to the option's value and is checked against argc before that
            // value is read.
            if (++i >= argc || !parseNumber(QString::fromLocal8Bit(argv[i]), dwData))
                return fail(Failure, QStringLiteral("--dwdata needs a number from 0 to 2^64-1"));
        } else if (options && arg == QLatin1String("--timeout")) {
            bool ok = false;
            // With no value after the option, `ok` stays false and the test below refuses it. That
            // test is written as !(seconds > 0) so that NaN fails too.
            const double seconds = ++i < argc ? QString::fromLocal8Bit(argv[i]).toDouble(&ok) : 0;
            // Up to a year: beyond that the time is no limit anyone means.
            if (!ok || !(seconds > 0) || seconds > 366.0 * 24 * 3600)
                return fail(Failure, QStringLiteral("--timeout needs a number of seconds above 0"));
            // Rounded to whole milliseconds but never down to zero: 1.5 gives 1500, and 0.0001
            // gives 1.
            timeout =
                std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
        } else if (options && arg == QLatin1String("--no-terminator")) {
            terminator = false;
        } else if (options && arg == QLatin1String("--")) {
            options = false;
        } else if (options && (arg == QLatin1String("--help") || arg == QLatin1String("-h"))) {
            std::printf("%s\n", qPrintable(usage));
            return Answered;
        } else if (options && arg.startsWith(QLatin1String("--"))) {
            return fail(Failure, QStringLiteral("unknown option %1; %2").arg(arg, usage));
        } else if (!haveText) {
            // A flag of its own marks TEXT as given, so an empty argument is sent as an empty
            // text. An argument with a single dash, other than -h, also ends up here.
            text = arg;
            haveText = true;
        } else {
            return fail(Failure, QStringLiteral("one TEXT only (quote it); %1").arg(usage));
        }
    }
    if (!haveText)
        return fail(Failure, usage);

    const platform::RemoteReply reply =
        platform::SendRemoteCommand(platform::DefaultRemoteSocketPath(),
                                    core::MakeCopyDataRecord(text, dwData, terminator), timeout);
    // The recorder's result is printed and does not change the exit status: any answer, even a
    // negative one, exits with 0.
    switch (reply.status) {
    case platform::RemoteReply::Status::Answered:
        std::printf("%d\n", int(reply.result));
        return Answered;
    case platform::RemoteReply::Status::NoRecorder:
        return fail(NoRecorder, reply.error);
    case platform::RemoteReply::Status::Failed:
        break;
    }
    return fail(Failure, reply.error);
}
