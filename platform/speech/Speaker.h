#pragma once

#include <string>

namespace quorvel::speech {

/// Speaks short texts with the desktop's speech synthesiser.
class Speaker {
public:
    virtual ~Speaker() = default;
    /// True from `speak` until the synthesiser has finished, given up or failed to start.
    virtual bool isSpeaking() const = 0;
    /// Starts speaking `text` and returns at once; no synthesiser or no voice is silence. Main
    /// queue.
    virtual void speak(const std::string& text) = 0;
};

}  // namespace quorvel::speech
