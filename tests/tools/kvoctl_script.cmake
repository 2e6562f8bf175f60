# What the kvoctl scripts share: kvoctl pointed at the scratch machine under
# WORK, running it, and checking what it printed.
#   include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
# Settings a script may make before its first run():
#   KVOCTL_TIMEOUT  seconds one kvoctl call may take (30)
#   KVOCTL_SECRET   a text no output may ever show (a password of the ledger)

# The application folder ${WORK}/app and, when given, a Wine prefix whose user is "trader".
function(use_machine)
  set(ENV{KVO_APP_DIR} "${WORK}/app")
  set(ENV{XDG_CONFIG_HOME} "${WORK}/config")
  if(ARGC GREATER 0)
    set(ENV{WINEPREFIX} "${ARGV0}")
    set(ENV{USER} "trader")
  endif()
endfunction()

# pretend_terminal(DIR): a process that the manager takes for the terminal of
# the host folder DIR runs (a copy of sleep as DIR/terminal64.exe), so that the
# folder's fresh status file counts. It ends with end_pretended_terminals(),
# with fail(), or by itself after ten minutes.
function(pretend_terminal dir)
  file(COPY_FILE /bin/sleep "${dir}/terminal64.exe")
  file(CHMOD "${dir}/terminal64.exe" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND sh -c "\"$0/terminal64.exe\" 600 >/dev/null 2>&1 & echo $! >>\"$1\""
                          "${dir}" "${WORK}/pretended.pids" TIMEOUT 10)
endfunction()

function(end_pretended_terminals)
  if(EXISTS "${WORK}/pretended.pids")
    file(STRINGS "${WORK}/pretended.pids" pids)
    foreach(pid ${pids})
      execute_process(COMMAND kill ${pid} OUTPUT_QUIET ERROR_QUIET)
    endforeach()
    file(REMOVE "${WORK}/pretended.pids")
  endif()
endfunction()

# Ends the script as failed. A script that leaves processes behind defines its
# own fail() after the include, ending them first.
function(fail text)
  end_pretended_terminals()
  message(FATAL_ERROR "${text}")
endfunction()

# run(EXPECTED_EXIT ARGS...): kvoctl ARGS, which must exit with EXPECTED_EXIT;
# leaves its output in `out` and `err`.
function(run expect_rc)
  if(NOT DEFINED KVOCTL_TIMEOUT)
    set(KVOCTL_TIMEOUT 30)
  endif()
  execute_process(COMMAND "${KVOCTL}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT ${KVOCTL_TIMEOUT})
  if(NOT rc EQUAL expect_rc)
    fail("kvoctl ${ARGN}: exit ${rc}, wanted ${expect_rc}\n${out}${err}")
  endif()
  if(DEFINED KVOCTL_SECRET)
    string(FIND "${out}${err}" "${KVOCTL_SECRET}" shown)
    if(NOT shown EQUAL -1)
      fail("kvoctl ${ARGN} shows a password:\n${out}${err}")
    endif()
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# expect(WHAT TEXT PATTERNS...): every pattern matches somewhere in TEXT.
function(expect what text)
  foreach(want ${ARGN})
    if(NOT text MATCHES "${want}")
      fail("${what} lacks '${want}':\n${text}")
    endif()
  endforeach()
endfunction()
