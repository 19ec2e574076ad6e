#pragma once
// The inputs a take can record from, as the sound server describes them, and the desktop's
// sound settings where the user chooses among them. What the server knows is read as it is now;
// reading never waits on the server.
#include "platform/Shell.h"
#include "platform/Sound.h"

#include <QObject>
#include <QString>
#include <vector>

namespace recorder {

class Sources : public QObject {
    Q_OBJECT
  public:
    using Reach = platform::SoundServerView::Reach;

    Sources(platform::SoundSystem& sound, platform::Shell& shell, QObject* parent = nullptr);

    // The inputs in the server's order, the default one marked; empty without a server.
    std::vector<platform::SoundSource> sources() const;
    // Whether there is a server, or the first attempt to reach it has not ended yet.
    Reach reach() const;
    // The server's product name and version; empty unless there is a server.
    QString productName() const;
    // Opens the desktop's sound settings on the page asked for.
    void openSoundSettings(platform::SoundSettings kind);

  signals:
    // The server came or went, its sources or its default changed, or the first attempt to
    // reach it ended; several changes close together may come as one notice.
    void changed();

  private:
    platform::SoundSystem& sound_;
    platform::Shell& shell_;
};

} // namespace recorder
