include(GoogleTest)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

option(ORVANE_CHECK_HEADERS "Compile every public header of src/ on its own" OFF)

# orvane_module(NAME target [SOURCES ...] [PUBLIC_HEADERS ...] [HEADERS ...] [TEST_HEADERS ...] [DEPS ...]
#               [PRIVATE_DEPS ...] [TEST_DEPS ...])
# One folder of src/ as one library (an interface library when it has no sources). Other targets see
# only its PUBLIC_HEADERS, at <folder>/<header> under a folder of links of their own, so a source
# that includes a header of a module it does not link fails to build. The module's own sources and
# the tests declared beside it also see its HEADERS (those used only inside the module). DEPS are
# the modules its public headers use; PRIVATE_DEPS those only its sources use. TEST_HEADERS (fakes,
# fixtures) are seen only by tests: the module's own, and those of other modules that link
# <target>_testing; TEST_DEPS are what they use beyond the module. With ORVANE_CHECK_HEADERS each
# public and test header is also compiled alone, as a user of the module sees it.
function(orvane_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;PUBLIC_HEADERS;HEADERS;TEST_HEADERS;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(exported ${CMAKE_BINARY_DIR}/module_headers/public/${M_NAME})
  set(own ${CMAKE_BINARY_DIR}/module_headers/own/${M_NAME})
  orvane_link_headers(DIR ${exported}/${folder} HEADERS ${M_PUBLIC_HEADERS})
  orvane_link_headers(DIR ${own}/${folder} HEADERS ${M_PUBLIC_HEADERS} ${M_HEADERS})
  if(M_SOURCES)
    add_library(${M_NAME} STATIC ${M_SOURCES})
    target_include_directories(${M_NAME} PUBLIC ${exported} PRIVATE ${own})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${exported})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
  set_property(DIRECTORY PROPERTY ORVANE_MODULE_OWN_HEADERS ${own})
  set(testonly ${CMAKE_BINARY_DIR}/module_headers/testonly/${M_NAME})
  orvane_link_headers(DIR ${testonly}/${folder} HEADERS ${M_TEST_HEADERS})
  if(M_TEST_HEADERS)
    add_library(${M_NAME}_testing INTERFACE)
    target_include_directories(${M_NAME}_testing INTERFACE ${testonly})
    target_link_libraries(${M_NAME}_testing INTERFACE ${M_NAME} ${M_TEST_DEPS} GTest::gtest orvane_test_support)
    set_property(DIRECTORY PROPERTY ORVANE_MODULE_TESTING ${M_NAME}_testing)
  else()
    set_property(DIRECTORY PROPERTY ORVANE_MODULE_TESTING "")
  endif()
  # The headers whose includes the include check reads, each with the target whose links back them.
  set(listed "")
  foreach(header ${M_PUBLIC_HEADERS} ${M_HEADERS})
    list(APPEND listed ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  endforeach()
  set_property(TARGET ${M_NAME} PROPERTY ORVANE_HEADERS "${listed}")
  if(M_TEST_HEADERS)
    set(listed "")
    foreach(header ${M_TEST_HEADERS})
      list(APPEND listed ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    endforeach()
    set_property(TARGET ${M_NAME}_testing PROPERTY ORVANE_HEADERS "${listed}")
  endif()
  if(ORVANE_CHECK_HEADERS AND M_PUBLIC_HEADERS)
    orvane_check_headers(NAME ${M_NAME}_header_check FOLDER ${folder} LINK ${M_NAME} HEADERS ${M_PUBLIC_HEADERS})
  endif()
  if(ORVANE_CHECK_HEADERS AND M_TEST_HEADERS)
    # As the module's own tests see them: beside its other headers.
    orvane_check_headers(NAME ${M_NAME}_test_header_check FOLDER ${folder} LINK ${M_NAME}_testing
                         HEADERS ${M_TEST_HEADERS} INCLUDES ${own})
  endif()
endfunction()

# orvane_check_headers(NAME target FOLDER folder LINK library HEADERS ... [INCLUDES ...])
# An object library that compiles each header of the current source folder alone, included as
# <folder>/<header> by a source that links LIBRARY and also sees the INCLUDES folders.
function(orvane_check_headers)
  cmake_parse_arguments(C "" "NAME;FOLDER;LINK" "HEADERS;INCLUDES" ${ARGN})
  set(checks "")
  foreach(header ${C_HEADERS})
    set(check ${CMAKE_CURRENT_BINARY_DIR}/header_check/${header}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${C_FOLDER}/${header}\"\n")
    list(APPEND checks ${check})
  endforeach()
  add_library(${C_NAME} OBJECT ${checks})
  target_link_libraries(${C_NAME} PRIVATE ${C_LINK})
  if(C_INCLUDES)
    target_include_directories(${C_NAME} PRIVATE ${C_INCLUDES})
  endif()
endfunction()

# orvane_link_headers(DIR dir [FROM folder] [FLAT] HEADERS ...)
# Replaces the links in DIR by links to the listed headers (paths under FROM, by default the current
# source folder), each at DIR/<its path>, or at DIR/<its name> with FLAT. Every package exports its
# headers this way: a folder that holds only what may be included from it.
function(orvane_link_headers)
  cmake_parse_arguments(L "FLAT" "DIR;FROM" "HEADERS" ${ARGN})
  if(NOT L_FROM)
    set(L_FROM ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(REMOVE_RECURSE ${L_DIR})
  file(MAKE_DIRECTORY ${L_DIR})
  foreach(header ${L_HEADERS})
    if(L_FLAT)
      get_filename_component(name ${header} NAME)
      set(link ${L_DIR}/${name})
    else()
      set(link ${L_DIR}/${header})
    endif()
    get_filename_component(link_dir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_dir})
    file(CREATE_LINK ${L_FROM}/${header} ${link} SYMBOLIC)
  endforeach()
endfunction()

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
  # The tests of a module see the headers it keeps to itself and its test headers.
  get_directory_property(own_headers ORVANE_MODULE_OWN_HEADERS)
  if(own_headers)
    target_include_directories(${T_NAME} PRIVATE ${own_headers})
  endif()
  get_directory_property(testing ORVANE_MODULE_TESTING)
  if(testing)
    target_link_libraries(${T_NAME} PRIVATE ${testing})
  endif()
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
  # Like a module's tests, its benchmarks see the headers it keeps to itself.
  get_directory_property(own_headers ORVANE_MODULE_OWN_HEADERS)
  if(own_headers)
    target_include_directories(${B_NAME} PRIVATE ${own_headers})
  endif()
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
