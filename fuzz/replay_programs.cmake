# The programs both the native tests (tests/hostile) and the libFuzzer
# build (fuzz/) need: each fuzz target without libFuzzer, replaying files
# given on its command line, and the generator of its seed corpus. Defined
# once per build, by whichever of the two folders comes first.

if(NOT TARGET chart_replay)
  add_executable(chart_replay ${CMAKE_CURRENT_LIST_DIR}/chart_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  tc_defaults(chart_replay)
  target_link_libraries(chart_replay PRIVATE tilechart_platform_test tilechart_core)
  add_executable(make_corpus ${CMAKE_CURRENT_LIST_DIR}/make_corpus.cpp)
  tc_defaults(make_corpus)
  target_link_libraries(make_corpus PRIVATE tilechart_writer)
endif()

# The image readers of `make` (image/), when they are in the build;
# their seeds are small PNGs and JPEGs written by the tests' image writers.
if(TARGET tilechart_image AND NOT TARGET image_replay)
  add_executable(image_replay ${CMAKE_CURRENT_LIST_DIR}/image_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  tc_defaults(image_replay)
  target_link_libraries(image_replay PRIVATE tilechart_image)
  add_executable(make_image_corpus ${CMAKE_CURRENT_LIST_DIR}/make_image_corpus.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/image_files.cpp)
  tc_defaults(make_image_corpus)
  target_include_directories(make_image_corpus PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CORPUS_LIBEXIF REQUIRED IMPORTED_TARGET libexif)
  target_link_libraries(make_image_corpus PRIVATE PNG::PNG JPEG::JPEG PkgConfig::CORPUS_LIBEXIF)
endif()
