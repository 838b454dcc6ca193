# Warnings every target of this project compiles with.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
