# Every outside library, found once; a missing one names the Debian package
# that scripts/setup installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(OpenMP)
if(NOT OpenMP_CXX_FOUND)
  message(FATAL_ERROR "OpenMP not found: install g++ (libgomp) with scripts/setup")
endif()

pkg_check_modules(polyclipping IMPORTED_TARGET polyclipping)
if(NOT polyclipping_FOUND)
  message(FATAL_ERROR "Clipper not found: install the Debian package libpolyclipping-dev (scripts/setup)")
endif()

find_package(Boost 1.74)
if(NOT Boost_FOUND)
  message(FATAL_ERROR "Boost not found: install the Debian package libboost-dev (scripts/setup)")
endif()

if(PLYRA_BUILD_TESTS)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev and libgmock-dev (scripts/setup)")
  endif()
endif()
if(PLYRA_BUILD_BENCH)
  find_package(benchmark)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Google Benchmark not found: install libbenchmark-dev (scripts/setup)")
  endif()
endif()
