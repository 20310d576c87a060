# gaugecheck.exe, the second host for Windows, and its FSSound.dll stand-in:
# built by the modules' cross build, for the same machines (Windows 95 to
# XP, P5 and the x87 only), without a C runtime, importing only kernel32.
# Included by cmake/modules.cmake; the portable core is also built natively
# (gaugecheck/CMakeLists.txt).
enable_language(ASM)

set(GAUGECHECK_SOURCE_DIR "${CMAKE_SOURCE_DIR}/gaugecheck")
# the pack's version, for --version and the program's version resource
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/VERSION")
file(READ "${CMAKE_SOURCE_DIR}/VERSION" WEXA_VERSION)
string(STRIP "${WEXA_VERSION}" WEXA_VERSION)
if(NOT WEXA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "VERSION holds \"${WEXA_VERSION}\", not MAJOR.MINOR.PATCH")
endif()
set(WEXA_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(GAUGECHECK_LINK_FLAGS
    -nostdlib -static-libgcc -s
    -Wl,--disable-auto-import
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
    -Wl,--no-insert-timestamp
    -Wl,--enable-stdcall-fixup
    -Wl,--disable-runtime-pseudo-reloc)

add_library(gaugecheck_fssound SHARED
    gaugecheck/fssound/fssound.c gaugecheck/fssound/fssound.S gaugecheck/fssound/fssound.def)
set_target_properties(gaugecheck_fssound PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME FSSound
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/gaugecheck_standin"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/gaugecheck_standin")
target_compile_options(gaugecheck_fssound PRIVATE $<$<COMPILE_LANGUAGE:C>:${WEXA_MODULE_C_FLAGS}>)
target_link_options(gaugecheck_fssound PRIVATE ${GAUGECHECK_LINK_FLAGS}
    -Wl,--subsystem,windows:4.0 -Wl,-e,_DllMain@12 -Wl,--kill-at)

set(GAUGECHECK_STANDIN "${CMAKE_BINARY_DIR}/gaugecheck_standin/FSSound.dll")
# the self-test's cases, one file the program carries
file(GLOB GAUGECHECK_CASES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/selftest/*/*.txt")
set(GAUGECHECK_BUNDLE "${CMAKE_BINARY_DIR}/selftest_cases.txt")
add_custom_command(
    OUTPUT "${GAUGECHECK_BUNDLE}"
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/selftest -DOUTPUT=${GAUGECHECK_BUNDLE}
            -P ${CMAKE_SOURCE_DIR}/cmake/selftest_bundle.cmake
    DEPENDS ${GAUGECHECK_CASES} "${CMAKE_SOURCE_DIR}/cmake/selftest_bundle.cmake"
    COMMENT "Bundling the self-test's cases")
# the pack's own modules' sums, as this build made them
set(GAUGECHECK_SUMS "${CMAKE_BINARY_DIR}/pack_sums.txt")
set(module_files "")
foreach(module IN LISTS WEXA_GAUGES)
    list(APPEND module_files "$<TARGET_FILE:${module}>")
endforeach()
list(JOIN module_files "|" module_files)
add_custom_command(
    OUTPUT "${GAUGECHECK_SUMS}"
    COMMAND ${CMAKE_COMMAND} "-DFILES=${module_files}" -DOUTPUT=${GAUGECHECK_SUMS}
            -P ${CMAKE_SOURCE_DIR}/cmake/pack_sums.cmake
    DEPENDS ${WEXA_GAUGES} "${CMAKE_SOURCE_DIR}/cmake/pack_sums.cmake"
    COMMENT "The modules' SHA-256 sums, for gaugecheck.exe"
    VERBATIM)
configure_file("${GAUGECHECK_SOURCE_DIR}/gaugecheck.rc.in" "${CMAKE_BINARY_DIR}/gaugecheck.rc" @ONLY)
set_property(SOURCE "${CMAKE_BINARY_DIR}/gaugecheck.rc" APPEND PROPERTY OBJECT_DEPENDS
    "${GAUGECHECK_BUNDLE}" "${GAUGECHECK_STANDIN}" "${GAUGECHECK_SUMS}")

add_executable(gaugecheck
    gaugecheck/core/gc_num.c gaugecheck/core/gc_text.c gaugecheck/core/gc_script.c gaugecheck/core/gc_wave.c
    gaugecheck/core/gc_pe.c gaugecheck/core/gc_sha256.c gaugecheck/core/gc_words.c
    gaugecheck/win/gc_calls.c gaugecheck/win/gc_load.c gaugecheck/win/gc_services.c gaugecheck/win/gc_steps.c
    gaugecheck/win/gc_util.c gaugecheck/win/gc_output.c gaugecheck/win/gc_owncheck.c gaugecheck/win/gc_owncheck.S
    gaugecheck/win/gc_main.c gaugecheck/win/gc_selftest.c gaugecheck/win/gc_simulator.c gaugecheck/win/gc_rt.c
    gaugecheck/win/gc_call.S "${CMAKE_BINARY_DIR}/gaugecheck.rc")
target_compile_definitions(gaugecheck PRIVATE GC_VERSION="${WEXA_VERSION}")
set_target_properties(gaugecheck PROPERTIES SUFFIX ".exe")
target_include_directories(gaugecheck PRIVATE frame gaugecheck/core gaugecheck/win)
# The gauges' variables by name and unit, for the script reader; the events
# the aircraft model answers (gauge_variables.h, gauge_numbers.h); the
# gauges' file versions, for telling an older copy (gauge_table.h).
wexa_gauge_table_header(gaugecheck)
# Windows grows a thread's stack one guard page at a time, and without
# stack probes a frame larger than a page could step over it: frames stay
# small (big buffers are static).
target_compile_options(gaugecheck PRIVATE $<$<COMPILE_LANGUAGE:C>:${WEXA_MODULE_C_FLAGS} -Wframe-larger-than=2048>)
target_link_options(gaugecheck PRIVATE ${GAUGECHECK_LINK_FLAGS}
    -Wl,--subsystem,console:4.0 -Wl,-e,_gc_entry@0)
target_link_libraries(gaugecheck PRIVATE kernel32 gcc)
add_dependencies(gaugecheck gaugecheck_fssound)
add_custom_command(TARGET gaugecheck POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${WEXA_DIST_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:gaugecheck>" "${WEXA_DIST_DIR}/"
    VERBATIM)

# The number core as the program has it, in a DLL the bench's CPU can call:
# gaugecheck_core_i386_test runs this machine code against the native
# references (gaugecheck/CMakeLists.txt).
add_library(gaugecheck_core_i386 SHARED
    gaugecheck/core/gc_num.c gaugecheck/core/gc_text.c gaugecheck/tests/core_i386.c)
set_target_properties(gaugecheck_core_i386 PROPERTIES PREFIX "" OUTPUT_NAME gaugecheck_core_i386)
target_include_directories(gaugecheck_core_i386 PRIVATE gaugecheck/core frame)
target_compile_options(gaugecheck_core_i386 PRIVATE ${WEXA_MODULE_C_FLAGS})
target_link_options(gaugecheck_core_i386 PRIVATE ${GAUGECHECK_LINK_FLAGS}
    -Wl,--subsystem,windows:4.0 -Wl,-e,_DllMain@12 -Wl,--kill-at)
target_link_libraries(gaugecheck_core_i386 PRIVATE gcc)
