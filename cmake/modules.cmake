# The gauge modules, built with the MinGW-w64 toolchain file.  Included by the
# top-level CMakeLists.txt when it is configured for Windows (the native
# build drives this as an external project).
enable_language(RC)

set(WEXA_DIST_DIR "${CMAKE_SOURCE_DIR}/dist" CACHE PATH "where the built modules go")

# No C runtime and no imports: a module that needs a runtime DLL the user
# lacks fails to load.  The host's machines go back to the Pentium (P5):
# integer code for it and the x87 only, no MMX, SSE, CMOV or FCOMI.  The
# sources keep their results independent of the x87 state (frame/float64.h).
set(WEXA_MODULE_C_FLAGS
    -std=gnu11 -O2 -Wall -Wextra -Werror
    -march=pentium -mtune=pentium -mno-accumulate-outgoing-args -mno-stack-arg-probe -mpreferred-stack-boundary=2 -mfpmath=387 -mno-mmx -mno-sse
    -ffreestanding -fno-builtin -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-ident -fno-toplevel-reorder)
# Our own linker script: constants in a read-only .rdata (the default DLL
# script folds them into .data for auto-import) and no import directory in
# a module that imports nothing.  Windows GUI subsystem and OS 4.0, as the
# loaders of Windows 95 to XP expect of a DLL.
set(WEXA_MODULE_LINK_FLAGS
    -nostdlib -static-libgcc -s
    -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/gauge_module.ld
    -Wl,--disable-auto-import
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,-e,_DllMain@12
    -Wl,--no-insert-timestamp
    -Wl,--enable-stdcall-fixup
    -Wl,--disable-runtime-pseudo-reloc)

# Import library of FSSound.dll, by ordinal only.
set(FSSOUND_IMPLIB "${CMAKE_BINARY_DIR}/libfssound.a")
add_custom_command(
    OUTPUT "${FSSOUND_IMPLIB}"
    COMMAND ${CMAKE_DLLTOOL} -k -d "${CMAKE_SOURCE_DIR}/boost_pump_switch/FSSound.def" -l "${FSSOUND_IMPLIB}"
    DEPENDS "${CMAKE_SOURCE_DIR}/boost_pump_switch/FSSound.def"
    COMMENT "Import library for FSSound.dll")
add_custom_target(fssound_implib DEPENDS "${FSSOUND_IMPLIB}")

add_library(gauge_frame STATIC frame/gauge_frame.c)
target_include_directories(gauge_frame PUBLIC frame)
target_compile_options(gauge_frame PRIVATE ${WEXA_MODULE_C_FLAGS})

# The modules and their facts: facts/gauges.ini, through its reader.
include(${CMAKE_SOURCE_DIR}/cmake/gauge_table.cmake)
wexa_read_gauge_table()

# wexa_gauge_module(NAME SOURCES... [LIBS libs...] [TARGET T DEST DIR])
# Builds NAME.gau from the frame, the gauge's sources and resources/NAME/,
# with the module's facts from the table (gauge_facts.h), as target NAME
# (or T) copied into WEXA_DIST_DIR (or DIR).
function(wexa_gauge_module name)
    cmake_parse_arguments(ARG "" "TARGET;DEST" "SOURCES;LIBS" ${ARGN})
    set(target ${name})
    set(dest "${WEXA_DIST_DIR}")
    if(ARG_TARGET)
        set(target ${ARG_TARGET})
        set(dest "${ARG_DEST}")
    endif()
    set(res_dir "${CMAKE_SOURCE_DIR}/resources/${name}")
    if(NOT EXISTS "${res_dir}/module.rc")
        message(FATAL_ERROR "facts/gauges.ini names ${name}, but there is no resources/${name}/module.rc")
    endif()
    set(facts_dir "${WEXA_FACTS_DIR}/${name}")
    set(GAUGE_NAME ${name})
    configure_file("${CMAKE_SOURCE_DIR}/frame/module.def.in" "${CMAKE_BINARY_DIR}/${name}.def" @ONLY)

    add_library(${target} SHARED ${ARG_SOURCES} "${res_dir}/module.rc" "${CMAKE_BINARY_DIR}/${name}.def")
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".gau" OUTPUT_NAME ${name})
    if(ARG_TARGET)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${target}"
            ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${target}")
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C>:${WEXA_MODULE_C_FLAGS}>)
    target_include_directories(${target} PRIVATE frame "${res_dir}" "${facts_dir}")
    target_link_options(${target} PRIVATE ${WEXA_MODULE_LINK_FLAGS})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/gauge_module.ld")
    # Windres finds the bitmaps and the version template through -I.
    set_property(SOURCE "${res_dir}/module.rc" APPEND PROPERTY OBJECT_DEPENDS
        "${CMAKE_SOURCE_DIR}/frame/version.rc" "${facts_dir}/gauge_facts.h")
    file(GLOB res_files CONFIGURE_DEPENDS "${res_dir}/*.bmp" "${res_dir}/*.wav")
    set_property(SOURCE "${res_dir}/module.rc" APPEND PROPERTY OBJECT_DEPENDS ${res_files})
    target_link_libraries(${target} PRIVATE gauge_frame ${ARG_LIBS} gcc)

    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dest}"
        COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${dest}/"
        VERBATIM)
endfunction()

# One module for each gauge of the table, from the sources it names; a
# module that imports FSSound.dll links its import library.
# (The reader lets a module import FSSound.dll alone.)
foreach(module IN LISTS WEXA_GAUGES)
    if("FSSound.dll" IN_LIST WEXA_GAUGE_${module}_imports)
        wexa_gauge_module(${module} SOURCES ${WEXA_GAUGE_${module}_sources} LIBS "${FSSOUND_IMPLIB}")
        add_dependencies(${module} fssound_implib)
    else()
        wexa_gauge_module(${module} SOURCES ${WEXA_GAUGE_${module}_sources})
    endif()
endforeach()
include(gaugecheck/gaugecheck.cmake)

# Mutants for the tests (never shipped): each module built from a copy of its
# sources with one fault put in, into WEXA_MUTANTS_DIR/<mutant>/ under the
# module's own file name.  The tests show that the checks catch each one.
if(WEXA_MUTANTS_DIR)
    include(cmake/mutants.cmake)
endif()
