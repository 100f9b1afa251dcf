# The strictness every target of ours gets.
add_library(mirabold_strict INTERFACE)
target_compile_features(mirabold_strict INTERFACE cxx_std_17)
target_compile_options(mirabold_strict INTERFACE -Wall -Wextra -pedantic -Werror)
target_compile_definitions(mirabold_strict INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

# Tests spell many literal texts; they keep every other safety define.
add_library(mirabold_strict_tests INTERFACE)
target_compile_features(mirabold_strict_tests INTERFACE cxx_std_17)
target_compile_options(mirabold_strict_tests INTERFACE -Wall -Wextra -pedantic -Werror)
target_compile_definitions(mirabold_strict_tests INTERFACE
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
