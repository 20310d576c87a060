// A stop must end the server whenever it comes: before run(), while run()
// is on its way into its event loop (a stop taken for one that has not
// begun would be lost), or while it serves.  A lost stop would leave run() serving for
// ever, so each run is given a deadline.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "http_server.h"
#include "panel_session.h"

namespace bench::serve {
namespace {

using namespace std::chrono_literals;

// stop_after < 0: stop() before run() begins.
bool run_ends(PanelServer &server, std::chrono::milliseconds stop_after) {
    if (stop_after.count() < 0) server.stop();
    auto ran = std::async(std::launch::async, [&] { server.run(); });
    if (stop_after.count() > 0) std::this_thread::sleep_for(stop_after);
    if (stop_after.count() >= 0) server.stop();
    if (ran.wait_for(10s) == std::future_status::ready) return true;
    ADD_FAILURE() << "run() still serving 10 s after stop()";
    std::abort();  // the future's destructor would wait for ever
}

TEST(ServerStop, StopBeforeRunMakesRunReturn) {
    PanelSession session({}, {}, false);
    PanelServer server(session, ServeOptions{.port = 0});
    server.bind();
    EXPECT_TRUE(run_ends(server, -1ms));
}

TEST(ServerStop, StopRightAfterRunBeginsIsNotLost) {
    // The window between run()'s start and the event loop is short: try it
    // many times, stopping at once and after a few microseconds.
    for (int i = 0; i < 300; ++i) {
        PanelSession session({}, {}, false);
        PanelServer server(session, ServeOptions{.port = 0});
        server.bind();
        ASSERT_TRUE(run_ends(server, std::chrono::milliseconds(i % 3 == 2 ? 1 : 0))) << "round " << i;
    }
}

TEST(ServerStop, StopWhileServing) {
    PanelSession session({}, {}, false);
    PanelServer server(session, ServeOptions{.port = 0});
    server.bind();
    EXPECT_TRUE(run_ends(server, 100ms));
}

}  // namespace
}  // namespace bench::serve
