# The page store, the page list and the batch command line: GUI-free, so they build, test and
# run without a display. The windows are a view over this library.
set(QV_PAGES_SOURCES pagestore.cpp pagelist.cpp)
list(TRANSFORM QV_PAGES_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
add_library(qv_pages STATIC ${QV_PAGES_SOURCES})
target_include_directories(qv_pages PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qv_pages PUBLIC qv_imaging)
if(TARGET qv_layout)
  target_link_libraries(qv_pages PUBLIC qv_layout)
endif()
