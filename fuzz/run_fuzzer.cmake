# Runs one fuzz target for ctest: a fresh scratch corpus first (libFuzzer
# writes new inputs into its first folder), then the seed and kept folders
# that exist.  Any finding makes the fuzzer exit non-zero, and so the test.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(dirs "${WORK}")
foreach(d ${CORPORA})
    if(IS_DIRECTORY "${d}")
        list(APPEND dirs "${d}")
    endif()
endforeach()
execute_process(
    COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${WORK}/ ${dirs}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the fuzzer found a problem (exit ${rc}); the input is in ${WORK}/")
endif()
