// Files from outside the bench (modules, scripts, panel.cfg, background
// bitmaps) all come in through here, so that each gets the same checks:
// only a regular file is opened (a FIFO would wait for a writer, a device
// may never end), the caller's size limit is checked before a byte is read,
// and no more than that limit is read whatever the file does meanwhile.
// Lines are capped the same way, while they are read.
//
// Refusals are BenchError sentences without the path ("it is a FIFO, not a
// regular file"); each caller puts the path, or the module's name, in front.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// "a folder", "a FIFO", "a device" or "a socket" when `path` is one of
// those, else "" (a regular file, or nothing there: opening says why).
std::string special_file_kind(const std::string &path);

// A file itself, whatever path spells it (links followed, `.` and `//`
// and hard links alike): its device and inode.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
// The file `path` names now; nullopt when there is none.
std::optional<FileIdentity> file_identity(const std::string &path);
// The file behind an open descriptor (0, 1, 2: the standard streams).
std::optional<FileIdentity> descriptor_identity(int fd);

class OutsideFile {
public:
    // Opens `path` for reading.  `what` is what the file should be, for the
    // sentence about a folder: "it is a folder, not a script".  What is not
    // a regular file is refused before it is opened.
    OutsideFile(const std::string &path, std::string_view what);
    ~OutsideFile();
    OutsideFile(const OutsideFile &) = delete;
    OutsideFile &operator=(const OutsideFile &) = delete;

    uint64_t size() const { return size_; }
    // Up to `count` bytes from `offset`; fewer only where the file ends.
    std::vector<uint8_t> read(uint64_t offset, uint64_t count) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// "4 MiB", "128 MiB", "512 KiB": a limit as the sentences give it.
std::string size_words(uint64_t bytes);

// The whole of a file of at most `limit` bytes.  A larger one is refused
// before reading: "the file is larger than the bench's limit of 4 MiB".
std::vector<uint8_t> read_outside_file(const std::string &path, uint64_t limit, std::string_view what);

// The longest line the bench reads of a script or panel.cfg.
constexpr size_t kMaxLineLength = 65536;
// "the line is longer than the bench reads (65536 characters)"
std::string overlong_line_sentence();

// Reads one line, without its '\n', into `line`; false at the end of the
// input.  A line longer than kMaxLineLength is refused while it is read,
// so that standard input without a newline cannot fill memory.
bool read_capped_line(std::istream &in, std::string &line);

// The number (from 1) of the first line of `text` that is longer than
// kMaxLineLength, without its line end; 0 when there is none.
unsigned first_overlong_line(std::string_view text);

}  // namespace bench
