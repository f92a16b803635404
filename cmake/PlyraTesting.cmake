# plyra_add_tests(<name> <folder> LIBS <libs...>)
# One test executable per module folder: every *.cpp in <folder> is a test
# source. Tests are discovered when ctest runs, not at build time.
set(PLYRA_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/testdata)
if(DEFINED ENV{PLYRA_STL_MODELS})
  set(PLYRA_STL_MODELS_DIR $ENV{PLYRA_STL_MODELS})
else()
  if(DEFINED ENV{PLYRA_CACHE_DIR})
    set(PLYRA_STL_MODELS_DIR $ENV{PLYRA_CACHE_DIR}/stl-models/node_modules/stl-models)
  else()
    set(PLYRA_STL_MODELS_DIR $ENV{HOME}/.cache/plyra/stl-models/node_modules/stl-models)
  endif()
endif()

# The test executables and fuzz harnesses that the sanitizer build runs
# (scripts/test --asan builds this target and runs the tests labelled
# "sanitized").
add_custom_target(plyra_sanitizer_checks)

# plyra_add_tests(<name> <folder> LIBS <libs...> [TIMEOUT <s>] [SANITIZED] [NO_QT])
# SANITIZED: the sanitizer build runs these tests too.
# NO_QT: the tests load neither Qt nor fontconfig. The sanitizer runs unwind
# every allocation fully so that the leaks kept on purpose inside those
# libraries can be suppressed by name; that makes an allocation-heavy slice
# hundreds of times slower, so tests without them unwind by frame pointers.
function(plyra_add_tests name folder)
  cmake_parse_arguments(ARG "SANITIZED;NO_QT" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PLYRA_TESTDATA_DIR="${PLYRA_TESTDATA_DIR}"
    PLYRA_STL_MODELS_DIR="${PLYRA_STL_MODELS_DIR}")
  # Widgets and windows draw offscreen; tests never touch a real display.
  set(_labels "")
  if(ARG_SANITIZED)
    set(_labels sanitized)
    add_dependencies(plyra_sanitizer_checks ${name})
  endif()
  if(ARG_NO_QT)
    set(_environment "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:fast_unwind_on_malloc=1")
  else()
    set(_environment "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_environment}" LABELS "${_labels}")
endfunction()
