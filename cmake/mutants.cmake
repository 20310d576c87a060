# The mutants: one fault each, put into a copy of the real sources.  A copy
# whose text to replace is gone stops the configure step, so a mutant is
# never quietly the real module.  Which modules they are comes from the
# gauge table (facts/gauges.ini), by kind:
#
#   PREVIEW_threshold_ulp  for every lamp (fuel_threshold_ulp, ...): the
#       lamp's threshold one double lower (1151.9999999999998 psf for
#       1152): the lamp goes dark one double early
#   prop_no_x87_bracket  the knob: the lever's arithmetic as plain C under
#       the host's control word, without the knob's own (its
#       fnstenv/fldcw/fldenv)
#   switch_clobbers_esi  the switch: the click handler returns with ESI
#       changed, a register the host expects kept

set(mutant_src "${CMAKE_BINARY_DIR}/mutant-sources")

# wexa_patched_copy(MUTANT FILE [OLD_VAR NEW_VAR]): copies FILE (relative to
# the source folder) into mutant-sources/MUTANT/, the text in variable
# OLD_VAR replaced by the text in NEW_VAR (passed by name: C text holds
# semicolons, which a CMake argument list would split).
function(wexa_patched_copy mutant file)
    set(path "${CMAKE_SOURCE_DIR}/${file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(READ "${path}" text)
    if(ARGC EQUAL 4)
        string(FIND "${text}" "${${ARGV2}}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "mutant ${mutant}: ${file} no longer holds the text to replace:\n${${ARGV2}}")
        endif()
        string(REPLACE "${${ARGV2}}" "${${ARGV3}}" text "${text}")
    endif()
    get_filename_component(name "${file}" NAME)
    file(WRITE "${mutant_src}/${mutant}/${name}" "${text}")
endfunction()

function(wexa_mutant mutant name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(sources "")
    foreach(source ${ARG_SOURCES})
        if(IS_ABSOLUTE "${source}")
            list(APPEND sources "${source}")
        else()
            list(APPEND sources "${mutant_src}/${mutant}/${source}")
        endif()
    endforeach()
    wexa_gauge_module(${name} TARGET mutant_${mutant} DEST "${WEXA_MUTANTS_DIR}/${mutant}"
        SOURCES ${sources} LIBS ${ARG_LIBS})
    # the mutant's own copy of a header comes before the real one
    target_include_directories(mutant_${mutant} BEFORE PRIVATE "${mutant_src}/${mutant}")
    target_compile_options(mutant_${mutant} PRIVATE -Wno-error -Wno-unused-const-variable)
endfunction()

# The one module of a kind that has a mutant of its own.
function(wexa_module_of_kind kind out)
    set(found "")
    foreach(module IN LISTS WEXA_GAUGES)
        if(WEXA_GAUGE_${module}_kind STREQUAL kind)
            list(APPEND found ${module})
        endif()
    endforeach()
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "the mutants of kind ${kind} expect one such module in facts/gauges.ini, not '${found}'")
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The lamps: one ulp below the threshold.
foreach(module IN LISTS WEXA_GAUGES)
    if(NOT WEXA_GAUGE_${module}_kind STREQUAL "pressure_lamp")
        continue()
    endif()
    set(mutant ${WEXA_GAUGE_${module}_preview}_threshold_ulp)
    set(old "lamp_threshold_psf = (threshold_psi) * PSF_PER_PSI")
    set(new "lamp_threshold_psf = __builtin_nextafter((threshold_psi) * PSF_PER_PSI, 0.0)")
    wexa_patched_copy(${mutant} lamps/pressure_lamp.h old new)
    set(sources "")
    foreach(source IN LISTS WEXA_GAUGE_${module}_sources)
        wexa_patched_copy(${mutant} ${source})
        get_filename_component(source_name "${source}" NAME)
        list(APPEND sources ${source_name})
    endforeach()
    wexa_mutant(${mutant} ${module} SOURCES ${sources})
endforeach()

# The knob: the same steps in C, as a plain x87 build does them (its
# truncations keep the host's precision: GCC switches only the rounding).
file(READ "${CMAKE_SOURCE_DIR}/prop_control/prop_control.c" prop_text)
string(FIND "${prop_text}" "    __asm__ volatile(\n        \"fnstenv" asm_start)
string(FIND "${prop_text}" "        : \"memory\");\n    return x87.q;" asm_end)
if(asm_start EQUAL -1 OR asm_end EQUAL -1)
    message(FATAL_ERROR "mutant prop_no_x87_bracket: prop_control.c no longer holds the lever's asm block")
endif()
math(EXPR asm_length "${asm_end} - ${asm_start} + 38")  # through "return x87.q;"
string(SUBSTRING "${prop_text}" ${asm_start} ${asm_length} asm_block)
set(c_steps "    (void)x87;
    FLOAT64 span = *height * prop_zero_row_fraction;
    int32_t zero_row = (int32_t)span;
    int64_t q = (int64_t)((((FLOAT64)zero_row - *y) * prop_lever_max) / span);
    return (INT64_WORDS){.low = (uint32_t)q, .high = (int32_t)(q >> 32)};")
wexa_patched_copy(prop_no_x87_bracket prop_control/prop_control.c asm_block c_steps)
wexa_module_of_kind(prop_control knob)
wexa_mutant(prop_no_x87_bracket ${knob} SOURCES prop_control.c)

# The switch: ESI changed on the way out of the click handler (which does
# not use ESI, so it does not save it either).
set(old "    PANEL->trigger_key_event(KEY_FUEL_PUMP_TOGGLE, 0);\n    return 0;")
set(new "    PANEL->trigger_key_event(KEY_FUEL_PUMP_TOGGLE, 0);
    __asm__ volatile(\"movl $0x0badf00d, %%esi\" ::: \"memory\");
    return 0;")
wexa_patched_copy(switch_clobbers_esi boost_pump_switch/boost_pump_switch.c old new)
wexa_patched_copy(switch_clobbers_esi boost_pump_switch/fssound.h)
wexa_module_of_kind(boost_pump_switch switch)
wexa_mutant(switch_clobbers_esi ${switch}
    SOURCES boost_pump_switch.c ${CMAKE_SOURCE_DIR}/frame/import_directory_end.c LIBS "${FSSOUND_IMPLIB}")
add_dependencies(mutant_switch_clobbers_esi fssound_implib)
