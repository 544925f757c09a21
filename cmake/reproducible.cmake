# Builds whose bytes depend only on the sources, for releases: no time stamp in the PE header,
# and the source and build folders mapped out of everything the compiler writes (__FILE__,
# debug information), so that the same commit builds the same executable in any folder.
option(VAREVO_REPRODUCIBLE "Build a reproducible release" OFF)
if(VAREVO_REPRODUCIBLE)
  # The build folder is checked first: GCC tries the maps in reverse order.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>")
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()
