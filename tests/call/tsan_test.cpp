// A writer thread racing a reader thread on one ring (with renames), and a FIFO
// producer racing its consumer: ThreadSanitizer must find nothing.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/drift_fifo.h"
#include "call/clock.h"
#include "call/mapping.h"
#include "call/name.h"
#include "call/reader.h"
#include "call/writer.h"
#include "tests/call/shm_name.h"

using namespace tq::call;

TEST(RingThreads, WriterAgainstReader) {
    tq::test::ShmName name;
    Mapping writerMap, readerMap;  // two mappings of one object, as two processes have
    ASSERT_TRUE(writerMap.open(name.c_str()));
    ASSERT_TRUE(readerMap.open(name.c_str()));
    std::atomic<bool> done{false};

    // Each block holds 10 ms of audio but follows the last after little more than 0.2 ms, so the
    // writer runs far ahead of real time and the two threads collide often.
    std::thread writer([&] {
        Writer w;
        std::vector<float> l(480, 0.5f), r(480, -0.5f);
        for (int i = 0; i < 4000; ++i) {
            w.write(*writerMap.shared, l.data(), r.data(), 480, 48000);
            // Renames on every eighth block, alternating: "Luis" at 0, 16, 32 and "Ana" at 8, 24,
            // 40.
            if (i % 8 == 0) setName(writerMap.shared, i % 16 ? "Ana" : "Luis");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });

    Reader reader;
    std::vector<float> l(512), r(512);
    char text[128];
    int audible = 0;
    while (!done) {
        reader.pull(readerMap.shared, l.data(), r.data(), 512, 48000, monotonicSeconds());
        getName(readerMap.shared, text, sizeof text);
        // A mix of the two names would mean a torn read. Empty is allowed, before the first rename
        // or when getName gives up during one.
        ASSERT_TRUE(text[0] == 0 || std::strcmp(text, "Ana") == 0 || std::strcmp(text, "Luis") == 0) << text;
        if (l[0] == 0.5f) ++audible;
        std::this_thread::sleep_for(std::chrono::microseconds(150));
    }
    writer.join();
    // Had the reader only played silence, the race over the samples would not have been tested.
    EXPECT_GT(audible, 0);
}

TEST(FifoThreads, ProducerAgainstConsumer) {
    tq::DriftFifo fifo;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        // Blocks of 256 against pulls of 300 keep shifting the point where one side's access meets
        // the other's.
        std::vector<float> l(256, 0.5f), r(256, -0.5f);
        for (int i = 0; i < 4000; ++i) {
            fifo.push(l.data(), r.data(), 256, monotonicSeconds());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        done = true;
    });
    std::vector<float> l(300), r(300);
    int audible = 0;
    while (!done) {
        fifo.pull(l.data(), r.data(), 300, 1.0, 48000, monotonicSeconds());
        // The pushed signal is constant, so an exact 0.5 shows that pushed audio came through.
        if (l[0] == 0.5f) ++audible;
        std::this_thread::sleep_for(std::chrono::microseconds(120));
    }
    producer.join();
    EXPECT_GT(audible, 0);
}
