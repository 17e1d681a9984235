# Build-wide settings. The version decides development behaviour: a version
# containing "-dev." honours ORVANE_API_BASE and ORVANE_TEST_CRASH.
set(ORVANE_VERSION "0.1.0-dev.1" CACHE STRING "Application version text")
set(ORVANE_API_BASE "https://api.orvane.example" CACHE STRING "Built-in service API base address")
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVANE_TSAN "Build with ThreadSanitizer" OFF)
option(ORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(ORVANE_BENCH "Build the benchmarks" OFF)
option(ORVANE_BUILD_APP "Build the desktop program and its GUI parts" ON)

# Several checkouts of the project build the same sources; ccache with paths taken relative to the
# checkouts' common parent lets them share compiled objects.
find_program(ORVANE_CCACHE ccache)
if(ORVANE_CCACHE)
  get_filename_component(orvane_checkouts_parent ${CMAKE_SOURCE_DIR} DIRECTORY)
  set(orvane_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${orvane_checkouts_parent} CCACHE_NOHASHDIR=true ${ORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${orvane_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${orvane_launcher})
endif()
