# Configures the project in WORK as on a machine without GoogleTest and Google
# Benchmark, then runs ctest there. Run with cmake -DSOURCE=... -DWORK=... -DCTEST=... -P.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  OUTPUT_VARIABLE configure_out ERROR_VARIABLE configure_err RESULT_VARIABLE configure_status)
if(NOT configure_status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${configure_out}${configure_err}")
endif()

foreach(library GoogleTest "Google Benchmark")
  string(REGEX MATCHALL "-- ${library} not found[^\n]*" found "${configure_out}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one message about ${library}, got ${count}:\n${configure_out}")
  endif()
  string(SUBSTRING "${found}" 3 -1 message_${library})
  message(STATUS "configure said: ${message_${library}}")
endforeach()
foreach(package libgtest-dev libbenchmark-dev)
  if(NOT configure_out MATCHES "install the Debian package ${package}")
    message(FATAL_ERROR "no configure message names ${package}:\n${configure_out}")
  endif()
endforeach()

execute_process(COMMAND ${CTEST} --test-dir ${WORK} --output-on-failure
  OUTPUT_VARIABLE test_out ERROR_VARIABLE test_err RESULT_VARIABLE test_status)
if(test_status EQUAL 0)
  message(FATAL_ERROR "ctest passed without GoogleTest:\n${test_out}")
endif()
string(FIND "${test_out}${test_err}" "${message_GoogleTest}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "ctest did not repeat \"${message_GoogleTest}\":\n${test_out}${test_err}")
endif()
file(REMOVE_RECURSE ${WORK})
