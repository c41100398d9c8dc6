/*
 * Four producer threads parse the same text into their own documents and pass them through a
 * locked queue to one consumer, which checks and destroys them. Nodes are thus allocated on one
 * thread and freed on another while further parsing goes on.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "xml/XmlDocument.h"

// Documents are often parsed on a worker thread and dropped on another; the node storage must take that,
// also under the thread sanitizer.
TEST(XmlThreads, DocumentsParsedOnOneThreadAndDroppedOnAnother) {
    std::string text = "<Root>";
    for (int i = 0; i < 2000; ++i) text += "<Item n='" + std::to_string(i) + "' name='a longer attribute value'/>";
    text += "</Root>";

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<CXmlDocument>> handed;
    bool done = false;
    constexpr int kProducers = 4, kDocuments = 25;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < kDocuments; ++i) {
                auto doc = std::make_unique<CXmlDocument>();
                EXPECT_EQ(doc->LoadXml(text), S_OK);
                // Taken after the parse, so that the producers really parse side by side.
                std::lock_guard lock(mutex);
                handed.push_back(std::move(doc));
                ready.notify_one();
            }
        });
    }
    int dropped = 0;
    std::thread consumer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return !handed.empty() || done; });
            // Documents still queued are handled before the thread ends, even if done is already
            // set.
            if (handed.empty() && done) return;
            auto doc = std::move(handed.front());
            handed.pop_front();
            // Released so that checking and destroying overlap with the producers' work.
            lock.unlock();
            EXPECT_EQ(doc->GetRoot().GetChildCount("Item"), 2000);
            EXPECT_EQ(doc->GetRoot().GetChild(1999)->GetAttributeLong("n", -1), 1999);
            doc.reset();
            ++dropped;
            lock.lock();
        }
    });
    for (auto& t : producers) t.join();
    {
        std::lock_guard lock(mutex);
        // Set after the producers have been joined, so no document can follow it.
        done = true;
    }
    ready.notify_all();
    consumer.join();
    EXPECT_EQ(dropped, kProducers * kDocuments);
}
