# The page preview painted with Qt, apart from the windows so that its tests need none.
add_library(qv_preview STATIC ${CMAKE_CURRENT_SOURCE_DIR}/preview.cpp)
target_include_directories(qv_preview PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qv_preview PUBLIC qv_layout qv_imaging Qt6::Gui)

# The windows (a library, so the window tests can link them) and the program.
set(QV_WINDOWS_SOURCES
  artwork.cpp jobrunner.cpp localpath.cpp openwith.cpp pagegrid.cpp pagejobs.cpp
  previewscreen.cpp
  straightenhandles.cpp uAbout.cpp
  uSplash.cpp uTextSettings.cpp
  uAbout.ui uMain.ui uSplash.ui uTextSettings.ui resources/resources.qrc)
# The main window, a file per concern beside its making in uMain.cpp.
list(APPEND QV_WINDOWS_SOURCES uMain.cpp main_jobs.cpp main_pages.cpp main_preview.cpp main_save.cpp
     main_straighten.cpp)
# The PDF's settings beside the page list: file size, colour, document info, size estimate.
list(APPEND QV_WINDOWS_SOURCES main_settings.cpp previewlook.cpp sizeestimate.cpp uDocInfo.cpp
     uOutput.cpp uDocInfo.ui uOutput.ui)
list(TRANSFORM QV_WINDOWS_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

add_library(qv_windows STATIC ${QV_WINDOWS_SOURCES})
# Code generation needs none of the libraries: let it run before they are built.
set_target_properties(qv_windows PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON
                      AUTOGEN_ORIGIN_DEPENDS OFF)
# The generated ui_*.h headers are public: the window tests reach the controls through them.
target_include_directories(qv_windows PUBLIC ${PROJECT_SOURCE_DIR}
                           ${CMAKE_CURRENT_BINARY_DIR}/qv_windows_autogen/include)
target_compile_definitions(qv_windows PRIVATE QV_SOURCE_README="${PROJECT_SOURCE_DIR}/README.md")
target_link_libraries(qv_windows PUBLIC qv_cli qv_pages qv_preview qv_export qv_layout Qt6::Widgets
                      Qt6::Svg)

add_executable(quireon-varu ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
set_target_properties(quireon-varu PROPERTIES AUTOMOC ON)
target_link_libraries(quireon-varu PRIVATE qv_windows)

include(GNUInstallDirs)
install(TARGETS quireon-varu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The about window's product page is this README as installed.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quireon-varu)
install(FILES ${PROJECT_SOURCE_DIR}/docs/main-window.png ${PROJECT_SOURCE_DIR}/docs/window-progress.png
        ${PROJECT_SOURCE_DIR}/docs/save-question.png ${PROJECT_SOURCE_DIR}/docs/page-list.png
        ${PROJECT_SOURCE_DIR}/docs/straighten-handles.png
        ${PROJECT_SOURCE_DIR}/docs/straighten-result.png
        ${PROJECT_SOURCE_DIR}/docs/searchable-pdf.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quireon-varu/docs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/output-settings.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quireon-varu/docs)
