include(GoogleTest)

# add_unit_test(name SOURCES a_test.cc ... LIBS lib ... [LABELS label ...]
#               [SLOW_TESTS Suite.Test ...])
# One GoogleTest binary; each TEST becomes its own ctest entry. The tests
# matched by the SLOW_TESTS patterns (gtest filter syntax) also get the label
# `slow`: they still run with every ctest run (and `make test`), and
# `ctest -LE slow` leaves them out.
function(add_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;SLOW_TESTS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vesk_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SLOW_TESTS)
    list(JOIN ARG_SLOW_TESTS ":" slow_filter)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow_filter}" ${props})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow_filter}"
                         PROPERTIES LABELS "${ARG_LABELS};slow")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
  endif()
endfunction()

# add_bench(name SOURCES a_bench.cc ... LIBS lib ...)
function(add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main vesk_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
