// Shared pieces of the network driver tests: running code on the driver's
// network thread and waiting for things the threads report, while the test
// thread plays the game thread (it runs the run loop as it waits).
#ifndef QV_TESTS_HOSTNET_NET_FIXTURE_H
#define QV_TESTS_HOSTNET_NET_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/runloop.h"
#include "network_driver.h"
#include "platform/network.h"
#include "platform_double.h"

namespace qvtest {

// Runs the function as a step of the network thread and waits for it.
inline void onNetworkThread(std::function<void()> function)
{
    struct Job {
        std::function<void()> function;
        std::promise<void> done;
    };
    Job job{std::move(function), {}};
    auto finished = job.done.get_future();
    ASSERT_EQ(qv_network_runCommand(
                  [](void* data) {
                      auto* j = static_cast<Job*>(data);
                      j->function();
                      j->done.set_value();
                  },
                  &job),
              0);
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Waits until the condition holds (running the run loop meanwhile); false
// after the time-out.
inline bool waitUntil(const std::function<bool()>& condition, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        callRunloopCallbacks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class NetworkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPlatform();
        qvhost::setNetworkProbeHost("");
        qvhost::setNetworkCAFile("");
    }
    void TearDown() override
    {
        qv_network_stop();
        qv_clearRunloopCallbacks();
        qvhost::setNetworkCAFile("");
        qvhost::setNetworkProbeHost("");
    }
};

}  // namespace qvtest

#endif
