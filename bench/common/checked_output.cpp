#include "checked_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "errors.h"
#include "outside_file.h"

namespace bench {

namespace {

std::string reason(int error) { return error ? std::strerror(error) : "a write failed"; }

// Thrown by standard output in fail-fast mode, and caught only by
// with_checked_output: no handler of the bench's own errors mistakes it.
struct OutputLost {};

// std::cout's buffer while a command runs: it writes to file descriptor 1
// itself, so that the first failed write is known with its reason (stdio
// keeps only that some write failed).  Line-buffered on a terminal, as
// stdio would be, so that a long run shows its lines as they come.
class StandardOutput : public std::streambuf {
public:
    StandardOutput() : line_buffered_(::isatty(1) == 1) { setp(buffer_, buffer_ + sizeof buffer_); }

    bool lost() const { return lost_; }
    int error() const { return error_; }
    void set_fail_fast(bool on) { fail_fast_ = on; }
    bool drain() {
        const char *p = pbase();
        size_t left = size_t(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        while (left && !lost_) {
            ssize_t written = ::write(1, p, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                lost_ = true;
                error_ = written < 0 ? errno : 0;
                break;
            }
            p += written;
            left -= size_t(written);
        }
        if (lost_ && fail_fast_) throw OutputLost{};
        return !lost_;
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        if (line_buffered_ && c == '\n' && !drain()) return traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            if (pptr() == epptr() && !drain()) return done;
            std::streamsize room = std::min<std::streamsize>(n - done, epptr() - pptr());
            std::memcpy(pptr(), s + done, size_t(room));
            pbump(int(room));
            done += room;
        }
        if (line_buffered_ && std::memchr(s, '\n', size_t(n)) && !drain()) return 0;
        return n;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    char buffer_[1 << 16];
    bool line_buffered_;
    bool lost_ = false;
    int error_ = 0;
    bool fail_fast_ = false;
};

StandardOutput *active = nullptr;

}  // namespace

int with_checked_output(const std::function<int()> &command_line) {
    StandardOutput out;
    std::streambuf *before = std::cout.rdbuf(&out);
    active = &out;
    int code = 0;
    try {
        code = command_line();
    } catch (const OutputLost &) {
        code = 1;
    }
    out.set_fail_fast(false);
    std::cout.flush();
    out.drain();
    std::cout.rdbuf(before);
    active = nullptr;
    // Closing can report what a write did not (a file system that stores
    // late); a standard output that was never open has nothing to lose.
    bool lost = out.lost();
    int error = out.error();
    errno = 0;
    if (!lost && ::close(1) != 0 && errno != EBADF) {
        lost = true;
        error = errno;
    }
    if (!lost) return code;
    // The reader went away (`| head` with SIGPIPE ignored): it has what it
    // wanted, so no sentence, but no success either.
    if (error != EPIPE)
        std::cerr << "gaugebench: standard output could not be written (" << reason(error)
                  << "): what the command wrote there is lost" << std::endl;
    return code ? code : 1;
}

std::ostream &fail_fast_standard_output() {
    static std::ostream out(nullptr);
    out.rdbuf(std::cout.rdbuf());
    if (active) active->set_fail_fast(true);
    // The buffer's exception passes through the stream, as a stream does
    // with what its buffer throws when told to.
    out.exceptions(std::ios::badbit);
    return out;
}

void check_picture_target(const std::string &path, bool regular_only) {
    static const char *const kStreams[] = {"standard input", "standard output", "standard error"};
    std::optional<FileIdentity> target = file_identity(path);
    if (!target) return;  // nothing there yet
    for (int fd = 0; fd < 3; ++fd)
        if (descriptor_identity(fd) == target)
            throw BenchError("cannot write " + one_line(path) + ": it is the bench's " + kStreams[fd]);
    if (std::string kind = special_file_kind(path); regular_only && !kind.empty())
        throw BenchError("cannot write " + one_line(path) + ": it is " + kind + ", not a regular file");
}

void close_written_file(std::ofstream &file, const std::string &path) {
    errno = 0;
    file.flush();
    int error = file ? 0 : errno;
    bool lost = !file;
    file.close();
    if (!file) {
        if (!error) error = errno;
        lost = true;
    }
    if (lost) throw BenchError("cannot write " + one_line(path) + ": " + reason(error));
}

}  // namespace bench
