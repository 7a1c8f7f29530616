# Runs at install time (see App/CMakeLists.txt): writes the menu entry with the
# program's installed path and installs it into share/applications.
set(exec "${CMAKE_INSTALL_PREFIX}/${NIMBRA_BINDIR}/NimbraBox")
# Exec's own rules: "%" starts a field code; a path with blanks or reserved
# characters is quoted, with '"', '`', '$' and '\' escaped inside the quotes,
# and every backslash doubled again by the rule for string values.
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\"'`$\\\\<>~|&;*?#()]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(NIMBRA_EXEC "${exec}")
configure_file("${NIMBRA_DESKTOP_TEMPLATE}" "${NIMBRA_DESKTOP_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${NIMBRA_DATADIR}/applications" TYPE FILE
  FILES "${NIMBRA_DESKTOP_FILE}")
