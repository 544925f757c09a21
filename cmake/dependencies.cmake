# Third-party libraries. The Windows build reaches Debian's header-only libraries through a folder
# that holds only links to them, so no glibc header is ever mixed into MinGW.
find_package(Threads REQUIRED)

add_library(varevo_thirdparty INTERFACE)

if(WIN32)
  set(_links "${CMAKE_BINARY_DIR}/thirdparty-include")
  file(MAKE_DIRECTORY "${_links}")
  foreach(_dir boost nlohmann toml++)
    if(NOT EXISTS "${_links}/${_dir}")
      file(CREATE_LINK "/usr/include/${_dir}" "${_links}/${_dir}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(varevo_thirdparty SYSTEM INTERFACE "${_links}")
  target_compile_definitions(varevo_thirdparty INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
    BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(varevo_thirdparty INTERFACE ws2_32 mswsock)
  add_link_options(-static -static-libgcc -static-libstdc++)
  # GCC 12's libstdc++ on MinGW can lose the wake-up of an atomic wait (GCC PR 106183), which
  # hangs the destruction of a std::stop_callback whose callback runs on another thread. Its
  # POSIX-semaphore implementation does not.
  add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  add_library(varevo_gtest INTERFACE)
  target_link_libraries(varevo_gtest INTERFACE gmock gtest)
  add_library(varevo_gtest_main INTERFACE)
  target_link_libraries(varevo_gtest_main INTERFACE gmock_main)
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  target_compile_definitions(varevo_thirdparty INTERFACE BOOST_ASIO_NO_DEPRECATED)
  add_library(varevo_gtest INTERFACE)
  target_link_libraries(varevo_gtest INTERFACE GTest::gmock GTest::gtest)
  add_library(varevo_gtest_main INTERFACE)
  target_link_libraries(varevo_gtest_main INTERFACE GTest::gmock_main)
endif()
target_link_libraries(varevo_thirdparty INTERFACE Threads::Threads)
