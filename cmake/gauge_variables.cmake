# wexa_variable_header(TARGET TABLE): makes gauge_variables.h (the gauges'
# variables, from TABLE, the repository's facts/variables.tsv) in this build
# folder before TARGET compiles, and puts it on TARGET's include path.
function(wexa_variable_header target table)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
    get_filename_component(table "${table}" ABSOLUTE)
    get_filename_component(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/variable_table.cmake" ABSOLUTE)
    add_custom_command(OUTPUT "${out_dir}/gauge_variables.h"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
        COMMAND ${CMAKE_COMMAND} -DIN=${table} -DOUT=${out_dir}/gauge_variables.h -P ${script}
        DEPENDS "${table}" "${script}"
        COMMENT "Writing gauge_variables.h from facts/variables.tsv"
        VERBATIM)
    add_custom_target(${target}_variables DEPENDS "${out_dir}/gauge_variables.h")
    add_dependencies(${target} ${target}_variables)
    target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
