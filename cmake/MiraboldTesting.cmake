# mirabold_add_test(<name> LABEL <label> [LIBS ...] [SOURCES ...] [TIMEOUT <s>])
#
# Builds test_<name> from tst_<name>.cpp in the calling folder, links the
# given libraries and QtTest, and registers it with CTest under the label.
# Tests run offscreen, with asserts forced on, and find the programs they
# drive (client, configurator, server) in MIRABOLD_BIN_DIR.
function(mirabold_add_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LIBS;SOURCES" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "mirabold_add_test(${name}): LABEL is required")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(target test_${name})
    add_executable(${target} tst_${name}.cpp ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt5::Test mirabold_strict_tests mirabold_testsupport)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES
        LABELS ${ARG_LABEL}
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FORCE_ASSERTS=1;MIRABOLD_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
