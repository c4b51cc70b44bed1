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
  string(CONCAT want "launch: sha256 : --sha256 doit faire 64 caracteres hexadecimaux\n"
         "outcome: noRun\nfor the user: No update has run.\nversion: ${VERSION}\n")
  string(FIND "${out}" "${want}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "unexpected output of ${build}/app.exe:\n${out}")
  endif()
  string(FIND "${out}" "relay: ${expected_relay}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "relay is not ${expected_relay}:\n${out}")
  endif()
  run(${WINE_RUN} --prefix ${WINEPREFIX} ${build}/app_c.exe)
  string(REPLACE "\r" "" out "${out}")
  string(CONCAT want "c launch: 1 sha256 : --sha256 doit faire 64 caracteres hexadecimaux\n"
         "c outcome: 0 noRun\n")
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "unexpected output of ${build}/app_c.exe:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
# No optimisation: the point is that it builds, links and runs, quickly.
set(common -G Ninja -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=)

# (a) add_subdirectory: only what the application links is built.
run(${CMAKE_COMMAND} -S ${APP} -B ${WORK}/sub ${common} -DQU_CONSUME=subdirectory
    -DQU_SOURCE=${SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/sub --target app app_c)
check_app(${WORK}/sub ${WORK}/sub/quarnel_updater/quarnel_updater.exe)

# (b) the installed tree, as scripts/package ships it.
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/install)
foreach(f bin/quarnel_updater.exe bin/quarnel_updater_launch.dll include/quarnel_updater/launch.h
          include/quarnel_updater/launch_c.h include/quarnel_updater/outcome.h
          lib/libquarnel_updater_launch.a lib/libquarnel_updater_launch.dll.a
          lib/quarnel_updater_launch.lib
          lib/cmake/quarnel_updater/quarnel_updaterConfig.cmake
          lib/cmake/quarnel_updater/quarnel_updaterConfigVersion.cmake
          share/doc/quarnel_updater/LICENSE share/doc/quarnel_updater/LICENSE.zlib)
  if(NOT EXISTS ${WORK}/install/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${APP} -B ${WORK}/pkg ${common} -DQU_CONSUME=package
    -DCMAKE_PREFIX_PATH=${WORK}/install)
run(${CMAKE_COMMAND} --build ${WORK}/pkg)
check_app(${WORK}/pkg ${WORK}/install/bin/quarnel_updater.exe)

# (c) a version the installed tree does not satisfy is refused at configure
# time, naming the version found.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${APP} -B ${WORK}/too_new ${common}
                        -DQU_CONSUME=package -DQU_WANT_VERSION=1.0
                        -DCMAKE_PREFIX_PATH=${WORK}/install
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "find_package(quarnel_updater 1.0) accepted version ${VERSION}")
endif()
string(FIND "${out}${err}" "version: ${VERSION}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the refusal does not name version ${VERSION}:\n${out}\n${err}")
endif()
