# Checks the conformance harness and qvlua's -l option: the failing fixture
# must exit 1 after listing exactly its "bad" cases and the totals, and a file
# run first that raises must keep the script from running.
#   cmake -DQVLUA=... -DHARNESS=... -DFIXTURES=... -P harness_failures.cmake
execute_process(COMMAND ${QVLUA} -l ${HARNESS} ${FIXTURES}/failing.lua
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "the failing script exited with ${rc}, not 1:\n${out}${err}")
endif()
foreach(name "integer for float" "float for integer" "NaN for number" "string" "no error"
             "other message" "text is not a pattern")
  if(NOT out MATCHES "FAIL bad ${name}:")
    message(FATAL_ERROR "no failure line for \"bad ${name}\":\n${out}")
  endif()
endforeach()
if(out MATCHES "FAIL good")
  message(FATAL_ERROR "a passing case was reported as failed:\n${out}")
endif()
if(NOT out MATCHES "end reached\n12 checks, 7 failures\n")
  message(FATAL_ERROR "wrong totals:\n${out}")
endif()
if(NOT err MATCHES "conformance failures")
  message(FATAL_ERROR "finish did not raise:\n${err}")
endif()

execute_process(COMMAND ${QVLUA} -l ${FIXTURES}/raises.lua ${FIXTURES}/prints.lua
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR out MATCHES "script ran" OR NOT err MATCHES "the first file stops here")
  message(FATAL_ERROR "a raising first file did not stop qvlua (${rc}):\n${out}${err}")
endif()

execute_process(COMMAND ${QVLUA} -l ${HARNESS} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: qvlua")
  message(FATAL_ERROR "-l without a script is not a usage error (${rc}): ${err}")
endif()
