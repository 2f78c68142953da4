// Test main for the processor tests: JUCE's message manager belongs to this
// (the main) thread, as the message thread does in a host.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
