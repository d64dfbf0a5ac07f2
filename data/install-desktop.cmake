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

# The program as install(TARGETS ... DESTINATION bin) places it, as the desktop entry's Exec
# names it. Some paths cannot be written there so that the desktop reads the same path back;
# those stop the install before anything is written, rather than leave an entry the desktop
# ignores. GLib looks for the program under Exec's first word before it expands "%%", so a
# path with '%' is never found and the whole entry is dropped; a value holds no control
# character but the three it escapes; and GLib reads no value that is not UTF-8. A backslash
# is no folder name the install can write to either: CMake takes it for a separator.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/nimbra")
set(controls "")
foreach(code RANGE 1 31)
  if(NOT code MATCHES "^(9|10|13)$")
    string(ASCII ${code} c)
    string(APPEND controls "${c}")
  endif()
endforeach()
string(ASCII 127 c)
string(APPEND controls "${c}")
foreach(pair "128;x80" "191;xbf" "194;xc2" "223;xdf" "224;xe0" "239;xef" "240;xf0" "244;xf4"
             "255;xff")
  list(GET pair 0 code)
  list(GET pair 1 name)
  string(ASCII ${code} ${name})
endforeach()
set(tail "[${x80}-${xbf}]")
set(utf8 "^([^${x80}-${xff}]|[${xc2}-${xdf}]${tail}|[${xe0}-${xef}]${tail}${tail}|[${xf0}-${xf4}]${tail}${tail}${tail})*$")
set(cannot "")
if(exec MATCHES "%")
  set(cannot "a '%'")
elseif(exec MATCHES "[${controls}]")
  set(cannot "a control character")
elseif(NOT exec MATCHES "${utf8}")
  set(cannot "bytes that are not UTF-8")
endif()
if(cannot)
  message(FATAL_ERROR "Not installed: the program's path would hold ${cannot}, which a desktop "
          "entry cannot name (the desktop would not offer Nimbra for its links): ${exec}\n"
          "Install it under another prefix.")
elseif(exec MATCHES "\\\\")
  message(FATAL_ERROR "Not installed: the program's path would hold a backslash, which the "
          "install takes for a folder separator: ${exec}\nInstall it under another prefix.")
endif()

# A path with a character that Exec treats specially is quoted, with its own escapes; then the
# value's escapes of the backslash, newline, tab and carriage return.
if(NOT exec MATCHES "^[A-Za-z0-9_./+@,:=-]+$")
  foreach(c "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\n" "\\n" exec "${exec}")
  string(REPLACE "\t" "\\t" exec "${exec}")
  string(REPLACE "\r" "\\r" exec "${exec}")
endif()
set(NIMBRA_EXEC "${exec}")
# Installs into different places may run at once (tests): each stages its entry apart.
string(MD5 key "$ENV{DESTDIR}${data}")
configure_file("${nimbra_data_source}/ai.nimbra.mail.desktop.in"
               "${nimbra_staging}/${key}/ai.nimbra.mail.desktop" @ONLY)

file(INSTALL DESTINATION "${data}/applications" TYPE FILE
     FILES "${nimbra_staging}/${key}/ai.nimbra.mail.desktop")
file(INSTALL DESTINATION "${data}/metainfo" TYPE FILE FILES "${nimbra_metainfo}")
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;128x128@2")
  list(GET pair 0 file)
  list(GET pair 1 size)
  file(INSTALL DESTINATION "${data}/icons/hicolor/${size}/apps" TYPE FILE
       FILES "${nimbra_icons}/${file}" RENAME ai.nimbra.mail.png)
endforeach()
