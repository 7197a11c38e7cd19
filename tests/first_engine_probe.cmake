# Runs first_engine_probe in a fresh folder.
#   MODE=fixture:   the identity fixture; `model` and standard output must
#                   equal the expected files byte for byte.
#   MODE=malformed: input refused case by case (a ragged dictionary, a NUL
#                   character in either file, a dictionary too large for the
#                   memory the probe is given); exit status 1, the exact
#                   message, nothing on standard output and no model file.
#   MODE=non_finite: one value in the dictionary or the signals that is not a
#                   finite float, case by case; exit status 1, the exact
#                   message, nothing on standard output and no model file.
#   MODE=unwritable_model: `model` a directory, a symlink into a missing
#                   directory or a symlink to a full device; exit status 1 and
#                   the exact message, after the engine's usual lines.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs the probe in WORK on the files named there, relative to WORK.
function(run_probe dictionary signals)
  execute_process(COMMAND ${PROBE} ${dictionary} ${signals} 2
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The last run ended with exit status 1 and exactly the message `want`.
function(expect_refusal label want)
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "${label}: expected exit status 1, got ${rc}")
  endif()
  if(NOT err STREQUAL want)
    message(FATAL_ERROR "${label}: message\n${err}expected\n${want}")
  endif()
endfunction()

if(MODE STREQUAL "fixture")
  run_probe(${DATA}/identity_D.txt ${DATA}/identity_Y.txt)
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
  # Two million one-value rows take over 100 MB as rows of floats, beyond the
  # 40 MB address space the probe is given.
  string(REPEAT "1\n" 2000000 many_rows)
  file(WRITE ${WORK}/many_rows_D.txt "${many_rows}")
  # label|dictionary|signals|memory limit in KB (-: none)|message after
  # "first_engine_probe: "
  set(cases
      "ragged|${DATA}/ragged_D.txt|${DATA}/identity_Y.txt|-|${DATA}/ragged_D.txt: line 2 has 2 values, line 1 has 3"
      "NUL in D|${DATA}/nul_D.txt|${DATA}/identity_Y.txt|-|${DATA}/nul_D.txt: line 1 holds a NUL character"
      "NUL in Y|${DATA}/identity_D.txt|${DATA}/nul_Y.txt|-|${DATA}/nul_Y.txt: line 2 holds a NUL character"
      "out of memory|many_rows_D.txt|${DATA}/identity_Y.txt|40000|out of memory")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 label)
    list(GET fields 1 dictionary)
    list(GET fields 2 signals)
    list(GET fields 3 limit)
    list(GET fields 4 message)
    file(REMOVE ${WORK}/model)
    if(limit STREQUAL "-")
      run_probe(${dictionary} ${signals})
    else()
      execute_process(COMMAND bash -c [[ulimit -v "$1" && shift && exec "$@"]] bash ${limit}
                              ${PROBE} ${dictionary} ${signals} 2
                      WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                      ERROR_VARIABLE err)
    endif()
    expect_refusal("${label}" "first_engine_probe: ${message}\n")
    if(NOT out STREQUAL "" OR EXISTS ${WORK}/model)
      message(FATAL_ERROR "${label}: a refused probe printed or wrote a model file")
    endif()
  endforeach()
elseif(MODE STREQUAL "non_finite")
  # file|line|that line|the value|what the message says of it. The other
  # lines are those of a 3x3 identity dictionary and two unit signals.
  set(cases
      "Y.txt|1|1 nan 0|nan|is not a finite single-precision number"
      "Y.txt|2|0 1 NaN|NaN|is not a finite single-precision number"
      "D.txt|1|inf 0 0|inf|is not a finite single-precision number"
      "D.txt|3|0 0 -inf|-inf|is not a finite single-precision number"
      "Y.txt|2|0 infinity 0|infinity|is not a finite single-precision number"
      "D.txt|2|0 1e39 0|1e39|is not a finite single-precision number"
      "Y.txt|1|-1e39 0 0|-1e39|is not a finite single-precision number"
      "Y.txt|1|1e-50 0 0|1e-50|is not a float")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 bad_file)
    list(GET fields 1 bad_line)
    list(GET fields 2 bad_text)
    list(GET fields 3 value)
    list(GET fields 4 reason)
    set(D_lines "1 0 0" "0 1 0" "0 0 1")
    set(Y_lines "1 0 0" "0 1 0")
    string(SUBSTRING ${bad_file} 0 1 which)
    math(EXPR index "${bad_line} - 1")
    list(REMOVE_AT ${which}_lines ${index})
    list(INSERT ${which}_lines ${index} "${bad_text}")
    file(REMOVE_RECURSE ${WORK})
    file(MAKE_DIRECTORY ${WORK})
    foreach(name D Y)
      string(REPLACE ";" "\n" text "${${name}_lines}")
      file(WRITE ${WORK}/${name}.txt "${text}\n")
    endforeach()
    run_probe(D.txt Y.txt)
    set(want "first_engine_probe: ${bad_file}: line ${bad_line}: '${value}' ${reason}\n")
    expect_refusal("${case}" "${want}")
    if(NOT out STREQUAL "" OR EXISTS ${WORK}/model)
      message(FATAL_ERROR "${case}: a refused file still printed or wrote a model file")
    endif()
  endforeach()
elseif(MODE STREQUAL "unwritable_model")
  set(cases directory dangling_symlink)
  # A write to /dev/full fails only when the buffer is flushed.
  if(EXISTS /dev/full)
    list(APPEND cases full_device)
  endif()
  file(READ ${DATA}/identity_stdout want_out)
  foreach(case IN LISTS cases)
    file(REMOVE_RECURSE ${WORK})
    file(MAKE_DIRECTORY ${WORK})
    if(case STREQUAL "directory")
      file(MAKE_DIRECTORY ${WORK}/model)
    elseif(case STREQUAL "dangling_symlink")
      file(CREATE_LINK /nonexistent/dir/x ${WORK}/model SYMBOLIC)
    else()
      file(CREATE_LINK /dev/full ${WORK}/model SYMBOLIC)
    endif()
    run_probe(${DATA}/identity_D.txt ${DATA}/identity_Y.txt)
    expect_refusal(${case} "first_engine_probe: model: cannot write the model file\n")
    if(NOT out STREQUAL want_out)
      message(FATAL_ERROR "${case}: standard output differs:\n${out}expected:\n${want_out}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
