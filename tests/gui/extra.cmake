# Window and preview tests (QtTest, offscreen platform) and the screenshot of the real program
# under Xvfb.
set(QV_GUI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QV_GUI_WORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/gui-work)

function(qv_add_gui_test name)
  add_executable(gui_${name}_tests ${QV_GUI_TEST_DIR}/${name}_test.cpp)
  set_target_properties(gui_${name}_tests PROPERTIES AUTOMOC ON)
  target_link_libraries(gui_${name}_tests PRIVATE ${ARGN} Qt6::Test)
  target_compile_definitions(gui_${name}_tests PRIVATE
    QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QV_TEST_WORK_DIR="${QV_GUI_WORK_DIR}")
  add_test(NAME gui_${name} COMMAND gui_${name}_tests)
  set_tests_properties(gui_${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       TIMEOUT 300)
endfunction()

if(QV_BUILD_GUI)
  file(MAKE_DIRECTORY ${QV_GUI_WORK_DIR})
  qv_add_gui_test(preview qv_preview)
endif()

if(QV_BUILD_GUI)
  qv_add_gui_test(windows qv_windows)
  qv_add_gui_test(openwith qv_windows)
  qv_add_gui_test(jobs qv_windows)
  qv_add_gui_test(straighten qv_windows)
  # Its photos are drawn with OpenCV.
  target_include_directories(gui_straighten_tests SYSTEM PRIVATE ${QV_OPENCV_INCLUDE})
  target_link_libraries(gui_straighten_tests PRIVATE ${QV_OPENCV_IMGPROC} ${QV_OPENCV_CORE})
  qv_add_gui_test(textsearch qv_windows)
  qv_add_gui_test(output qv_windows)
  find_program(QV_XVFB_RUN xvfb-run)
  find_program(QV_XDOTOOL xdotool)
  if(QV_XVFB_RUN AND QV_XDOTOOL)
    # The picture is kept in the build folder as an artefact of the run.
    add_test(NAME gui_screenshot
             COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     bash ${QV_GUI_TEST_DIR}/screenshot.sh $<TARGET_FILE:quireon-varu>
                     ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
    set_tests_properties(gui_screenshot PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
    add_test(NAME gui_open_with
             COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     bash ${QV_GUI_TEST_DIR}/openwith.sh $<TARGET_FILE:quireon-varu>
                     ${CMAKE_CURRENT_BINARY_DIR}/screenshots/open-with)
    set_tests_properties(gui_open_with PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  endif()
endif()
