# One static library per source folder, one test executable per folder.
#
# varevo_subsystem(NAME DEPS ...) builds every .cpp of the calling folder except tests, the
# other platform's twins (*_win32.cpp on Windows, *_posix.cpp elsewhere) and the files named in
# EXCLUDE (built into a library of their own by the folder). The folder's *_test.cpp
# files become the test executable <NAME>_test, linked with gmock's main and TEST_DEPS.
function(varevo_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SYSTEM_LIBS;EXCLUDE" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_sources "")
  set(_tests "")
  foreach(_file ${_all})
    get_filename_component(_base "${_file}" NAME_WE)
    get_filename_component(_name "${_file}" NAME)
    if(_name IN_LIST ARG_EXCLUDE)
    elseif(_base MATCHES "_test$")
      list(APPEND _tests "${_file}")
    elseif(WIN32 AND _base MATCHES "_posix$")
    elseif(NOT WIN32 AND _base MATCHES "_win32$")
    else()
      list(APPEND _sources "${_file}")
    endif()
  endforeach()
  set(_target varevo_${name})
  add_library(${_target} STATIC ${_sources})
  target_include_directories(${_target} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${_target} PUBLIC ${ARG_DEPS} varevo_thirdparty ${ARG_SYSTEM_LIBS} PRIVATE varevo_warnings)
  set_property(GLOBAL APPEND PROPERTY VAREVO_LIBRARIES ${_target})
  if(_tests)
    varevo_test(${name}_test SOURCES ${_tests} LIBS ${_target} ${ARG_TEST_DEPS})
  endif()
endfunction()

# varevo_test(NAME SOURCES ... LIBS ...): a GoogleTest executable registered with ctest. Every run
# writes its results as XML into the build folder's test-results, where scripts/test counts them.
function(varevo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varevo_testing varevo_gtest_main varevo_warnings)
  # Under Wine a path without a drive letter is relative to the current drive's folder; Z: is "/".
  set(_report "${VAREVO_TEST_RESULTS}/${name}.xml")
  if(WIN32)
    set(_report "Z:${_report}")
  endif()
  add_test(NAME ${name} COMMAND ${name} "--gtest_output=xml:${_report}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VAREVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VAREVO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
