# Writes the third-party notices as a text file and as a C++ source that carries the same bytes
# (cmake -DMANIFEST=<file> -DOUTPUT=<text> -DSOURCE=<cpp> -P GatherNotices.cmake).
# Each manifest line is "title|origin|licence file"; every licence file is copied verbatim. (The
# common licence texts some of them refer to are part of every Debian system, where the files say.)
# Run by VantropeNotices.cmake at build time.
cmake_minimum_required(VERSION 3.22)

set(rule "========================================================================")
set(text "Vantrope: third-party notices\n\n")
string(APPEND text "Vantrope is built with the open-source components below. Each section holds the component's\n"
                   "copyright and licence file as the package it was built from ships it; the common licence\n"
                   "texts they refer to are in /usr/share/common-licenses on every Debian system.\n")

file(STRINGS "${MANIFEST}" entries ENCODING UTF-8)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 title)
  list(GET fields 1 origin)
  list(GET fields 2 licence)
  if(NOT EXISTS "${licence}")
    message(WARNING "No licence file for ${title} (${licence}); its notice is left out")
    continue()
  endif()

  set(version "")
  if(NOT origin MATCHES " ")
    execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${origin}"
      OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE query_result)
    if(NOT query_result EQUAL 0)
      set(version "")
    endif()
  endif()
  if(version)
    set(origin "${origin} ${version}")
  endif()

  file(READ "${licence}" body)

  string(APPEND text "\n${rule}\n${title} (${origin})\n${rule}\n\n${body}")
  if(NOT body MATCHES "\n$")
    string(APPEND text "\n")
  endif()
endforeach()

# Written only when it changed, so an unchanged text does not rebuild what embeds it.
function(write_if_changed path content)
  file(WRITE "${path}.new" "${content}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

if(text MATCHES "\\)vantrope_notices\"")
  message(FATAL_ERROR "The notices contain the source's string delimiter")
endif()
write_if_changed("${OUTPUT}" "${text}")
write_if_changed("${SOURCE}" "// Generated from the licence files of the installed packages; see cmake/GatherNotices.cmake.
namespace gantrook::rewrite::shell::settings_tabs
{
extern const char thirdPartyNoticesUtf8[];
const char thirdPartyNoticesUtf8[] = R\"vantrope_notices(${text})vantrope_notices\";
} // namespace gantrook::rewrite::shell::settings_tabs
")
