# The synthetic photos are drawn with OpenCV, as the library that reads them.
target_include_directories(straighten_tests SYSTEM PRIVATE ${QV_OPENCV_INCLUDE})
target_link_libraries(straighten_tests PRIVATE ${QV_OPENCV_IMGPROC} ${QV_OPENCV_CORE})
