# Warnings for the project's own code (third-party code is included as system headers).
add_library(varevo_warnings INTERFACE)
target_compile_options(varevo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wno-missing-field-initializers)
