# Compiles text files (the injected scripts, test certificates) into the program as
# std::string_view constants.
#
# varevo_embed_text(TARGET SYMBOL FILE... [JSON PLACEHOLDER FILE]...) adds a generated source to
# TARGET that defines `std::string_view varevo::embedded::SYMBOL()`: the FILEs joined in order,
# where "@VAREVO_VERSION@" stands for the project's version and "@VAREVO_PROXY_PORT@" for the
# proxy's port; then "@PLACEHOLDER@" stands for the text of each JSON file, which must parse.
function(varevo_embed_text target symbol)
  cmake_parse_arguments(ARG "" "" "JSON" ${ARGN})
  set(_files ${ARG_UNPARSED_ARGUMENTS})
  set(_json_files "")
  set(_pairs ${ARG_JSON})
  while(_pairs)
    list(POP_FRONT _pairs _name _file)
    list(APPEND _json_files "${_file}")
  endwhile()
  list(JOIN _files "|" _inputs)
  list(JOIN ARG_JSON "|" _json)
  set(_out "${PROJECT_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${_inputs}" "-DJSON=${_json}" "-DOUTPUT=${_out}" "-DSYMBOL=${symbol}"
            "-DVERSION=${PROJECT_VERSION}" "-DPROXY_PORT=${VAREVO_PROXY_PORT}"
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_text_generate.cmake"
    DEPENDS ${_files} ${_json_files} "${PROJECT_SOURCE_DIR}/cmake/embed_text_generate.cmake"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
