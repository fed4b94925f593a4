# The install (into a scratch DESTDIR) puts the program, its desktop file and its icons where the desktop
# looks, and the desktop file names the installed program and the icon by the program's identifier.
# Run as: cmake -DBUILD=<build folder> -DWORK=<scratch> -DIDENTIFIER=... -DPREFIX=... -DBINDIR=... -DDATADIR=... -P ...
file(REMOVE_RECURSE "${WORK}")
set(ENV{DESTDIR} "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" RESULT_VARIABLE result OUTPUT_QUIET
                ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the install failed (${result}): ${error}")
endif()
set(root "${WORK}${PREFIX}")
set(desktop "${root}/${DATADIR}/applications/${IDENTIFIER}.desktop")
set(failures "")
foreach(path "${root}/${BINDIR}/kelvo-desktop" "${desktop}"
             "${root}/${DATADIR}/icons/hicolor/32x32/apps/${IDENTIFIER}.png"
             "${root}/${DATADIR}/icons/hicolor/128x128/apps/${IDENTIFIER}.png"
             "${root}/${DATADIR}/icons/hicolor/512x512/apps/${IDENTIFIER}.png")
  if(NOT EXISTS "${path}")
    string(APPEND failures "not installed: ${path}\n")
  endif()
endforeach()
if(EXISTS "${desktop}")
  file(STRINGS "${desktop}" lines)
  foreach(wanted "[Desktop Entry]" "Type=Application" "Name=Kelvo Desktop" "Exec=\"${PREFIX}/${BINDIR}/kelvo-desktop\""
                 "Icon=${IDENTIFIER}" "StartupWMClass=${IDENTIFIER}")
    list(FIND lines "${wanted}" at)
    if(at EQUAL -1)
      string(APPEND failures "the desktop file has no line ${wanted}\n")
    endif()
  endforeach()
  string(FIND "${lines}" "@" placeholder)
  if(NOT placeholder EQUAL -1)
    string(APPEND failures "the desktop file keeps a placeholder: ${lines}\n")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
