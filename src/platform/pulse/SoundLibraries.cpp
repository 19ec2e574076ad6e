/*
 * Loads libpulse, then libsndfile, at run time and fills a table of function pointers for each
 * from the header's name lists. Tables and problem text are made together, once, and shared by all
 * callers. `loadSoundLibraries()` hands the problem back, while `pulse()` and `sndfile()` end the
 * process on it, so a caller that wants to carry on without sound asks the first one before using
 * the tables.
 */
#include "platform/pulse/SoundLibraries.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace platform {

namespace {

struct Loaded {
    PulseFunctions pulse;
    SndfileFunctions sndfile;
    QString problem;
};

// Opens `soname` for good and fills `table` from it; the empty text, or what went wrong.
template <class Table, class Fill>
QString openLibrary(const char* soname, Table& table, Fill fill) {
    // Never closed: the functions are used until the process ends.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return QString::fromLocal8Bit(::dlerror());
    QString missing;
    fill(table, [&](const char* name) {
        void* f = ::dlsym(library, name);
        // Only the first missing name is reported; the filling goes on, leaving null for each one
        // not found.
        if (!f && missing.isEmpty()) {
            missing =
                QStringLiteral("%1 has no %2").arg(QLatin1String(soname), QLatin1String(name));
        }
        return f;
    });
    return missing;
}

Loaded load() {
    Loaded out;
    out.problem = openLibrary("libpulse.so.0", out.pulse, [](PulseFunctions& t, auto find) {
// For `stream_new` this looks up "pa_stream_new" and casts it to that member's own type.
#define PQX_FIND(name) t.name = reinterpret_cast<decltype(t.name)>(find("pa_" #name));
        PQX_PULSE_FUNCTIONS(PQX_FIND)
#undef PQX_FIND
    });
    // After a libpulse failure libsndfile is not tried, so its table stays null and the first
    // reason is kept.
    if (out.problem.isEmpty()) {
        out.problem =
            openLibrary("libsndfile.so.1", out.sndfile, [](SndfileFunctions& t, auto find) {
#define PQX_FIND(name) t.name = reinterpret_cast<decltype(t.name)>(find("sf_" #name));
                PQX_SNDFILE_FUNCTIONS(PQX_FIND)
#undef PQX_FIND
            });
    }
    return out;
}

const Loaded& loaded() {
    static const Loaded libraries = load();
    return libraries;
}

const Loaded& usable() {
    const Loaded& l = loaded();
    if (!l.problem.isEmpty()) {
        std::fprintf(stderr, "phonoquillatix: cannot load the sound libraries: %s\n",
                     l.problem.toLocal8Bit().constData());
        std::abort();
    }
    return l;
}

} // namespace

QString loadSoundLibraries() {
    return loaded().problem;
}

const PulseFunctions& pulse() {
    return usable().pulse;
}

const SndfileFunctions& sndfile() {
    return usable().sndfile;
}

} // namespace platform
