# Runs the resource compiler on IN and compares its output with EXPECTED.
execute_process(COMMAND ${RCGEN} -o ${OUT} ${IN} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rcgen failed on ${IN}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "rcgen output ${OUT} differs from ${EXPECTED}")
endif()
