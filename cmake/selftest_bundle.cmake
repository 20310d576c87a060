# The self-test's cases (selftest/NAME/*.txt), one file for gaugecheck.exe
# to carry as a resource: each script after a line "#! case NAME/FILE"
# (a comment in the script language).
#
#   cmake -DSOURCE=<selftest folder> -DOUTPUT=<file> -P selftest_bundle.cmake
file(GLOB cases RELATIVE "${SOURCE}" "${SOURCE}/*/*.txt")
list(SORT cases)
set(bundle "")
foreach(case ${cases})
    file(READ "${SOURCE}/${case}" text)
    if(NOT text MATCHES "\n$")
        string(APPEND text "\n")
    endif()
    string(APPEND bundle "#! case ${case}\n${text}")
endforeach()
file(WRITE "${OUTPUT}.new" "${bundle}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
