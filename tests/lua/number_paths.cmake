# Runs the number-path cases of number_paths.lua through qvlua and through the
# reference interpreter, then has the reference compare the two results.
#   cmake -DQVLUA=... -DREFERENCE=... -DSCRIPT=... -DOUT=<dir> -P number_paths.cmake
foreach(side ours reference)
  if(side STREQUAL "ours")
    set(interpreter ${QVLUA})
  else()
    set(interpreter ${REFERENCE})
  endif()
  execute_process(COMMAND ${interpreter} ${SCRIPT} eval OUTPUT_FILE ${OUT}/number_paths_${side}.txt
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${side} interpreter failed (${rc}): ${err}")
  endif()
endforeach()
execute_process(COMMAND ${REFERENCE} ${SCRIPT} compare ${OUT}/number_paths_ours.txt ${OUT}/number_paths_reference.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "number paths differ from the reference: ${err}")
endif()
