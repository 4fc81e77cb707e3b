# The steps the README's round trips share, for scripts run with cmake -P.

# Runs the command after `dir` in that folder; stops the script with its
# status and output when it fails.
function(run dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}${err}")
  endif()
endfunction()

# Stops the script with `why` unless the files `a` and `b` hold the same bytes.
function(expect_same a b why)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}" "${b}" RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${why}")
  endif()
endfunction()
