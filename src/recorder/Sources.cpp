/*
 * Answers questions about the sound server by asking the sound system again on each call, so there
 * is no copy here to keep up to date.
 */
#include "recorder/Sources.h"

namespace recorder {

Sources::Sources(platform::SoundSystem& sound, platform::Shell& shell, QObject* parent)
    : QObject(parent), sound_(sound), shell_(shell) {
    // Signal to signal: the notice passes straight on.
    connect(&sound_, &platform::SoundSystem::changed, this, &Sources::changed);
}

std::vector<platform::SoundSource> Sources::sources() const {
    return sound_.server().sources;
}

Sources::Reach Sources::reach() const {
    return sound_.server().reach;
}

QString Sources::productName() const {
    return sound_.server().productName;
}

void Sources::openSoundSettings(platform::SoundSettings kind) {
    shell_.openSoundSettings(kind);
}

} // namespace recorder
