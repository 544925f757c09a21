# Compiles text files (the injected scripts) into the program as std::string_view constants.
#
# varevo_embed_text(TARGET NAME SYMBOL FILE) adds a generated source to TARGET that defines
# `std::string_view varevo::embedded::SYMBOL()` with the file's bytes, where "@VAREVO_VERSION@"
# stands for the project's version.
function(varevo_embed_text target symbol file)
  set(_out "${PROJECT_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${_out} -DSYMBOL=${symbol} -DVERSION=${PROJECT_VERSION}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_text_generate.cmake"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/embed_text_generate.cmake"
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE "${_out}")
endfunction()
