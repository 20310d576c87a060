// `gaugebench serve [MODULES...] [--host H] [--port N] [--rate HZ]`, or
// `serve --panel PANEL [--window N] [--gauges DIR] ...`: the live panel
// page.  Without modules it puts the build's modules (every gauge of
// facts/gauges.ini, from its dist/ folder) on the panel.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "http_server.h"

namespace bench::serve {

struct ServeRequest {
    std::vector<std::string> modules;
    std::string panel;  // a panel window instead of the modules
    std::optional<unsigned> window;
    std::string gauges_dir;  // with --panel: "" finds it as `panel` does
    ServeOptions options;
};

// Checks that the request's parts go together and fills in the default
// modules; throws a BenchError sentence, a usage error.
void complete_serve_request(ServeRequest &request);

// Returns the process exit code: 0 after a clean stop (SIGINT, SIGTERM),
// 1 if the panel cannot start.
int serve_command(const ServeRequest &request, std::ostream &out, std::ostream &err);

}  // namespace bench::serve
