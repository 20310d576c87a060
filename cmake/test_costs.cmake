# ctest starts the tests that took longest first, by the figures it keeps in
# Testing/Temporary/CTestCostData.txt after every run.  A fresh build folder
# has none, so its first run would start them in the order they were
# defined and end waiting for the longest; it starts from tests/costs.txt
# instead (the sanitizer column in a sanitizer build).
set(cost_data "${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt")
if(NOT EXISTS "${cost_data}")
    file(STRINGS "${CMAKE_SOURCE_DIR}/tests/costs.txt" rows REGEX "^[^#]")
    set(text "")
    foreach(row ${rows})
        string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
        list(GET fields 0 test)
        if(WEXA_SANITIZE OR WEXA_FUZZ)
            list(GET fields 2 seconds)
        else()
            list(GET fields 1 seconds)
        endif()
        if(NOT seconds STREQUAL "-")
            string(APPEND text "${test} 1 ${seconds}\n")
        endif()
    endforeach()
    file(WRITE "${cost_data}" "${text}---\n")
endif()
