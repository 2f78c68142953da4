// Test main for code on JUCE timers and strings: the test thread is the message
// thread. Timers are never dispatched unless a test runs the loop itself.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
