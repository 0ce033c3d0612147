# vantrope_add_clap(<target>
#   NAME <name> ID <id> VENDOR <vendor> VERSION <version> DESCRIPTION <text>
#   [URL <url>] [MANUAL_URL <url>] [SUPPORT_URL <url>] [FEATURES <feature>...]
#   SOURCES <processor sources>... [LINK_LIBRARIES <libs>...]
#   [COMPILE_DEFINITIONS <definitions>...] [OUTPUT_DIRECTORY <folder>])
#
# Builds "<name>.clap": a module of the CLAP wrapper around the processor that
# the given sources make through createPluginFilter(), answering the host with
# the given identity. The module exports clap_entry and nothing else.
set(VANTROPE_CLAP_IDENTITY_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/ClapPluginIdentity.cpp.in")
set(VANTROPE_CLAP_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/ClapExports.map")

function(_vantrope_clap_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(vantrope_add_clap target)
  cmake_parse_arguments(PARSE_ARGV 1 CLAP ""
    "NAME;ID;VENDOR;URL;MANUAL_URL;SUPPORT_URL;VERSION;DESCRIPTION;OUTPUT_DIRECTORY"
    "FEATURES;SOURCES;LINK_LIBRARIES;COMPILE_DEFINITIONS")

  foreach(required NAME ID VENDOR VERSION DESCRIPTION SOURCES)
    if(NOT CLAP_${required})
      message(FATAL_ERROR "vantrope_add_clap(${target}): ${required} is required")
    endif()
  endforeach()

  set(VANTROPE_CLAP_TARGET "${target}")
  foreach(field NAME ID VENDOR URL MANUAL_URL SUPPORT_URL VERSION DESCRIPTION)
    _vantrope_clap_string(VANTROPE_CLAP_${field} "${CLAP_${field}}")
  endforeach()
  set(VANTROPE_CLAP_FEATURES "")
  foreach(feature IN LISTS CLAP_FEATURES)
    _vantrope_clap_string(feature "${feature}")
    string(APPEND VANTROPE_CLAP_FEATURES "\"${feature}\", ")
  endforeach()

  set(identity_source "${CMAKE_CURRENT_BINARY_DIR}/${target}_identity.cpp")
  configure_file("${VANTROPE_CLAP_IDENTITY_TEMPLATE}" "${identity_source}" @ONLY)

  add_library(${target} MODULE ${CLAP_SOURCES} "${identity_source}")
  target_link_libraries(${target} PRIVATE vantrope_clap ${CLAP_LINK_LIBRARIES})
  target_compile_definitions(${target} PRIVATE ${CLAP_COMPILE_DEFINITIONS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${CLAP_NAME}"
    SUFFIX ".clap"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${VANTROPE_CLAP_EXPORTS}")
  if(CLAP_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CLAP_OUTPUT_DIRECTORY}")
  endif()

  # clap_entry lives in the wrapper library, which nothing in the module calls.
  # Libraries the module never calls stay out of the host: JUCE opens JACK
  # itself when asked, and libjack leaks its static state at every unload.
  target_link_options(${target} PRIVATE
    "LINKER:--undefined=clap_entry"
    "LINKER:--version-script=${VANTROPE_CLAP_EXPORTS}"
    "LINKER:--as-needed")
  # A sanitized or coverage-instrumented module takes its runtime from the host
  # program, so only a plain
  # build can insist that every symbol resolves inside the module.
  if(VANTROPE_SANITIZE STREQUAL "" AND NOT VANTROPE_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()
