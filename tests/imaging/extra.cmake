# The loader's fuzz inputs (seed corpus and saved crashes), replayed by CTest in every build.
add_executable(loader_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/loader_fuzz.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
target_link_libraries(loader_fuzz_replay PRIVATE qv_imaging)
add_test(NAME loader_fuzz_replay
         COMMAND loader_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/loader
                 ${PROJECT_SOURCE_DIR}/fuzz/crashes/loader)
