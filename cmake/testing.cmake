# GoogleTest from the Debian source package, built for whichever target we build.
set(QU_GTEST_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QU_GTEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

if(WIN32)
  # One wineserver for the whole run: the prefix is made once, and every test
  # process after that starts in a fraction of a second.
  add_test(NAME wine_start COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${QU_WINE_PREFIX}
           ${CMAKE_SOURCE_DIR}/scripts/wine-session start)
  add_test(NAME wine_stop COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${QU_WINE_PREFIX}
           ${CMAKE_SOURCE_DIR}/scripts/wine-session stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# qu_add_test(name SOURCES ... LIBS ...): one test program, one CTest test.
function(qu_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# qu_add_fuzzer(name SOURCES ... LIBS ... SECONDS n SEEDS dir [RSS_MB m]): a
# libFuzzer target and a bounded CTest run of it, failing above m MB of
# memory (1024 unless given).  New inputs go to the build tree; the committed
# seeds are only read.
function(qu_add_fuzzer name)
  if(NOT QU_FUZZING)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS;SEEDS;RSS_MB" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RSS_MB)
    set(F_RSS_MB 1024)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=${F_RSS_MB}
                                -timeout=10 ${corpus} ${F_SEEDS})
  math(EXPR limit "${F_SECONDS} * 3 + 30")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit})
endfunction()
