# clang with Debian's libstdc++ 12: clang 16 reports __cpp_concepts as 201907, and libstdc++
# offers std::expected only from 202002 on, which clang 16 does implement.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-builtin-macro-redefined -Wno-macro-redefined)
endif()
