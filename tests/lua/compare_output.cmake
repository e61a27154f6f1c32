# Runs one script with qvlua and with the reference interpreter and fails
# unless both succeed with the same standard output.
#   cmake -DQVLUA=... -DREFERENCE=... -DSCRIPT=... -P compare_output.cmake
execute_process(COMMAND ${QVLUA} ${SCRIPT} OUTPUT_VARIABLE ours ERROR_VARIABLE ours_err RESULT_VARIABLE ours_rc)
execute_process(COMMAND ${REFERENCE} ${SCRIPT} OUTPUT_VARIABLE theirs ERROR_VARIABLE theirs_err RESULT_VARIABLE theirs_rc)
if(NOT ours_rc EQUAL 0)
  message(FATAL_ERROR "qvlua failed (${ours_rc}): ${ours_err}")
endif()
if(NOT theirs_rc EQUAL 0)
  message(FATAL_ERROR "the reference interpreter failed (${theirs_rc}): ${theirs_err}")
endif()
if(NOT ours STREQUAL theirs)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/ours.txt "${ours}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/theirs.txt "${theirs}")
  message(FATAL_ERROR "outputs differ; qvlua:\n${ours}\nreference:\n${theirs}")
endif()
