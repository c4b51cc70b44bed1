# cmake -P: configures and builds the application against the source tree,
# then against an installed tree, and runs it under Wine each time.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(check_app build expected_relay)
  run(${WINE_RUN} --prefix ${WINEPREFIX} ${build}/app.exe)
  string(REPLACE "\r" "" out "${out}")
  set(want "launch: sha256 : --sha256 doit faire 64 caracteres hexadecimaux\noutcome: noRun\n")
  string(FIND "${out}" "${want}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "unexpected output of ${build}/app.exe:\n${out}")
  endif()
  string(FIND "${out}" "relay: ${expected_relay}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "relay is not ${expected_relay}:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
# No optimisation: the point is that it builds, links and runs, quickly.
set(common -G Ninja -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=)

# (a) add_subdirectory: only what the application links is built.
run(${CMAKE_COMMAND} -S ${APP} -B ${WORK}/sub ${common} -DQU_CONSUME=subdirectory
    -DQU_SOURCE=${SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/sub --target app)
check_app(${WORK}/sub ${WORK}/sub/quarnel_updater/quarnel_updater.exe)

# (b) the installed tree, as scripts/package ships it.
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/install)
foreach(f bin/quarnel_updater.exe include/quarnel_updater/launch.h
          include/quarnel_updater/outcome.h lib/libquarnel_updater_launch.a
          lib/cmake/quarnel_updater/quarnel_updaterConfig.cmake)
  if(NOT EXISTS ${WORK}/install/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${APP} -B ${WORK}/pkg ${common} -DQU_CONSUME=package
    -DCMAKE_PREFIX_PATH=${WORK}/install)
run(${CMAKE_COMMAND} --build ${WORK}/pkg)
check_app(${WORK}/pkg ${WORK}/install/bin/quarnel_updater.exe)
