include(GoogleTest)

# The time limit of one whole test (tests/support/test_deadline.hpp), and
# CTest's limit above it, so a test that hangs reports what it waited for
# before CTest ends it.
set(ORVEL_TEST_TIME_LIMIT 240)
math(EXPR ORVEL_CTEST_TIMEOUT "${ORVEL_TEST_TIME_LIMIT} + 60")

# orvel_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [MAKER maker] [TIMEOUT seconds])
# One GoogleTest executable, its cases registered with CTest. MAKER names the
# maker's values a test of orvel-install links (see orvel_link_maker). Labels:
# window (opens a window: left out of the sanitizer stage), threads (runs
# threads: the ThreadSanitizer stage runs these, and builds them alone through
# the target orvel-threads-tests), slow.
add_custom_target(orvel-threads-tests)

function(orvel_test name)
  cmake_parse_arguments(T "" "TIMEOUT;MAKER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_MAKER)
    orvel_link_maker(${name} ${T_MAKER})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${ORVEL_CTEST_TIMEOUT})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if("threads" IN_LIST T_LABELS)
    add_dependencies(orvel-threads-tests ${name})
  endif()
endfunction()
