# The Debian package made from this build tree, read back with dpkg-deb: its name and version are the
# program's, it names the libraries the program needs and recommends the package installer, its
# maintainer is the build's, it holds the program, its desktop file, its icons in their sizes, its
# AppStream component, manual page, copyright file and changelog where they belong, the desktop file
# starts the installed program, and the program file in it says "deb" as its installer kind. lintian
# (pedantic) finds no error and no warning in it, desktop-file-validate none in its desktop file, and
# appstreamcli (pedantic, offline) none in its component.
# Run as: cmake -DBUILD=<build folder> -DWORK=<scratch> -DCPACK=<cpack> -DNAME=... -DVERSION=...
#        -DIDENTIFIER=... -DMAINTAINER=... -DICON_SIZES=<sizes> -DLINTIAN=... -DDESKTOP_FILE_VALIDATE=...
#        -DAPPSTREAMCLI=... -P ...
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CPACK}" --config "${BUILD}/CPackConfig.cmake" -B "${WORK}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()
file(GLOB debs "${WORK}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${debs}\n${output}")
endif()
set(failures "")
get_filename_component(file_name "${debs}" NAME)
if(NOT file_name MATCHES "^${NAME}_${VERSION}_[a-z0-9]+\\.deb$")
  string(APPEND failures "the package file is named ${file_name}\n")
endif()

execute_process(COMMAND dpkg-deb --info "${debs}" OUTPUT_VARIABLE info RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --info failed (${result})")
endif()
foreach(wanted "\n Package: ${NAME}\n" "\n Version: ${VERSION}\n" "\n Architecture: ")
  string(FIND "${info}" "${wanted}" at)
  if(at EQUAL -1)
    string(APPEND failures "the control data has no \"${wanted}\":\n${info}\n")
  endif()
endforeach()
foreach(wanted "\n Maintainer: ${MAINTAINER}\n" "\n Recommends: packagekit\n")
  string(FIND "${info}" "${wanted}" at)
  if(at EQUAL -1)
    string(APPEND failures "the control data has no \"${wanted}\":\n${info}\n")
  endif()
endforeach()
string(REGEX MATCH "\n Depends: [^\n]*" depends "${info}")
foreach(library "libgtk-3-0" "libwebkit2gtk-4\\.1-0" "libsodium" "libsoup-3\\.0-0" "libzip" "ca-certificates")
  if(NOT depends MATCHES "[ ,]${library}")
    string(APPEND failures "the package does not depend on ${library}:${depends}\n")
  endif()
endforeach()
# The program's requests go through the engine's HTTP library: no second HTTP and TLS stack comes with it.
if(depends MATCHES "libcurl")
  string(APPEND failures "the package depends on libcurl:${depends}\n")
endif()

execute_process(COMMAND dpkg-deb --contents "${debs}" OUTPUT_VARIABLE contents RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents failed (${result})")
endif()
set(icons "")
foreach(size IN LISTS ICON_SIZES)
  list(APPEND icons "./usr/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png")
endforeach()
foreach(path "./usr/bin/kelvo-desktop" "./usr/share/applications/${IDENTIFIER}.desktop" ${icons}
             "./usr/share/metainfo/${IDENTIFIER}.metainfo.xml" "./usr/share/man/man1/kelvo-desktop.1.gz"
             "./usr/share/doc/${NAME}/copyright" "./usr/share/doc/${NAME}/changelog.gz")
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    string(APPEND failures "the package does not hold ${path}:\n${contents}\n")
  endif()
endforeach()
if(NOT contents MATCHES "-rwxr-xr-x root/root [^\n]* \\./usr/bin/kelvo-desktop\n")
  string(APPEND failures "the program is not an executable file of root's\n")
endif()

execute_process(COMMAND dpkg-deb --extract "${debs}" "${WORK}/tree" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --extract failed (${result})")
endif()
file(STRINGS "${WORK}/tree/usr/share/applications/${IDENTIFIER}.desktop" lines)
list(FIND lines "Exec=\"/usr/bin/kelvo-desktop\"" at)
if(at EQUAL -1)
  string(APPEND failures "the desktop file does not start /usr/bin/kelvo-desktop: ${lines}\n")
endif()
file(STRINGS "${WORK}/tree/usr/bin/kelvo-desktop" marker REGEX "^KELVO-INSTALLER-KIND:")
if(NOT marker STREQUAL "KELVO-INSTALLER-KIND:deb")
  string(APPEND failures "the packaged program's installer kind is \"${marker}\", not deb\n")
endif()
file(STRINGS "${BUILD}/kelvo-desktop" built REGEX "^KELVO-INSTALLER-KIND:")
if(NOT built STREQUAL "KELVO-INSTALLER-KIND:unknown")
  string(APPEND failures "the build's own program was marked: \"${built}\"\n")
endif()

set(tree "${WORK}/tree")
# Each icon is of the size its folder names (the PNG header's width and height).
foreach(size IN LISTS ICON_SIZES)
  set(icon "${tree}/usr/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png")
  if(EXISTS "${icon}")
    file(READ "${icon}" header OFFSET 16 LIMIT 8 HEX)
    math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${expected}" 2 -1 expected)
    string(LENGTH "${expected}" digits)
    while(digits LESS 8)
      string(PREPEND expected "0")
      math(EXPR digits "${digits} + 1")
    endwhile()
    if(NOT header STREQUAL "${expected}${expected}")
      string(APPEND failures "the ${size}x${size} icon is not ${size} by ${size} pixels: ${header}\n")
    endif()
  endif()
endforeach()

# The manual page: its name line, the options, the environment variables the program reads and its
# files, shown by man without a warning.
execute_process(COMMAND gzip -dc "${tree}/usr/share/man/man1/kelvo-desktop.1.gz" OUTPUT_VARIABLE page
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  string(APPEND failures "the manual page is not gzip data\n")
endif()
foreach(wanted "\n.SH İSİM\nkelvo-desktop \\- " "\\-\\-url" "\\-\\-test" "\\-\\-tepside\\-basla" "KELVO_URL"
               "KELVO_LOG" "KELVO_DIAG" "NO_COLOR" "XDG_CONFIG_HOME" "XDG_RUNTIME_DIR" "kelvo.log" "theme-cache.json"
               ".window-state.json" "cookies.sqlite" "${IDENTIFIER}.desktop" " ${VERSION}\"")
  string(FIND "${page}" "${wanted}" at)
  if(at EQUAL -1)
    string(APPEND failures "the manual page does not say \"${wanted}\"\n")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                        man --warnings -E UTF-8 -l "${tree}/usr/share/man/man1/kelvo-desktop.1.gz"
                OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "" OR NOT shown MATCHES "kelvo-desktop - Kelvo")
  string(APPEND failures "man shows the manual page with warnings (${result}):\n${warnings}\n${shown}\n")
endif()

# The copyright file is in the machine-readable format; the changelog's newest entry is this version.
file(READ "${tree}/usr/share/doc/${NAME}/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
   OR NOT copyright MATCHES "\nFiles: \\*\nCopyright: [0-9]+[^\n]*\nLicense: [^\n]+\n")
  string(APPEND failures "the copyright file is not in the machine-readable format:\n${copyright}\n")
endif()
execute_process(COMMAND gzip -dc "${tree}/usr/share/doc/${NAME}/changelog.gz"
                OUTPUT_FILE "${WORK}/changelog" RESULT_VARIABLE result)
execute_process(COMMAND dpkg-parsechangelog -l "${WORK}/changelog" -S Version OUTPUT_VARIABLE newest
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE parse_errors RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT newest STREQUAL VERSION)
  string(APPEND failures
         "the changelog's newest entry is \"${newest}\", not ${VERSION} (${result}): ${parse_errors}\n")
endif()

# The metainfo's newest release is this version.
file(READ "${tree}/usr/share/metainfo/${IDENTIFIER}.metainfo.xml" metainfo)
if(NOT metainfo MATCHES "<id>${IDENTIFIER}</id>"
   OR NOT metainfo MATCHES "<releases>[ \n]*<release version=\"${VERSION}\"")
  string(APPEND failures "the metainfo is not the component ${IDENTIFIER} with release ${VERSION} first\n")
endif()

# What the distribution's own tools find in the package, each with what it said.
set(desktop_file "${tree}/usr/share/applications/${IDENTIFIER}.desktop")
set(metainfo_file "${tree}/usr/share/metainfo/${IDENTIFIER}.metainfo.xml")
foreach(check "desktop-file-validate;${DESKTOP_FILE_VALIDATE};${desktop_file}"
              "appstreamcli;${APPSTREAMCLI};validate;--pedantic;--no-net;--no-color;${metainfo_file}"
              "lintian;${LINTIAN};--pedantic;--display-info;--info;--allow-root;--fail-on;error,warning;${debs}")
  list(POP_FRONT check name)
  execute_process(COMMAND ${check} OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE result)
  message("${name}:\n${said}")
  if(NOT result EQUAL 0)
    string(APPEND failures "${name} failed (${result}):\n${said}\n")
  endif()
  if(name STREQUAL "desktop-file-validate" AND NOT said STREQUAL "")
    string(APPEND failures "desktop-file-validate: ${said}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
