# The SHA-256 sum of each module as this build made it, for gaugecheck.exe
# to carry: its self-test tells a gauge file that is not this pack's copy
# (an older one, or one changed) without the user comparing 64 digits.
# Lines as sha256sum writes them, "SUM  NAME.gau".
#
#   cmake -DFILES=<file>|<file>... -DOUTPUT=<file> -P pack_sums.cmake
string(REPLACE "|" ";" files "${FILES}")
set(text "")
foreach(file IN LISTS files)
    file(SHA256 "${file}" sum)
    get_filename_component(name "${file}" NAME)
    string(APPEND text "${sum}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
