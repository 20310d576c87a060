// The build's folder of modules, where panel, check and serve take them
// from when none are named.  It is this build's own path, given as a
// compile definition to this file alone: in any other, it would keep the
// compiler cache from reusing that file's object in another clone.
#include "panel.h"

#ifndef GAUGEBENCH_DIST_DIR
#define GAUGEBENCH_DIST_DIR "dist"
#endif

namespace bench {

std::string build_dist_dir() { return GAUGEBENCH_DIST_DIR; }

}  // namespace bench
