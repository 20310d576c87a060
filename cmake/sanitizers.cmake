# Build options for proving the native code robust.
#
#   -DWEXA_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer on
#                       every native target; the first finding stops the
#                       program (so ctest fails on it).
#   -DWEXA_FUZZ=ON      with CMAKE_CXX_COMPILER=clang++: the same sanitizers
#                       plus libFuzzer coverage, and the fuzz targets in fuzz/.
#   -DWEXA_FUZZ_SANITIZE=OFF  with WEXA_FUZZ: coverage only, no sanitizers,
#                       to measure how fast the targets themselves run.
#
# The modules are cross-built as an external project with their own flags,
# so none of this reaches them.
option(WEXA_SANITIZE "build native code with ASan and UBSan" OFF)
option(WEXA_FUZZ "build the libFuzzer targets (clang only)" OFF)
option(WEXA_FUZZ_SANITIZE "with WEXA_FUZZ: ASan and UBSan in the fuzz build too" ON)

set(WEXA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# The programs of these builds are linked at a fixed address: the
# sanitizers' data (a record for every check, with its file name and types)
# is 15 MB of pointers in the bench, which a position-independent program
# relocates at every start; the tests start the bench and the others some
# thousand times, and the relocation was a third of each start (205 -> 130
# ms of processor time for gaugebench --help).  What is checked is the same.
set(WEXA_SANITIZER_LINK_FLAGS ${WEXA_SANITIZER_FLAGS} -no-pie)

if(WEXA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "WEXA_FUZZ needs clang++ (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # Linked too: without the sanitizers' runtimes, the programs that are not
    # fuzz targets need the coverage callbacks from somewhere.
    add_compile_options(-fsanitize=fuzzer-no-link)
    add_link_options(-fsanitize=fuzzer-no-link)
    if(WEXA_FUZZ_SANITIZE)
        add_compile_options(${WEXA_SANITIZER_FLAGS})
        add_link_options(${WEXA_SANITIZER_LINK_FLAGS})
    endif()
elseif(WEXA_SANITIZE)
    add_compile_options(${WEXA_SANITIZER_FLAGS})
    add_link_options(${WEXA_SANITIZER_LINK_FLAGS})
endif()
