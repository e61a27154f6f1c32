# Compiles one script with qvluac and runs the binary chunk with qvlua; fails
# unless both succeed. STRIP=1 leaves out the debug information; HARNESS, when
# set, is a source file qvlua runs before the chunk (qvlua -l).
#   cmake -DQVLUAC=... -DQVLUA=... -DSCRIPT=... -DCHUNK=... [-DSTRIP=1] [-DHARNESS=...]
#         -P compile_and_run.cmake
set(strip_flag "")
if(STRIP)
  set(strip_flag "-s")
endif()
execute_process(COMMAND ${QVLUAC} ${strip_flag} -o ${CHUNK} ${SCRIPT} ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvluac failed (${rc}): ${err}")
endif()
set(preload "")
if(HARNESS)
  set(preload -l ${HARNESS})
endif()
execute_process(COMMAND ${QVLUA} ${preload} ${CHUNK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the compiled chunk failed (${rc}): ${out}${err}")
endif()
