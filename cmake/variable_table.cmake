# Writes the C header of the gauges' variables from facts/variables.tsv:
#   cmake -DIN=facts/variables.tsv -DOUT=.../gauge_variables.h -P variable_table.cmake
# Each row becomes one entry of wexa_variables[]; a row that does not have
# its five fields stops the build with the line named.
file(STRINGS "${IN}" lines)
set(rows "")
set(number 0)
foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
        continue()
    endif()
    # A ';' in the text would split CMake's list: it is kept aside.
    string(REPLACE ";" "@SEMICOLON@" line "${line}")
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 5)
        message(FATAL_ERROR "${IN}:${number}: expected 5 fields separated by tabs, found ${count}")
    endif()
    list(GET fields 0 var)
    list(GET fields 1 name)
    list(GET fields 2 unit)
    list(GET fields 3 full)
    list(GET fields 4 what)
    if(NOT var MATCHES "^[0-9]+$" OR NOT name MATCHES "^[a-z][a-z0-9_]*$" OR NOT (full MATCHES "^[0-9]+$" OR full STREQUAL "-"))
        message(FATAL_ERROR "${IN}:${number}: a number, a lower-case name and a full scale (or -) were expected")
    endif()
    if(unit STREQUAL "-")
        set(unit "")
    endif()
    if(full STREQUAL "-")
        set(full "0")
    endif()
    string(REPLACE "@SEMICOLON@" ";" what "${what}")
    string(REPLACE "\\" "\\\\" what "${what}")
    string(REPLACE "\"" "\\\"" what "${what}")
    string(APPEND rows "    {${var}u, \"${name}\", \"${unit}\", ${full}.0, \"${what}\"},\n")
endforeach()
file(WRITE "${OUT}.tmp" "/* The simulator variables the gauges read.  Made by the build from
 * facts/variables.tsv (cmake/variable_table.cmake): change that file, not this. */
#ifndef WEXA_GAUGE_VARIABLES_H
#define WEXA_GAUGE_VARIABLES_H

typedef struct wexa_variable {
    unsigned number;
    const char *name;
    const char *unit;  /* \"psf\", or \"\" for none */
    double full_scale; /* what 100 % is, or 0 */
    const char *what;
} wexa_variable;

static const wexa_variable wexa_variables[] = {
${rows}};

#define WEXA_VARIABLE_COUNT (sizeof wexa_variables / sizeof wexa_variables[0])

#endif
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
