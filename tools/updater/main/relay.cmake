# The relay executable, the sequence's tests and the end-to-end suite.
if(NOT WIN32)
  return()
endif()

add_library(qu_run STATIC run.cc stages_win.cc)
target_link_libraries(qu_run PUBLIC qu_spine qu_archive qu_proc qu_swap qu_platform)

add_executable(quarnel_updater main_win.cc)
target_link_libraries(quarnel_updater PRIVATE qu_run)
target_link_options(quarnel_updater PRIVATE -municode)
# Packaging and outside checks expect the relay at the top of the build tree.
set_target_properties(quarnel_updater PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(qu_standin testdata/standin.cc)
target_link_libraries(qu_standin PRIVATE qu_base)
target_link_options(qu_standin PRIVATE -municode)

qu_add_test(run_tests SOURCES run_test.cc LIBS qu_run qu_testing)

# End to end: fixtures made by Python at build time, the relay run for real.
set(QU_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
add_custom_command(
  OUTPUT ${QU_FIXTURES}/good.zip
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_fixtures.py ${QU_FIXTURES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_fixtures.py
  COMMENT "Making the end-to-end fixtures")
add_custom_target(qu_e2e_fixtures DEPENDS ${QU_FIXTURES}/good.zip)

qu_add_test(e2e_tests SOURCES e2e_test.cc LIBS qu_testing)
add_dependencies(e2e_tests qu_e2e_fixtures quarnel_updater qu_standin qu_probe qu_sleeper)
target_compile_definitions(e2e_tests PRIVATE
  QU_RELAY_EXE="$<TARGET_FILE:quarnel_updater>"
  QU_STANDIN_EXE="$<TARGET_FILE:qu_standin>"
  QU_PROBE_EXE="$<TARGET_FILE:qu_probe>"
  QU_SLEEPER_EXE="$<TARGET_FILE:qu_sleeper>"
  QU_FIXTURES_DIR="${QU_FIXTURES}")

# The relay may import only DLLs that Windows always loads from its system
# directory.
add_test(NAME relay_imports
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-imports $<TARGET_FILE:quarnel_updater>)
