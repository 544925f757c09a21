# One static library per source folder, one test executable per folder.
#
# varevo_subsystem(NAME DEPS ...) builds every .cpp of the calling folder except tests, the
# other platform's twins (*_win32.cpp on Windows, *_posix.cpp elsewhere) and the files named in
# EXCLUDE (built into a library of their own by the folder). The folder's *_test.cpp files become
# the test executable <NAME>_test, linked with gmock's main and TEST_DEPS; with TEST_RESOURCE_LOCK
# its cases never run beside another case that holds the same lock.
include(GoogleTest)
file(REMOVE_RECURSE "${PROJECT_BINARY_DIR}/layers")

function(varevo_subsystem name)
  cmake_parse_arguments(ARG "" "TEST_RESOURCE_LOCK" "DEPS;TEST_DEPS;SYSTEM_LIBS;EXCLUDE" ${ARGN})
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
  # What the folder builds on, read by scripts/check-layers.
  file(WRITE "${PROJECT_BINARY_DIR}/layers/${name}.txt"
       "folder=${CMAKE_CURRENT_SOURCE_DIR}\ndeps=${ARG_DEPS}\ntest_deps=${ARG_TEST_DEPS}\n")
  if(_tests)
    varevo_test(${name}_test SOURCES ${_tests} LIBS ${_target} ${ARG_TEST_DEPS}
                RESOURCE_LOCK ${ARG_TEST_RESOURCE_LOCK})
  endif()
endfunction()

# varevo_test(NAME SOURCES ... LIBS ... [RESOURCE_LOCK LOCK]): a GoogleTest executable whose cases
# ctest runs one by one (listed when ctest starts, so building needs no Wine). Each case writes its
# result as XML into test-results/NAME/ of the build folder, where scripts/count-results counts them.
function(varevo_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varevo_testing varevo_gtest_main varevo_warnings)
  # Under Wine a path without a drive letter is relative to the current drive's folder; Z: is "/".
  set(_reports "${VAREVO_TEST_RESULTS}/${name}")
  if(WIN32)
    set(_reports "Z:${_reports}")
  endif()
  set(_lock "")
  if(ARG_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Each property takes one value: CMake 3.25 loses the separator of a list here.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    XML_OUTPUT_DIR "${_reports}"
    PROPERTIES LABELS ${name} ${_lock}
               ENVIRONMENT "VAREVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "VAREVO_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()
