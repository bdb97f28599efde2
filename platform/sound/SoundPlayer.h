#pragma once

#include <string>

namespace quorvel::sound {

/// Plays named sounds of the desktop's sound theme.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    /// Starts the sound with the theme's event id (e.g. "message-new-instant") and returns at
    /// once; an id the theme lacks, or no audio, is silence. Main queue.
    virtual void play(const std::string& eventID) = 0;
};

}  // namespace quorvel::sound
