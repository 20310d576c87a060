// Output is never lost silently.  Whatever a command writes (standard
// output, a trace file, a picture) is checked when it is flushed and
// closed; what did not reach its file or reader (a full disk, a closed
// pipe) is one sentence and a failing exit code, never success.
#pragma once

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

namespace bench {

// Runs a whole command line, then flushes and closes standard output.  When
// any of what the command wrote there was lost, says so on standard error
// ("gaugebench: standard output: No space left on device: what was written
// there is lost") and turns exit code 0 into 1.  A pipe closed by its
// reader ends quietly, with 1, as `head` users expect.
int with_checked_output(const std::function<int()> &command_line);

// Standard output for a command that runs on after its first lines (serve):
// the first write that fails ends the command there, through
// with_checked_output, instead of leaving a server that nobody was told of.
std::ostream &fail_fast_standard_output();

// A picture a step writes (png, frame, a panel's --png) does not go to one
// of the bench's own standard streams, whatever path names it (/dev/stdout,
// or the file standard output is redirected to); with `regular_only` (an
// animation, patched in place at every frame) it goes to a regular file or
// a new one, not to a folder, FIFO, device or socket.  Throws a BenchError
// sentence ("cannot write /dev/stdout: it is the bench's standard output").
void check_picture_target(const std::string &path, bool regular_only);

// Closes a file the command wrote; throws a BenchError sentence ("cannot
// write PATH: No space left on device") when not all of it reached the file.
void close_written_file(std::ofstream &file, const std::string &path);

}  // namespace bench
