# Entry data streams and extraction (included from this folder's CMakeLists).

target_sources(qu_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zip_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/read_ahead.cc
  ${CMAKE_CURRENT_LIST_DIR}/extract_rules.cc)
if(WIN32)
  target_sources(qu_archive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/extract_win.cc)

  # The relay is one self-contained executable: link zlib's static archive,
  # never its import library (which would need zlib1.dll beside the relay).
  find_library(QU_ZLIB_STATIC NAMES libz.a)
  if(NOT QU_ZLIB_STATIC)
    message(FATAL_ERROR "static zlib (libz.a) for Windows not found")
  endif()
  set_target_properties(ZLIB::ZLIB PROPERTIES
    IMPORTED_LOCATION "${QU_ZLIB_STATIC}"
    IMPORTED_LOCATION_RELEASE "${QU_ZLIB_STATIC}"
    IMPORTED_LOCATION_DEBUG "${QU_ZLIB_STATIC}")
endif()

qu_add_test(zip_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_stream_test.cc ${CMAKE_CURRENT_LIST_DIR}/extract_rules_test.cc
  LIBS qu_archive qu_archive_testing)

if(WIN32)
  # Archives made by real tools, produced at build time by the build
  # machine's own Info-ZIP and Python.
  find_program(QU_INFOZIP zip)
  find_package(Python3 COMPONENTS Interpreter)
  set(QU_TOOL_ZIPS ${CMAKE_CURRENT_BINARY_DIR}/tool_zips)
  add_custom_command(
    OUTPUT ${QU_TOOL_ZIPS}/stamp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/testdata/make_tool_zips.py
            ${QU_TOOL_ZIPS} ${QU_INFOZIP}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/testdata/make_tool_zips.py
    COMMENT "Archives from zip and Python zipfile for the extraction tests")
  add_custom_target(qu_tool_zips DEPENDS ${QU_TOOL_ZIPS}/stamp)

  qu_add_test(extract_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/extract_test.cc
    LIBS qu_archive qu_archive_testing qu_testing)
  add_dependencies(extract_tests qu_tool_zips)
  set_tests_properties(extract_tests PROPERTIES ENVIRONMENT "QU_TOOL_ZIPS=${QU_TOOL_ZIPS}")

  # Figures, not a test: bench/extract.sh drives it.
  add_executable(extract_bench ${CMAKE_CURRENT_LIST_DIR}/bench/extract_bench_win.cc)
  target_link_libraries(extract_bench PRIVATE qu_archive psapi)
endif()
# zlib's own ceiling, for both platforms (the zlib builds differ).
add_executable(inflate_ceiling ${CMAKE_CURRENT_LIST_DIR}/bench/inflate_ceiling.cc)
target_link_libraries(inflate_ceiling PRIVATE qu_archive)
