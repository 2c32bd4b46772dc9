# The page store, the page list and the batch command line: GUI-free, so they build, test and
# run without a display. The windows are a view over this library.
set(QV_PAGES_SOURCES pagestore.cpp pagelist.cpp pageimageops.cpp decodeahead.cpp batch.cpp)
list(TRANSFORM QV_PAGES_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
add_library(qv_pages STATIC ${QV_PAGES_SOURCES})
target_include_directories(qv_pages PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qv_pages PUBLIC qv_layout qv_imaging Threads::Threads)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/batch.cpp PROPERTIES
                            COMPILE_DEFINITIONS QV_VERSION="${PROJECT_VERSION}")

# The batch command line without the windows, for machines and tests with no Qt.
add_executable(quireon-varu-batch ${CMAKE_CURRENT_SOURCE_DIR}/batch_main.cpp)
target_link_libraries(quireon-varu-batch PRIVATE qv_pages)
