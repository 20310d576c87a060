// `gaugebench previews SCRIPTS MODULES OUT`: runs every preview script
// SCRIPTS/NAME.txt on the module MODULES/NAME.gau, each in a bench of its
// own, writes the pictures its `png` steps ask for and its trace
// (NAME.trace.jsonl) into OUT, then puts all the pictures with their
// captions on one contact sheet, OUT/contact-sheet.png. Pictures made
// elsewhere (the sample panel that `gaugebench panel` draws) can be added
// after them, each on a row of its own across the sheet.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

struct AddedPicture {
    std::string path;     // a PNG file
    std::string caption;  // "CAPTION" or "CAPTION | SUBCAPTION"
};

int previews_command(const std::string &scripts_dir, const std::string &modules_dir, const std::string &out_dir,
                     const std::vector<AddedPicture> &added, std::ostream &out, std::ostream &err);

}  // namespace bench
