// `gaugebench serve [MODULES...] [--host H] [--port N] [--rate HZ]`: the
// live panel page.  Without modules it puts the four modules of the build's
// dist/ folder on the panel.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bench::serve {

// Returns the process exit code: 0 after a clean stop (SIGINT, SIGTERM),
// 1 if the panel cannot start, 2 for a usage error.
int serve_command(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

extern const char kServeUsage[];

}  // namespace bench::serve
