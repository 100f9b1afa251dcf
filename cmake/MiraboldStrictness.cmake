# The strictness every target of ours gets, spelled once. Tests spell many
# literal texts, so they go without QT_NO_CAST_FROM_ASCII and keep the rest.
set(_mirabold_warnings -Wall -Wextra -pedantic -Werror)
set(_mirabold_qt_defines
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

add_library(mirabold_strict_tests INTERFACE)
target_compile_features(mirabold_strict_tests INTERFACE cxx_std_17)
target_compile_options(mirabold_strict_tests INTERFACE ${_mirabold_warnings})
target_compile_definitions(mirabold_strict_tests INTERFACE ${_mirabold_qt_defines})

add_library(mirabold_strict INTERFACE)
target_link_libraries(mirabold_strict INTERFACE mirabold_strict_tests)
target_compile_definitions(mirabold_strict INTERFACE QT_NO_CAST_FROM_ASCII)
