# Each fuzz target without libFuzzer, replaying the files given on its
# command line, and the generator of its seed corpus: built by every native
# build with tests (tests/hostile runs them) and by the `fuzz` preset
# (scripts/fuzz.sh makes its corpora with them). Included once, from
# fuzz/CMakeLists.txt.

add_executable(chart_replay ${CMAKE_CURRENT_LIST_DIR}/chart_fuzzer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
tc_defaults(chart_replay)
target_link_libraries(chart_replay PRIVATE tilechart_platform_test tilechart_core)
add_executable(make_corpus ${CMAKE_CURRENT_LIST_DIR}/make_corpus.cpp)
tc_defaults(make_corpus)
target_link_libraries(make_corpus PRIVATE tilechart_writer)

# The image readers of `make` (image/), when they are in the build; their
# seeds are small PNGs and JPEGs written by the tests' image writers
# (tests/support/image_files.cpp, compiled in here as the fuzz preset builds
# no tests: the fuzz harness is test code and the one user of tests/ from
# outside it).
if(TARGET tilechart_image)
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
