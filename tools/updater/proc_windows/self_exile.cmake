# Moving the relay's executable aside (included at the end of this folder's
# CMakeLists, Windows only).  Its code joins qu_proc; a build without qu_proc
# gets it as qu_self_exile.
if(TARGET qu_proc)
  target_sources(qu_proc PRIVATE ${CMAKE_CURRENT_LIST_DIR}/self_exile_win.cc)
  set(QU_SELF_EXILE_LIB qu_proc)
else()
  add_library(qu_self_exile STATIC ${CMAKE_CURRENT_LIST_DIR}/self_exile_win.cc)
  target_link_libraries(qu_self_exile PUBLIC qu_platform)
  set(QU_SELF_EXILE_LIB qu_self_exile)
endif()

# A relay stand-in: runs disentangleSelf(argv[1]) from wherever it was
# copied and writes its journal lines to the file argv[2].
add_executable(qu_self_exile_probe ${CMAKE_CURRENT_LIST_DIR}/../swap/testdata/self_exile_probe.cc)
target_link_libraries(qu_self_exile_probe PRIVATE ${QU_SELF_EXILE_LIB})
target_link_options(qu_self_exile_probe PRIVATE -municode)

qu_add_test(self_exile_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/self_exile_test.cc
            LIBS ${QU_SELF_EXILE_LIB} qu_testing)
add_dependencies(self_exile_tests qu_self_exile_probe)
