# Desktop integration files pass the desktop's own validators, and the Debian package installs a
# program that runs.
if(TARGET qv_icons)
  add_test(NAME packaging.desktop_file_valid
           COMMAND desktop-file-validate ${PROJECT_SOURCE_DIR}/packaging/quireon-varu.desktop)
  add_test(NAME packaging.metainfo_valid
           COMMAND appstreamcli validate --no-net --pedantic
                   ${PROJECT_SOURCE_DIR}/packaging/io.github.quireon.varu.metainfo.xml)
  if(TARGET quireon-varu)
    add_test(NAME packaging.deb_installs_a_working_program
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_CURRENT_SOURCE_DIR}/data)
    set_tests_properties(packaging.deb_installs_a_working_program PROPERTIES
                         RUN_SERIAL TRUE TIMEOUT 600)
  endif()
endif()
