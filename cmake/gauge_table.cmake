# The gauge table for CMake.  Its one reader, facts/gauge_table.py, checks
# it and writes into <build>/facts/ what the build takes from it:
# gauge_table.json, which this file reads, and the C headers (gauge_table.h,
# gauge_variables.h, gauge_numbers.h, MODULE/gauge_facts.h).  That happens
# while CMake configures, and again whenever the table or its reader changes.
#
#   include(cmake/gauge_table.cmake)
#   wexa_read_gauge_table()
#
# sets, in the caller's scope:
#   WEXA_GAUGES                   the modules, in the table's order
#   WEXA_GAUGE_<MODULE>_<KEY>     kind, title, shows, version, description,
#                                 preview as written; sources, imports,
#                                 reads (variable names) and sends (event
#                                 numbers) as lists, empty for -
#   WEXA_FACTS_DIR                the folder of what the reader wrote
# A table that breaks its rules stops CMake with the reader's sentence,
# which names the file, the line and the key.
#
#   wexa_gauge_table_header(TARGET)   puts the headers on TARGET's include path
#
# In script mode it writes what the build would from another folder's table:
#   cmake -DFACTS=<facts folder> -DOUT=<folder> -P gauge_table.cmake
get_filename_component(WEXA_FACTS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../facts" ABSOLUTE)

# Runs the reader on the table in FACTS, writing into OUT, and leaves the
# JSON it wrote in the variable JSON.
function(_wexa_run_gauge_table_reader facts out json)
    if(NOT Python3_EXECUTABLE)
        find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
    endif()
    execute_process(
        COMMAND "${Python3_EXECUTABLE}" "${WEXA_FACTS_SOURCE}/gauge_table.py" --facts "${facts}" --write "${out}"
        RESULT_VARIABLE status ERROR_VARIABLE said)
    if(NOT status EQUAL 0)
        string(STRIP "${said}" said)
        message(FATAL_ERROR "${said}")
    endif()
    file(READ "${out}/gauge_table.json" text)
    set(${json} "${text}" PARENT_SCOPE)
endfunction()

# The JSON's gauges as WEXA_GAUGES and WEXA_GAUGE_<MODULE>_<KEY>, in the
# caller's scope.
function(_wexa_gauge_variables json)
    set(modules "")
    string(JSON count LENGTH "${json}" gauges)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON module GET "${json}" gauges ${i} module)
        list(APPEND modules ${module})
        foreach(key kind title shows version description preview)
            string(JSON value GET "${json}" gauges ${i} ${key})
            set(WEXA_GAUGE_${module}_${key} "${value}" PARENT_SCOPE)
        endforeach()
        foreach(key sources imports reads sends)
            set(items "")
            string(JSON length LENGTH "${json}" gauges ${i} ${key})
            if(length GREATER 0)
                math(EXPR end "${length} - 1")
                foreach(j RANGE ${end})
                    string(JSON item GET "${json}" gauges ${i} ${key} ${j})
                    list(APPEND items "${item}")
                endforeach()
            endif()
            set(WEXA_GAUGE_${module}_${key} "${items}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(WEXA_GAUGES "${modules}" PARENT_SCOPE)
endfunction()

# The reader runs once while CMake configures, whichever directory asks first.
function(_wexa_gauge_table_json json)
    get_property(text GLOBAL PROPERTY WEXA_GAUGE_TABLE_JSON)
    if(NOT text)
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            "${WEXA_FACTS_SOURCE}/gauges.ini" "${WEXA_FACTS_SOURCE}/variables.tsv"
            "${WEXA_FACTS_SOURCE}/events.tsv" "${WEXA_FACTS_SOURCE}/gauge_table.py")
        _wexa_run_gauge_table_reader("${WEXA_FACTS_SOURCE}" "${CMAKE_BINARY_DIR}/facts" text)
        set_property(GLOBAL PROPERTY WEXA_GAUGE_TABLE_JSON "${text}")
    endif()
    set(${json} "${text}" PARENT_SCOPE)
endfunction()

macro(wexa_read_gauge_table)
    _wexa_gauge_table_json(_wexa_json)
    _wexa_gauge_variables("${_wexa_json}")
    set(WEXA_FACTS_DIR "${CMAKE_BINARY_DIR}/facts")
endmacro()

# wexa_gauge_table_header(TARGET): the headers made from the table on
# TARGET's include path (and on that of whatever links TARGET).
function(wexa_gauge_table_header target)
    _wexa_gauge_table_json(unused)
    target_include_directories(${target} PUBLIC "${CMAKE_BINARY_DIR}/facts")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FACTS AND DEFINED OUT)
    _wexa_run_gauge_table_reader("${FACTS}" "${OUT}" json)
    _wexa_gauge_variables("${json}")
    message(STATUS "${OUT}: the facts of ${WEXA_GAUGES}")
endif()
