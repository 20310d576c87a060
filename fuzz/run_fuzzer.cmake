# Runs one fuzz target for ctest: a fresh scratch corpus first (libFuzzer
# writes new inputs into its first folder), then the seed and kept folders
# that exist.  Any finding makes the fuzzer exit non-zero, and so the test.
#
# Memory: a normal run of any target stays under 130 MB resident, sanitizers
# included; every memory bomb found so far took 1.1 GB or more.  So 512 MB
# resident, and no single allocation above 128 MB (no input is near that
# size, and neither is any picture, sound or image a gauge could need), are
# findings; libFuzzer's default of 2 GB let the bombs through.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(dirs "${WORK}")
foreach(d ${CORPORA})
    if(IS_DIRECTORY "${d}")
        list(APPEND dirs "${d}")
    endif()
endforeach()
# FORK (the whole-module targets): each round of mutation in a child
# process, as a long run does; a plain run of the same length did not reach
# the bytes that aborted the emulator (ff ef at a library entry), fork mode
# found them within seconds.  A finding still ends the run and fails it.
set(fork)
if(FORK)
    set(fork -fork=${FORK})
endif()
execute_process(
    COMMAND "${FUZZER}" ${fork} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=128
            -print_final_stats=1 -artifact_prefix=${WORK}/ ${dirs}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the fuzzer found a problem (exit ${rc}); the input is in ${WORK}/")
endif()
