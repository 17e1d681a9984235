# Build-wide settings. The version decides development behaviour: a version
# containing "-dev." honours ORVANE_API_BASE and ORVANE_TEST_CRASH.
# The release version is written once, in VERSION; every other build is a development build of it.
file(STRINGS ${CMAKE_SOURCE_DIR}/VERSION orvane_release_version LIMIT_COUNT 1)
option(ORVANE_RELEASE_BUILD "Build the release version (without the development suffix)" OFF)
set(ORVANE_DEV_NUMBER "1" CACHE STRING "Number of the development build (the N of -dev.N)")
if(ORVANE_RELEASE_BUILD)
  set(ORVANE_VERSION "${orvane_release_version}")
else()
  set(ORVANE_VERSION "${orvane_release_version}-dev.${ORVANE_DEV_NUMBER}")
endif()
set(ORVANE_API_BASE "https://api.orvane.example" CACHE STRING "Built-in service API base address")
# The page and the program compare hosts only: a release carries the plain https address of the host.
if(ORVANE_RELEASE_BUILD AND NOT ORVANE_API_BASE MATCHES "^https://[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "ORVANE_API_BASE must be https:// and the service's host, without port or path: ${ORVANE_API_BASE}")
endif()
# The release key's public half: base64 (152 characters) of the minisign public-key file: two lines of 55 and
# 56 characters, each ended by a line feed, 113 bytes in all.
set(ORVANE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNThGOURCNjRFRTdERTY0RApSV1JONW4zdVpOdjVXTGdsaTdOR21HakpRblZwTUtaVW1xWjM1cDIraTNmSTVOMXk3MUk4MUExdAo="
    CACHE STRING "Public key that downloaded installers are verified against (base64 minisign public-key file)")
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVANE_TSAN "Build with ThreadSanitizer" OFF)
option(ORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(ORVANE_BENCH "Build the benchmarks" OFF)
option(ORVANE_BUILD_APP "Build the desktop program and its GUI parts" ON)
option(ORVANE_WERROR "Treat compiler warnings as errors" OFF)

# Several checkouts of the project build the same sources; ccache with paths taken relative to the
# checkouts' common parent lets them share compiled objects.
find_program(ORVANE_CCACHE ccache)
if(ORVANE_CCACHE)
  get_filename_component(orvane_checkouts_parent ${CMAKE_SOURCE_DIR} DIRECTORY)
  set(orvane_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${orvane_checkouts_parent} CCACHE_NOHASHDIR=true ${ORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${orvane_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${orvane_launcher})
endif()
