# Runs the artwork generator and compares its files byte for byte.
#   MODE=committed: one run into WORK, compared with RESOURCES.
#   MODE=repeat:    two runs into WORK/a and WORK/b, compared with each other.
file(REMOVE_RECURSE "${WORK}")

function(generate dir)
  execute_process(COMMAND "${GENERATOR}" --out "${dir}" --review "${dir}/review.png" --font "${FONT}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator run into ${dir} failed (${rc}): ${err}")
  endif()
endfunction()

execute_process(COMMAND "${GENERATOR}" --list OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator --list failed (${rc})")
endif()
string(REPLACE "\n" ";" files "${listing}")
list(FILTER files EXCLUDE REGEX "^$")

if(MODE STREQUAL "committed")
  generate("${WORK}")
  set(left "${WORK}")
  set(right "${RESOURCES}")
else()
  generate("${WORK}/a")
  generate("${WORK}/b")
  set(left "${WORK}/a")
  set(right "${WORK}/b")
  list(APPEND files review.png)
endif()

set(failures 0)
foreach(f IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${left}/${f}" "${right}/${f}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "${f}: ${left}/${f} and ${right}/${f} differ")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  if(MODE STREQUAL "committed")
    message(FATAL_ERROR "committed files are out of date; regenerate with the artwork-regenerate target")
  endif()
  message(FATAL_ERROR "two runs of the generator gave different bytes")
endif()
