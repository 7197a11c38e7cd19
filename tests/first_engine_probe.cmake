# Runs first_engine_probe in a fresh folder.
#   MODE=fixture:   the identity fixture; `model` and standard output must
#                   equal the expected files byte for byte.
#   MODE=malformed: a ragged dictionary; exit status 1, a message on standard
#                   error, nothing on standard output and no model file.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(MODE STREQUAL "fixture")
  execute_process(COMMAND ${PROBE} ${DATA}/identity_D.txt ${DATA}/identity_Y.txt 2
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "probe exited with ${rc}: ${err}")
  endif()
  file(READ ${WORK}/model got)
  file(READ ${DATA}/identity_model want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "model file differs:\n${got}\nexpected:\n${want}")
  endif()
  file(READ ${DATA}/identity_stdout want_out)
  if(NOT out STREQUAL want_out)
    message(FATAL_ERROR "standard output differs:\n${out}\nexpected:\n${want_out}")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "unexpected standard error: ${err}")
  endif()
elseif(MODE STREQUAL "malformed")
  execute_process(COMMAND ${PROBE} ${DATA}/ragged_D.txt ${DATA}/identity_Y.txt 2
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "expected exit status 1, got ${rc}")
  endif()
  if(NOT err MATCHES "ragged_D.txt: line 2 has 2 values, line 1 has 3")
    message(FATAL_ERROR "unexpected message: ${err}")
  endif()
  if(NOT out STREQUAL "" OR EXISTS ${WORK}/model)
    message(FATAL_ERROR "a failed probe printed or wrote a model file")
  endif()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
