#include "platform/speech/SpeechDispatcherSpeaker.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace quorvel::speech {
namespace {

TEST(SpeechDispatcherSpeakerTest, WithoutServiceItIsSilentAndDropsNothingLater) {
    test::TempFolder folder;
    SpeechDispatcherSpeaker speaker{{.socketPath = folder / "speechd.sock", .autospawn = false}};
    speaker.speak("curl");
    EXPECT_TRUE(speaker.isSpeaking());  // a second name in the same turn is dropped
    speaker.waitUntilSent();
    // Nothing is being said, so the next name must not be dropped for ever.
    EXPECT_FALSE(speaker.isSpeaking());
}

}  // namespace
}  // namespace quorvel::speech
