# The third-party notices the About tab shows: the copyright and licence file of every component
# the deliverables ship or link, gathered at build time from the installed Debian packages
# (/usr/share/doc/<package>/copyright) and from the DM Mono package fetched for the fonts. Nothing is
# written by hand: a component whose file
# is missing on the build machine is left out with a warning. The notices test in tests/vst3
# checks the result against the libraries the built deliverables link.
#
#   vantrope_add_notices(<target>)   compiles the notices into <target> as
#                                    gantrook::rewrite::shell::settings_tabs::thirdPartyNoticesUtf8;
#                                    VANTROPE_NOTICES_FILE names the same text as a file.

# Title | Debian package. The C and C++ runtime (libc6, libstdc++6, libgcc-s1) is the operating
# system's own and is not listed.
set(VANTROPE_NOTICE_PACKAGES
  "JUCE|juce-modules-source"
  "Opus|libopus0"
  "OpenSSL|libssl3"
  "libnice|libnice10"
  "GLib, GObject and GIO|libglib2.0-0"
  "usrsctp|libusrsctp2"
  "libcurl|libcurl4"
  "FLAC|libflac12"
  "Vorbis|libvorbis0a"
  "Ogg|libogg0"
  "zlib|zlib1g"
  "libpng|libpng16-16"
  "libjpeg-turbo|libjpeg62-turbo"
  "ALSA|libasound2"
  "JACK|libjack-jackd2-0"
  "FreeType|libfreetype6"
  "Fontconfig|libfontconfig1"
  "libglvnd (OpenGL)|libgl1"
  "Inter (typeface)|fonts-inter"
  "DejaVu (typefaces)|fonts-dejavu-core")

function(vantrope_add_notices target)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/notices")
  file(MAKE_DIRECTORY "${work}")

  # DM Mono's licence travels in the package the fonts come from (see VantropeFonts.cmake).
  set(dm_mono_package "${VANTROPE_FONT_CACHE}/fontsource-dm-mono-${VANTROPE_DM_MONO_VERSION}.tgz")
  set(dm_mono_licence "${work}/package/LICENSE")
  if(EXISTS "${dm_mono_package}" AND NOT EXISTS "${dm_mono_licence}")
    file(ARCHIVE_EXTRACT INPUT "${dm_mono_package}" DESTINATION "${work}" PATTERNS "package/LICENSE")
  endif()

  set(manifest_lines "")
  set(inputs "")
  foreach(entry IN LISTS VANTROPE_NOTICE_PACKAGES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 title)
    list(GET fields 1 package)
    set(file "/usr/share/doc/${package}/copyright")
    string(APPEND manifest_lines "${title}|${package}|${file}\n")
    if(EXISTS "${file}")
      list(APPEND inputs "${file}")
    endif()
  endforeach()
  string(APPEND manifest_lines "DM Mono (typeface)|@fontsource/dm-mono ${VANTROPE_DM_MONO_VERSION}|${dm_mono_licence}\n")
  if(EXISTS "${dm_mono_licence}")
    list(APPEND inputs "${dm_mono_licence}")
  endif()

  set(manifest "${work}/manifest.txt")
  file(CONFIGURE OUTPUT "${manifest}" CONTENT "${manifest_lines}")
  set(text "${work}/ThirdPartyNotices.txt")
  set(source "${work}/ThirdPartyNotices.cpp")
  set(script "${PROJECT_SOURCE_DIR}/cmake/GatherNotices.cmake")
  add_custom_command(OUTPUT "${text}" "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${manifest}" "-DOUTPUT=${text}" "-DSOURCE=${source}" -P "${script}"
    DEPENDS "${manifest}" "${script}" ${inputs}
    COMMENT "Gathering the third-party notices"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  add_custom_target(vantrope_notices DEPENDS "${text}" "${source}")
  set(VANTROPE_NOTICES_FILE "${text}" CACHE INTERNAL "The gathered third-party notices")
endfunction()
