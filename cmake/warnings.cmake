# Warnings for the project's own code (third-party code is included as system headers).
add_library(varevo_warnings INTERFACE)
target_compile_options(varevo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wno-missing-field-initializers)

# CI builds with warnings as errors (scripts/test sets this from CI=true).
option(VAREVO_WERROR "Treat warnings in the project's own code as errors" OFF)
if(VAREVO_WERROR)
  target_compile_options(varevo_warnings INTERFACE -Werror)
endif()
# GCC 12 reports std::string concatenations inlined at -O3 as overlapping copies, a false
# positive inside libstdc++ (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(varevo_warnings INTERFACE -Wno-restrict)
endif()
