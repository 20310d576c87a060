// `gaugebench image MODULE.gau OUT.bin [--base ADDR]`: the module's image as
// the bench's loader made it (every section at its place, relocated to the
// base it got, imports bound), written byte for byte, so that another
// loader's image of the same file at the same base can be compared with it.
// Prints "base 0x%08x size 0x%x".
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

// `args` are the words after "image".  Throws a BenchError for a malformed
// command line (the caller shows the usage); returns 1 with a sentence on
// `err` when the module cannot be loaded or the file not written.
int image_command(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace bench
