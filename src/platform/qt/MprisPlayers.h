#pragma once

#include <QDBusConnection>

#include "ui/SoundCues.h"

namespace talvo {

// The desktop's media players through MPRIS on the session bus: every name under
// "org.mpris.MediaPlayer2." is a player. Calls are asynchronous, each answered within half a
// second or given up; their outcome reaches the caller on the main thread, also after this is gone.
class MprisPlayers final : public MediaPlayers {
  public:
    explicit MprisPlayers(QDBusConnection bus);

    void list(std::function<void(std::vector<Player> players)> answer) override;
    void pause(const std::string& player, std::function<void(bool paused)> answer) override;
    void play(const std::string& player) override;

  private:
    QDBusConnection bus_;
};

}  // namespace talvo
