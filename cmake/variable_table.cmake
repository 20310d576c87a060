# Writes the C header of the gauges' variables from facts/variables.tsv:
#   cmake -DIN=facts/variables.tsv -DOUT=.../gauge_variables.h -P variable_table.cmake
# Each row becomes one entry of wexa_variables[]; a row that does not have
# its six fields stops the build with the line named.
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
    if(NOT count EQUAL 6)
        message(FATAL_ERROR "${IN}:${number}: expected 6 fields separated by tabs, found ${count}")
    endif()
    list(GET fields 0 var)
    list(GET fields 1 name)
    list(GET fields 2 unit)
    list(GET fields 3 full)
    list(GET fields 4 range)
    list(GET fields 5 what)
    if(NOT var MATCHES "^[0-9]+$" OR NOT name MATCHES "^[a-z][a-z0-9_]*$" OR NOT (full MATCHES "^[0-9]+$" OR full STREQUAL "-")
       OR NOT range MATCHES "^(-?[0-9]+(\\.[0-9]+)?)\\.\\.(-?[0-9]+(\\.[0-9]+)?)$")
        message(FATAL_ERROR "${IN}:${number}: a number, a lower-case name, a full scale (or -) and a range LOW..HIGH were expected")
    endif()
    set(low "${CMAKE_MATCH_1}")
    set(high "${CMAKE_MATCH_3}")
    foreach(bound low high)
        if(NOT ${bound} MATCHES "\\.")
            string(APPEND ${bound} ".0")
        endif()
    endforeach()
    if(unit STREQUAL "-")
        set(unit "")
    endif()
    if(full STREQUAL "-")
        set(full "0")
    endif()
    string(REPLACE "@SEMICOLON@" ";" what "${what}")
    string(REPLACE "\\" "\\\\" what "${what}")
    string(REPLACE "\"" "\\\"" what "${what}")
    string(APPEND rows "    {${var}u, \"${name}\", \"${unit}\", ${full}.0, ${low}, ${high}, \"${what}\"},\n")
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
    double low, high;  /* what the live page's control for it covers */
    const char *what;  /* \"fuel pressure\" */
} wexa_variable;

static const wexa_variable wexa_variables[] = {
${rows}};

#define WEXA_VARIABLE_COUNT (sizeof wexa_variables / sizeof wexa_variables[0])

#endif
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
