# The gauge table, facts/gauges.ini (with the numbers of its variables from
# facts/variables.tsv), for CMake: the modules' build, their mutants, the
# fuzz seeds, and the C header the bench's programs read.
#
#   include(cmake/gauge_table.cmake)
#   wexa_read_gauge_table(${CMAKE_SOURCE_DIR}/facts)
#
# sets, in the caller's scope:
#   WEXA_GAUGES                     the modules, in the table's order
#   WEXA_GAUGE_<MODULE>_<KEY>       each key's value as written (kind, sources, ...)
#   WEXA_GAUGE_<MODULE>_READS       the variables' numbers, a list
#   WEXA_GAUGE_<MODULE>_READ_NAMES  the variables' names, a list
#   WEXA_GAUGE_<MODULE>_WIDTH, _HEIGHT   the natural size
#   WEXA_GAUGE_<MODULE>_THRESHOLD_PSI    a lamp's, as a C double ("8.0")
#   WEXA_GAUGE_<MODULE>_PANEL_X, _PANEL_Y  on the sample panel (empty: not there)
# A table that breaks its form stops CMake with the line named.
#
#   wexa_write_gauge_facts(MODULE FILE)  writes gauge_facts.h of one module
#   wexa_gauge_table_header(TARGET)      makes gauge_table.h (every gauge, as
#                                        C records) before TARGET compiles
#
# In script mode it writes gauge_table.h:
#   cmake -DFACTS=<facts folder> -DOUT=<file> -P gauge_table.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...), in script mode too
set(WEXA_GAUGE_KEYS kind title shows sources imports reads sends threshold size width_mm version description preview
    sample_panel)

# Lines of a text file as a list, each kept whole: brackets and semicolons,
# which a CMake list would take for its own, stand in as @LB@, @RB@, @SC@.
function(_wexa_lines path out)
    file(READ "${path}" text)
    string(REPLACE ";" "@SC@" text "${text}")
    string(REPLACE "[" "@LB@" text "${text}")
    string(REPLACE "]" "@RB@" text "${text}")
    string(REPLACE "\r" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(_wexa_plain text out)
    string(REPLACE "@SC@" ";" text "${text}")
    string(REPLACE "@LB@" "[" text "${text}")
    string(REPLACE "@RB@" "]" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(wexa_read_gauge_table facts)
    set(table "${facts}/gauges.ini")
    set(variables "${facts}/variables.tsv")
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}" "${variables}")
    endif()

    # The variables: name -> number.
    _wexa_lines("${variables}" lines)
    set(number 0)
    set(variable_names "")
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
            continue()
        endif()
        if(NOT line MATCHES "^([0-9]+)\t([a-z][a-z0-9_]*)\t")
            message(FATAL_ERROR "facts/variables.tsv:${number}: a row begins with a number and a lower-case name")
        endif()
        set(_var_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
        list(APPEND variable_names ${CMAKE_MATCH_2})
    endforeach()

    _wexa_lines("${table}" lines)
    set(number 0)
    set(modules "")
    set(module "")
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        set(where "facts/gauges.ini:${number}")
        if(line MATCHES "^@LB@(.*)@RB@$")
            string(STRIP "${CMAKE_MATCH_1}" module)
            if(NOT module MATCHES "^Wexa_[A-Za-z0-9_]+$")
                message(FATAL_ERROR "${where}: a module is named Wexa_ and words joined by underscores")
            endif()
            if(module IN_LIST modules)
                message(FATAL_ERROR "${where}: [${module}] is given twice")
            endif()
            list(APPEND modules ${module})
            set(_line_${module} ${number})
            continue()
        endif()
        if(NOT line MATCHES "^([a-z_]+)[ \t]*=[ \t]*(.+)$")
            message(FATAL_ERROR "${where}: neither a [MODULE] heading, a 'key = value' line nor a # comment")
        endif()
        set(key ${CMAKE_MATCH_1})
        _wexa_plain("${CMAKE_MATCH_2}" value)
        if(module STREQUAL "")
            message(FATAL_ERROR "${where}: '${key}' comes before the first [MODULE] heading")
        endif()
        if(NOT key IN_LIST WEXA_GAUGE_KEYS)
            message(FATAL_ERROR "${where}: ${key} is not one of the keys of a gauge (${WEXA_GAUGE_KEYS})")
        endif()
        if(DEFINED _fact_${module}_${key})
            message(FATAL_ERROR "${where}: ${key} is given twice for ${module}")
        endif()
        set(_fact_${module}_${key} "${value}")
        set(_where_${module}_${key} "${where}")
    endforeach()
    if(NOT modules)
        message(FATAL_ERROR "facts/gauges.ini: no gauge in it")
    endif()

    foreach(module IN LISTS modules)
        foreach(key IN LISTS WEXA_GAUGE_KEYS)
            if(NOT DEFINED _fact_${module}_${key})
                message(FATAL_ERROR "facts/gauges.ini:${_line_${module}}: ${module} has no ${key}")
            endif()
            set(WEXA_GAUGE_${module}_${key} "${_fact_${module}_${key}}" PARENT_SCOPE)
        endforeach()
        set(reads "")
        set(read_names "")
        if(NOT _fact_${module}_reads STREQUAL "-")
            separate_arguments(read_names UNIX_COMMAND "${_fact_${module}_reads}")
        endif()
        foreach(name IN LISTS read_names)
            if(NOT DEFINED _var_${name})
                message(FATAL_ERROR "${_where_${module}_reads}: ${module}: reads names ${name}, which facts/variables.tsv does not list")
            endif()
            list(APPEND reads ${_var_${name}})
        endforeach()
        set(WEXA_GAUGE_${module}_READS "${reads}" PARENT_SCOPE)
        set(WEXA_GAUGE_${module}_READ_NAMES "${read_names}" PARENT_SCOPE)
        if(NOT _fact_${module}_size MATCHES "^([0-9]+) x ([0-9]+)$")
            message(FATAL_ERROR "${_where_${module}_size}: ${module}: size is the natural size, 'W x H' in pixels")
        endif()
        set(WEXA_GAUGE_${module}_WIDTH ${CMAKE_MATCH_1} PARENT_SCOPE)
        set(WEXA_GAUGE_${module}_HEIGHT ${CMAKE_MATCH_2} PARENT_SCOPE)
        if(NOT _fact_${module}_width_mm MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${_where_${module}_width_mm}: ${module}: width_mm is a whole number")
        endif()
        if(NOT _fact_${module}_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
            message(FATAL_ERROR "${_where_${module}_version}: ${module}: version is three numbers, such as 2.0.0")
        endif()
        set(threshold "")
        if(_fact_${module}_kind STREQUAL "pressure_lamp")
            if(NOT _fact_${module}_threshold MATCHES "^([0-9]+)(\\.[0-9]+)? psi$")
                message(FATAL_ERROR "${_where_${module}_threshold}: ${module}: threshold of a lamp is its pressure in psi, such as '8 psi'")
            endif()
            set(threshold "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
            if(NOT CMAKE_MATCH_2)
                string(APPEND threshold ".0")
            endif()
            list(LENGTH reads count)
            if(NOT count EQUAL 1)
                message(FATAL_ERROR "${_where_${module}_reads}: ${module}: reads of a lamp is one pressure")
            endif()
        elseif(NOT _fact_${module}_threshold STREQUAL "-")
            message(FATAL_ERROR "${_where_${module}_threshold}: ${module}: threshold belongs to lamps alone (write -)")
        endif()
        set(WEXA_GAUGE_${module}_THRESHOLD_PSI "${threshold}" PARENT_SCOPE)
        set(x "")
        set(y "")
        if(NOT _fact_${module}_sample_panel STREQUAL "-")
            if(NOT _fact_${module}_sample_panel MATCHES "^([0-9]+), ([0-9]+)$")
                message(FATAL_ERROR "${_where_${module}_sample_panel}: ${module}: sample_panel is 'X, Y' in panel units, or -")
            endif()
            set(x ${CMAKE_MATCH_1})
            set(y ${CMAKE_MATCH_2})
        endif()
        set(WEXA_GAUGE_${module}_PANEL_X "${x}" PARENT_SCOPE)
        set(WEXA_GAUGE_${module}_PANEL_Y "${y}" PARENT_SCOPE)
    endforeach()
    set(WEXA_GAUGES "${modules}" PARENT_SCOPE)
    foreach(name IN LISTS variable_names)
        set(WEXA_VARIABLE_${name} ${_var_${name}} PARENT_SCOPE)
    endforeach()
endfunction()

function(_wexa_c_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(_wexa_write_if_changed path text)
    file(WRITE "${path}.tmp" "${text}")
    file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.tmp")
endfunction()

# gauge_facts.h of one module: what its C sources and its resource script
# take from the table (after wexa_read_gauge_table).  Plain #defines, for C
# and for windres alike.
function(wexa_write_gauge_facts module path)
    string(REPLACE "." "," version "${WEXA_GAUGE_${module}_version}")
    _wexa_c_string("${module}" name)
    _wexa_c_string("${WEXA_GAUGE_${module}_description}" description)
    _wexa_c_string("${WEXA_GAUGE_${module}_version}" version_text)
    set(text "/* The facts of ${module}, from its section of facts/gauges.ini.  Written by
 * the build (cmake/gauge_table.cmake): change the table, not this. */
#ifndef WEXA_GAUGE_FACTS_H
#define WEXA_GAUGE_FACTS_H
#define GAUGE_NAME ${name}
#define GAUGE_DESCRIPTION ${description}
#define GAUGE_VERSION ${version},0
#define GAUGE_VERSION_TEXT ${version_text}
#define GAUGE_WIDTH_MM ${WEXA_GAUGE_${module}_width_mm}
")
    foreach(name number IN ZIP_LISTS WEXA_GAUGE_${module}_READ_NAMES WEXA_GAUGE_${module}_READS)
        string(TOUPPER "${name}" upper)
        string(APPEND text "#define VAR_${upper} ${number}\n")
    endforeach()
    if(WEXA_GAUGE_${module}_kind STREQUAL "pressure_lamp")
        string(TOUPPER "${WEXA_GAUGE_${module}_READ_NAMES}" upper)
        string(APPEND text "#define LAMP_VARIABLE VAR_${upper}
#define LAMP_THRESHOLD_PSI ${WEXA_GAUGE_${module}_THRESHOLD_PSI}
")
    endif()
    string(APPEND text "#endif\n")
    _wexa_write_if_changed("${path}" "${text}")
endfunction()

# gauge_table.h: every gauge as a C record, for the bench's programs (the
# live page's default gauges, the benchmark, the fuzz targets, the artwork
# generator, the lifetime test).
set(WEXA_GAUGE_MOST_VARIABLES 8)
function(_wexa_write_gauge_table_header facts path)
    wexa_read_gauge_table("${facts}")
    set(rows "")
    foreach(module IN LISTS WEXA_GAUGES)
        _wexa_c_string("${module}" name)
        _wexa_c_string("${WEXA_GAUGE_${module}_kind}" kind)
        _wexa_c_string("${WEXA_GAUGE_${module}_version}" version)
        _wexa_c_string("${WEXA_GAUGE_${module}_preview}" preview)
        set(sends "${WEXA_GAUGE_${module}_sends}")
        if(sends STREQUAL "-")
            set(sends "")
        endif()
        separate_arguments(sends UNIX_COMMAND "${sends}")
        set(READS "${WEXA_GAUGE_${module}_READS}")
        foreach(list READS sends)
            set(numbers "${${list}}")
            list(LENGTH numbers count)
            if(count GREATER_EQUAL WEXA_GAUGE_MOST_VARIABLES)
                message(FATAL_ERROR "facts/gauges.ini: ${module} names ${count} ${list}; gauge_table.h holds fewer than ${WEXA_GAUGE_MOST_VARIABLES}")
            endif()
            list(TRANSFORM numbers APPEND "u")
            list(APPEND numbers 0)
            string(REPLACE ";" ", " c_${list} "${numbers}")
        endforeach()
        set(threshold "${WEXA_GAUGE_${module}_THRESHOLD_PSI}")
        if(threshold STREQUAL "")
            set(threshold "0.0")
        endif()
        set(on_panel 1)
        set(x "${WEXA_GAUGE_${module}_PANEL_X}")
        set(y "${WEXA_GAUGE_${module}_PANEL_Y}")
        if(x STREQUAL "")
            set(on_panel 0)
            set(x 0)
            set(y 0)
        endif()
        string(APPEND rows "    {${name}, ${kind}, {${c_READS}}, {${c_sends}}, ${threshold}, "
            "${WEXA_GAUGE_${module}_WIDTH}, ${WEXA_GAUGE_${module}_HEIGHT}, ${WEXA_GAUGE_${module}_width_mm}, "
            "${version}, ${preview}, ${on_panel}, ${x}, ${y}},\n")
    endforeach()
    _wexa_write_if_changed("${path}" "/* The Wexa gauges, one record each.  Made by the build from facts/gauges.ini
 * and facts/variables.tsv (cmake/gauge_table.cmake): change those, not this. */
#ifndef WEXA_GAUGE_TABLE_H
#define WEXA_GAUGE_TABLE_H

#define WEXA_GAUGE_MOST_VARIABLES ${WEXA_GAUGE_MOST_VARIABLES}

typedef struct wexa_gauge {
    const char *module;      /* file name without .gau, and the gauge's own name */
    const char *kind;        /* pressure_lamp, prop_control or boost_pump_switch */
    unsigned reads[WEXA_GAUGE_MOST_VARIABLES];  /* variable numbers, then 0 */
    unsigned sends[WEXA_GAUGE_MOST_VARIABLES];  /* event numbers, then 0 */
    double threshold_psi;    /* a lamp's: lit below it; 0 for the others */
    int width, height;       /* natural size: the background picture's, pixels */
    int width_mm;            /* the gauge header's nominal width */
    const char *version;     /* its own file version, \"2.0.0\" */
    const char *preview;     /* prefix of its pictures in previews/ */
    int on_sample_panel;     /* the sample panel shows it at panel_x, panel_y */
    int panel_x, panel_y;
} wexa_gauge;

static const wexa_gauge wexa_gauges[] = {
${rows}};

#define WEXA_GAUGE_COUNT (sizeof wexa_gauges / sizeof wexa_gauges[0])

#endif
")
endfunction()

# wexa_gauge_table_header(TARGET): gauge_table.h (one for the whole build,
# in its generated/ folder) before TARGET compiles, on TARGET's include path.
function(wexa_gauge_table_header target)
    set(out_dir "${CMAKE_BINARY_DIR}/generated")
    get_filename_component(facts "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../facts" ABSOLUTE)
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    if(NOT TARGET wexa_gauge_table)
        add_custom_command(OUTPUT "${out_dir}/gauge_table.h"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
            COMMAND ${CMAKE_COMMAND} -DFACTS=${facts} -DOUT=${out_dir}/gauge_table.h -P ${script}
            DEPENDS "${facts}/gauges.ini" "${facts}/variables.tsv" "${script}"
            COMMENT "Writing gauge_table.h from facts/gauges.ini"
            VERBATIM)
        add_custom_target(wexa_gauge_table DEPENDS "${out_dir}/gauge_table.h")
    endif()
    add_dependencies(${target} wexa_gauge_table)
    target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FACTS AND DEFINED OUT)
    _wexa_write_gauge_table_header("${FACTS}" "${OUT}")
endif()
