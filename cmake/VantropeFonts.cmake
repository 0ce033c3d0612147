# The editor's typefaces, embedded at build time and never committed:
#   Inter Regular and SemiBold from Debian's fonts-inter;
#   DM Mono Regular and Medium, latin and latin-ext, from the npm package @fontsource/dm-mono,
#     fetched once into a cache outside the source tree and decompressed from WOFF2 with
#     Debian's woff2 tools;
#   DejaVu Sans and DejaVu Sans Mono from fonts-dejavu-core, for the characters both brand
#     families lack.
# The result is the binary-data library vantrope_ui_fonts (header UiFontData.h, namespace UiFontData).

set(VANTROPE_FONT_CACHE "$ENV{HOME}/.cache/vantrope/fonts" CACHE PATH
  "Where the DM Mono package from the npm registry is kept between builds")
set(VANTROPE_DM_MONO_VERSION "5.3.0")
set(VANTROPE_INTER_DIR "/usr/share/fonts/opentype/inter" CACHE PATH "Inter faces (fonts-inter)")
set(VANTROPE_DEJAVU_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "DejaVu faces (fonts-dejavu-core)")

function(vantrope_add_ui_fonts target)
  set(package "${VANTROPE_FONT_CACHE}/fontsource-dm-mono-${VANTROPE_DM_MONO_VERSION}.tgz")
  if(NOT EXISTS "${package}")
    find_program(NPM_PROGRAM npm REQUIRED)
    file(MAKE_DIRECTORY "${VANTROPE_FONT_CACHE}")
    message(STATUS "Fetching @fontsource/dm-mono ${VANTROPE_DM_MONO_VERSION} into ${VANTROPE_FONT_CACHE}")
    execute_process(
      COMMAND "${NPM_PROGRAM}" pack "@fontsource/dm-mono@${VANTROPE_DM_MONO_VERSION}"
              --pack-destination "${VANTROPE_FONT_CACHE}"
      RESULT_VARIABLE npm_result OUTPUT_QUIET)
    if(NOT npm_result EQUAL 0 OR NOT EXISTS "${package}")
      message(FATAL_ERROR "Could not fetch @fontsource/dm-mono ${VANTROPE_DM_MONO_VERSION} with npm")
    endif()
  endif()

  # Decompressed while configuring: the binary-data step needs its inputs to exist by then.
  find_program(WOFF2_DECOMPRESS woff2_decompress REQUIRED)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/ui-fonts")
  file(MAKE_DIRECTORY "${work}")
  set(dm_mono_faces)
  foreach(subset latin latin-ext)
    foreach(weight 400 500)
      set(stem "dm-mono-${subset}-${weight}-normal")
      if(NOT EXISTS "${work}/${stem}.ttf")
        file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${work}" PATTERNS "package/files/${stem}.woff2")
        file(RENAME "${work}/package/files/${stem}.woff2" "${work}/${stem}.woff2")
        execute_process(COMMAND "${WOFF2_DECOMPRESS}" "${work}/${stem}.woff2"
          RESULT_VARIABLE woff2_result OUTPUT_QUIET ERROR_QUIET)
        if(NOT woff2_result EQUAL 0 OR NOT EXISTS "${work}/${stem}.ttf")
          message(FATAL_ERROR "Could not decompress ${stem}.woff2")
        endif()
      endif()
      list(APPEND dm_mono_faces "${work}/${stem}.ttf")
    endforeach()
  endforeach()

  juce_add_binary_data(${target}
    HEADER_NAME UiFontData.h
    NAMESPACE UiFontData
    SOURCES
      "${VANTROPE_INTER_DIR}/Inter-Regular.otf"
      "${VANTROPE_INTER_DIR}/Inter-SemiBold.otf"
      ${dm_mono_faces}
      "${VANTROPE_DEJAVU_DIR}/DejaVuSans.ttf"
      "${VANTROPE_DEJAVU_DIR}/DejaVuSansMono.ttf")
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE POSITION_INDEPENDENT_CODE ON)
endfunction()
