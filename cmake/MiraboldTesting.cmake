# mirabold_add_test(<name> LABEL <label> [RACES] [LIBS ...] [SOURCES ...] [TIMEOUT <s>])
#
# Builds test_<name> from tst_<name>.cpp in the calling folder, links the
# given libraries and QtTest, and registers it with CTest under the label.
# RACES adds the label "races": the suite also runs in the ThreadSanitizer
# build (MIRABOLD_SANITIZE=thread), which builds only these suites.
# Tests run offscreen, with asserts forced on, and find the programs they
# drive (client, configurator, server) in MIRABOLD_BIN_DIR.

# Builds every suite labelled "races"; the drivers and the server they start
# are added where they are defined.
add_custom_target(mirabold_race_suites)

function(mirabold_add_test name)
    cmake_parse_arguments(ARG "RACES" "LABEL;TIMEOUT" "LIBS;SOURCES" ${ARGN})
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
    set(labels ${ARG_LABEL})
    if(ARG_RACES)
        list(APPEND labels races)
        add_dependencies(mirabold_race_suites ${target})
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${labels}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FORCE_ASSERTS=1;MIRABOLD_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
