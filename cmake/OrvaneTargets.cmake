include(GoogleTest)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# orvane_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [LOCK resource])
# A GoogleTest program whose cases are registered one by one with CTest. Cases with the same LOCK
# never run at the same time (for example those that move the X server's one pointer).
# Skipped in fuzz builds, which build only fuzz targets.
function(orvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(ORVANE_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Listing the cases of a sanitized binary can be slow on a loaded machine.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_CASES
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Discovery writes its PROPERTIES out as a flat word list, so a property with several values
  # (two labels, two variables) would lose all but its first. List-valued properties are set by a
  # script that ctest runs after the discovered cases are registered.
  if(T_LABELS OR T_ENV OR T_LOCK)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    set(body "foreach(case IN LISTS ${T_NAME}_CASES)\n")
    if(T_LABELS)
      string(APPEND body "  set_tests_properties(\"\${case}\" PROPERTIES LABELS [==[${T_LABELS}]==])\n")
    endif()
    if(T_ENV)
      string(APPEND body "  set_tests_properties(\"\${case}\" PROPERTIES ENVIRONMENT [==[${T_ENV}]==])\n")
    endif()
    if(T_LOCK)
      string(APPEND body "  set_tests_properties(\"\${case}\" PROPERTIES RESOURCE_LOCK [==[${T_LOCK}]==])\n")
    endif()
    string(APPEND body "endforeach()\n")
    file(GENERATE OUTPUT "${script}" CONTENT "${body}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# orvane_add_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n])
# A libFuzzer target; in the fuzz build it is also a CTest case that fuzzes for a bounded time.
function(orvane_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus)
  set(seeds "")
  if(F_CORPUS)
    set(seeds ${F_CORPUS})
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${CMAKE_SOURCE_DIR}/tools/run-fuzzer $<TARGET_FILE:${F_NAME}> ${F_SECONDS} ${work} ${seeds})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# orvane_add_benchmark(NAME name SOURCES ... [LIBS ...]): built only with ORVANE_BENCH.
function(orvane_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVANE_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# orvane_lock_discovered_tests(target lock...)
# Gives every case that gtest_discover_tests found for `target` these resource locks once the cases
# are known (the discovery's own PROPERTIES cannot carry a list).
function(orvane_lock_discovered_tests target)
  set(locks "${ARGN}")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake"
    CONTENT "foreach(case IN LISTS ${target}_TESTS)\n  set_tests_properties(\"\${case}\" PROPERTIES RESOURCE_LOCK \"${locks}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake")
endfunction()
