// The one reader of files from outside (modules, scripts, panel.cfg,
// backgrounds), its line cap, and the check of files written: tables over
// small files made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checked_output.h"
#include "errors.h"
#include "outside_file.h"

namespace {

namespace fs = std::filesystem;

// Each process uses its own temporary folder, holding every kind of path the reader must tell
// apart. Entries left over from an earlier run of the same process id are removed before the files
// are made.
class OutsideFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("gaugebench-outside-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "ten") << "0123456789";
        std::ofstream(dir_ / "empty");
        ::mkfifo((dir_ / "fifo").c_str(), 0600);
        // A link named loop that points at loop, so resolving it never ends.
        fs::create_symlink("loop", dir_ / "loop");
        fs::create_symlink("nowhere", dir_ / "dangling");
        fs::create_symlink("ten", dir_ / "link-to-ten");
        std::ofstream(dir_ / "sparse").close();
        // One GiB of holes, used to test the size limit.
        fs::resize_file(dir_ / "sparse", uint64_t(1) << 30);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Absolute paths such as /dev/zero are used as given; every other name is taken inside the
    // fixture's folder.
    std::string path(const std::string &name) const { return name[0] == '/' ? name : (dir_ / name).string(); }
    fs::path dir_;
};

// A limit equal to the file's size passes, and one byte under it refuses. A limit of 4 << 20 is
// written as 4 MiB in the sentence.
TEST_F(OutsideFiles, OneReaderWithOneSentenceForEachRefusal) {
    struct Row {
        const char *name;
        uint64_t limit;
        std::string want;  // the bytes read, or the sentence
    } rows[] = {
        {"ten", 10, "0123456789"},
        {"empty", 10, ""},
        {"link-to-ten", 10, "0123456789"},
        {"ten", 9, "the file is larger than the bench's limit of 9 bytes"},
        {"sparse", uint64_t(4) << 20, "the file is larger than the bench's limit of 4 MiB"},
        {"folder", 10, "it is a folder, not a test file"},
        {"fifo", 10, "it is a FIFO, not a regular file"},
        {"/dev/zero", 10, "it is a device, not a regular file"},
        {"none", 10, "there is no such file"},
        {"loop", 10, "its symbolic links lead round in a loop"},
        {"dangling", 10, "it is a symbolic link to a file that is not there"},
        {"ten/inside", 10, "a part of its path is not a folder"},
    };
    for (const Row &r : rows) {
        std::string got;
        try {
            std::vector<uint8_t> bytes = bench::read_outside_file(path(r.name), r.limit, "a test file");
            got.assign(bytes.begin(), bytes.end());
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, r.want) << r.name << ", limit " << r.limit;
    }
}

// Reads are clipped at the file's end: offset 8 with count 100 yields the two bytes left. A read
// at or past the end yields nothing rather than an error.
TEST_F(OutsideFiles, PartsOfAFileAreReadAsAsked) {
    bench::OutsideFile f(path("ten"), "a test file");
    struct Row {
        uint64_t offset, count;
        std::string want;
    } rows[] = {{0, 4, "0123"}, {8, 100, "89"}, {10, 5, ""}, {100, 5, ""}};
    for (const Row &r : rows) {
        std::vector<uint8_t> bytes = f.read(r.offset, r.count);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.want) << r.offset << "+" << r.count;
    }
}

// A file may grow between being measured and being read: what is there
// when it is read counts, up to what was asked for, whether the growth fits
// in the small read that looks past the size measured or needs more.
TEST_F(OutsideFiles, AFileThatGrewSinceItWasMeasuredIsReadAsItIsNow) {
    // The file is opened at 10 bytes, then grows by `grow` bytes before the read. For example,
    // growing by 3 with a count of 100 reads 13 bytes, and growing by 10000 with a count of 5000
    // stops at the 5000 asked for.
    struct Row {
        const char *name;
        size_t grow;
        uint64_t count;
        size_t want;  // bytes read
    } rows[] = {
        {"a few bytes more", 3, 100, 13},
        {"more than a page more", 10000, 1 << 20, 10010},
        {"more than was asked for", 10000, 5000, 5000},
        {"not at all", 0, 100, 10},
    };
    for (const Row &r : rows) {
        std::string now = "0123456789";
        std::ofstream(path("growing"), std::ios::binary) << now;
        bench::OutsideFile f(path("growing"), "a test file");
        for (size_t i = 0; i < r.grow; ++i) now += char('a' + i % 26);
        // Appends only the part past the first ten characters, so that the file's content equals
        // `now`.
        std::ofstream(path("growing"), std::ios::binary | std::ios::app) << now.substr(10);
        std::vector<uint8_t> bytes = f.read(0, r.count);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), now.substr(0, r.want)) << r.name;
    }
}

// A line of exactly kMaxLineLength characters (65536, as the sentence says) is read, and one
// character more throws. The newline is not counted. first_overlong_line gives the 1-based number
// of the first line over the cap, or 0 if there is none.
TEST(OutsideLines, CappedWhileRead) {
    const std::string longest(bench::kMaxLineLength, 'x');
    struct Row {
        const char *name;
        std::string text;
        std::string want;  // the lines read, each followed by '|', or the sentence
        unsigned want_overlong;
    } rows[] = {
        {"lines", "a\nbb\n\nccc", "a|bb||ccc|", 0},
        {"a newline at the end ends the last line", "a\n", "a|", 0},
        {"the longest line", longest + "\nz", longest + "|z|", 0},
        {"a byte more", "a\n" + longest + "x\n", "a|the line is longer than the bench reads (65536 characters)", 2},
        {"a long line without a newline", longest + "xx", "the line is longer than the bench reads (65536 characters)", 1},
    };
    for (const Row &r : rows) {
        std::istringstream in(r.text);
        std::string got, line;
        try {
            while (bench::read_capped_line(in, line)) got += line + "|";
        } catch (const bench::BenchError &e) {
            got += e.what();
        }
        EXPECT_EQ(got, r.want) << r.name;
        EXPECT_EQ(bench::first_overlong_line(r.text), r.want_overlong) << r.name;
    }
}

TEST(WrittenFiles, WhatDidNotArriveIsASentence) {
    // /dev/full accepts the open and buffers the write, so the failure shows only when the bytes
    // are flushed. close_written_file must turn that failure into the sentence with the system's
    // error text, and must not throw for /dev/null.
    std::ofstream full("/dev/full");
    full << "some bytes the disk has no room for";
    try {
        bench::close_written_file(full, "/dev/full");
        ADD_FAILURE() << "no error";
    } catch (const bench::BenchError &e) {
        EXPECT_STREQ(e.what(), "cannot write /dev/full: No space left on device");
    }
    std::ofstream fine("/dev/null");
    fine << "kept";
    EXPECT_NO_THROW(bench::close_written_file(fine, "/dev/null"));
}

}  // namespace
