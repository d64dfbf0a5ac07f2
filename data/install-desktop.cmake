# Run by `cmake --install` (see CMakeLists.txt, which sets the nimbra_* variables before it).
if(DEFINED ENV{NIMBRA_INSTALL_DATA_HOME})
  set(data "$ENV{NIMBRA_INSTALL_DATA_HOME}")
  if(NOT IS_ABSOLUTE "${data}")
    message(FATAL_ERROR "NIMBRA_INSTALL_DATA_HOME is not an absolute path: ${data}")
  endif()
elseif(IS_ABSOLUTE "${nimbra_datadir}")
  set(data "${nimbra_datadir}")
else()
  set(data "${CMAKE_INSTALL_PREFIX}/${nimbra_datadir}")
endif()

# The program as install(TARGETS ... DESTINATION bin) places it. A path with a character that
# the desktop entry's Exec key treats specially is quoted, with its own escapes.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/nimbra")
if(NOT exec MATCHES "^[A-Za-z0-9_./+@,:=-]+$")
  foreach(c "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")  # the value's own escape of the backslash
endif()
string(REPLACE "%" "%%" exec "${exec}")
set(NIMBRA_EXEC "${exec}")
configure_file("${nimbra_data_source}/ai.nimbra.mail.desktop.in"
               "${nimbra_staging}/ai.nimbra.mail.desktop" @ONLY)

file(INSTALL DESTINATION "${data}/applications" TYPE FILE
     FILES "${nimbra_staging}/ai.nimbra.mail.desktop")
file(INSTALL DESTINATION "${data}/metainfo" TYPE FILE
     FILES "${nimbra_data_source}/ai.nimbra.mail.metainfo.xml")
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;128x128@2")
  list(GET pair 0 file)
  list(GET pair 1 size)
  file(INSTALL DESTINATION "${data}/icons/hicolor/${size}/apps" TYPE FILE
       FILES "${nimbra_icons}/${file}" RENAME ai.nimbra.mail.png)
endforeach()
