#include "outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>

#include "errors.h"

namespace bench {

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "";
}

[[noreturn]] void refuse_kind(const std::string &kind, std::string_view what) {
    if (kind == "a folder") throw BenchError("it is a folder, not " + std::string(what));
    throw BenchError("it is " + kind + ", not a regular file");
}

// Why stat() or open() of `path` failed with `error`, as one sentence.
[[noreturn]] void refuse_error(const std::string &path, int error) {
    struct stat link;
    switch (error) {
    case ENOENT:
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw BenchError("it is a symbolic link to a file that is not there");
        throw BenchError("there is no such file");
    case ELOOP: throw BenchError("its symbolic links lead round in a loop");
    case EACCES:
    case EPERM: throw BenchError("it is not readable (permission denied)");
    case ENOTDIR: throw BenchError("a part of its path is not a folder");
    case ENAMETOOLONG: throw BenchError("its name is longer than the system takes");
    default: throw BenchError(std::string("it cannot be opened (") + std::strerror(error) + ")");
    }
}

}  // namespace

std::string special_file_kind(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    return kind_of(st.st_mode);
}

std::optional<FileIdentity> file_identity(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<FileIdentity> descriptor_identity(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

OutsideFile::OutsideFile(const std::string &path, std::string_view what) {
    // Checked before opening: opening a FIFO waits for a writer, opening a
    // device may do something.  Checked again on what was opened, in case
    // the name was pointed elsewhere in between; O_NONBLOCK keeps even that
    // open from waiting.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) refuse_error(path, errno);
    if (std::string kind = kind_of(st.st_mode); !kind.empty()) refuse_kind(kind, what);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) refuse_error(path, errno);
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string kind = kind_of(st.st_mode);
        ::close(fd_);
        refuse_kind(kind.empty() ? "not a regular file" : kind, what);
    }
    size_ = uint64_t(st.st_size);
}

OutsideFile::~OutsideFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<uint8_t> OutsideFile::read(uint64_t offset, uint64_t count) const {
    // Memory follows what is there, not what is asked for: a file that
    // grows after it was measured costs only what it grew by, up to `count`.
    constexpr uint64_t kChunk = 1 << 20;
    std::vector<uint8_t> out;
    uint64_t expected = size_ > offset ? std::min(count, size_ - offset) : 0;
    out.reserve(size_t(expected));
    auto read_at = [&](uint8_t *into, uint64_t want, uint64_t at) {
        ssize_t got;
        do got = ::pread(fd_, into, size_t(want), off_t(offset + at));
        while (got < 0 && errno == EINTR);
        if (got < 0) throw BenchError(std::string("the file cannot be read (") + std::strerror(errno) + ")");
        return size_t(got);
    };
    while (out.size() < count) {
        size_t had = out.size();
        if (had == expected) {
            // All that was measured is in: whether there is more is asked
            // with a small read of its own, so that the usual file, which
            // did not grow, costs no chunk-sized buffer to find that out.
            uint8_t probe[4096];
            size_t got = read_at(probe, std::min<uint64_t>(count - had, sizeof probe), had);
            if (got == 0) break;
            out.insert(out.end(), probe, probe + got);
            continue;
        }
        uint64_t want = std::min(count - had, had < expected ? expected - had : kChunk);
        out.resize(had + size_t(want));
        size_t got = read_at(out.data() + had, want, had);
        out.resize(had + got);
        if (got == 0) break;
    }
    return out;
}

std::string size_words(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::vector<uint8_t> read_outside_file(const std::string &path, uint64_t limit, std::string_view what) {
    OutsideFile file(path, what);
    std::string too_large = "the file is larger than the bench's limit of " + size_words(limit);
    if (file.size() > limit) throw BenchError(too_large);
    // One byte past the limit tells a file that grew since it was measured.
    std::vector<uint8_t> bytes = file.read(0, limit + 1);
    if (bytes.size() > limit) throw BenchError(too_large);
    return bytes;
}

std::string overlong_line_sentence() {
    return "the line is longer than the bench reads (" + std::to_string(kMaxLineLength) + " characters)";
}

bool read_capped_line(std::istream &in, std::string &line) {
    line.clear();
    bool any = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') break;
        if (line.size() >= kMaxLineLength) throw BenchError(overlong_line_sentence());
        line.push_back(char(c));
    }
    return any;
}

unsigned first_overlong_line(std::string_view text) {
    unsigned number = 1;
    for (size_t at = 0; at <= text.size(); ++number) {
        size_t end = std::min(text.find('\n', at), text.size());
        if (end - at > kMaxLineLength) return number;
        at = end + 1;
    }
    return 0;
}

}  // namespace bench
