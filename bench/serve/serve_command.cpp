#include "serve_command.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <thread>

#include "errors.h"
#include "gauge_table.h"
#include "http_server.h"
#include "panel.h"
#include "panel_check.h"
#include "panel_layout.h"
#include "panel_session.h"
#include "request_checks.h"
#include "script.h"

namespace bench::serve {

void complete_serve_request(ServeRequest &a) {
    check_listen_address(a.options.host, a.options.allow_remote);
    if (!a.panel.empty() && !a.modules.empty()) throw BenchError("--panel takes its modules from the panel; name no modules with it");
    if (a.window && a.panel.empty()) throw BenchError("--window needs --panel");
    if (!a.gauges_dir.empty() && a.panel.empty()) throw BenchError("--gauges needs --panel (without it, name the modules)");
    if (a.modules.empty() && a.panel.empty()) {
        // Every gauge of the table (facts/gauges.ini), in its order.
        for (const wexa_gauge &g : wexa_gauges) a.modules.push_back(build_dist_dir() + "/" + g.module + ".gau");
    }
}

int serve_command(const ServeRequest &request, std::ostream &out, std::ostream &err) {
    ServeRequest a = request;

    // SIGINT and SIGTERM go to one watcher thread, which stops the server;
    // blocked here, before any thread starts, so every thread inherits it.
    // A shell starts background jobs with SIGINT ignored, and an ignored
    // signal is dropped even while blocked: take the default back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        std::optional<PanelPlan> plan;
        if (!a.panel.empty()) {
            plan.emplace(plan_panel(a.panel, a.window, a.gauges_dir, build_dist_dir()));
            a.modules = plan->module_paths;
        }
        PanelSession session(a.modules, {}, plan.has_value());
        if (plan) {
            session.set_layout(panel_layout(*plan, session.shapes()));
            plan->background.picture = {};  // sent as the layout's pictures from now on
            // The first line says where the gauges come from, and so that
            // they are the build's own when nothing else was found.
            out << "gaugebench: " << plan->window->key() << " of " << plan->config.path;
            if (!plan->gauges.fallback.empty()) out << "; " << plan->gauges.fallback << std::endl;
            else if (plan->gauges.source == GaugesFolder::Source::named) out << ", gauges from " << plan->gauges.path << std::endl;
            else out << ", gauges from " << plan->gauges.path << " (" << plan->gauges.whose() << ")" << std::endl;
            for (const PanelPlan::Place &p : plan->places)
                if (p.gauge.empty()) out << "  " << p.line->key << " " << one_line(p.line->name()) << ": an outline (" << one_line(p.why) << ")" << std::endl;
            err << panel::describe_all(plan->config.path, panel_warnings(*plan, session.shapes())) << std::flush;
        }
        PanelServer server(session, a.options);
        int port = server.bind();
        std::string host = a.options.host.find(':') != std::string::npos ? "[" + a.options.host + "]" : a.options.host;
        // Every place a gauge is drawn at: a module placed twice is two.
        size_t drawn = session.shapes().size();
        if (plan) drawn = size_t(std::count_if(plan->places.begin(), plan->places.end(),
                                               [](const PanelPlan::Place &p) { return !p.gauge.empty(); }));
        out << "gaugebench: serving " << drawn << (drawn == 1 ? " gauge" : " gauges") << " at http://" << host << ":"
            << port << "/ (Ctrl-C stops)" << std::endl;
        if (server.most_connections() < PanelServer::kMostConnections)
            out << "gaugebench: at most " << server.most_connections()
                << " connections at once: the open-file limit (ulimit -n) allows no more" << std::endl;
        std::atomic<bool> signalled{false};
        std::thread watcher([&] {
            int signal = 0;
            sigwait(&stop_signals, &signal);
            signalled = true;
            server.stop();
        });
        server.run();
        // The server ended without a signal (its socket failed): wake the
        // watcher so that it can be joined.
        if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
    } catch (const BenchError &e) {
        err << "gaugebench: " << e.what() << std::endl;
        return 1;
    }
    out << "gaugebench: stopped" << std::endl;
    return 0;
}

}  // namespace bench::serve
