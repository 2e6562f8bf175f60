# kvoctl mt5-check against the real bridge with the fake MetaTrader5 package,
# and without any interpreter. -DKVOCTL -DWORK -DFIXTURES
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app")
file(WRITE "${WORK}/app/config.json" [=[{"accounts": [{"term_index": 2, "term_dir": "D:\\MT5-2"},
  {"term_index": 3, "term_dir": "D:\\MT5-3"}]}]=])
file(WRITE "${WORK}/state.json" [=[{"terminals": {
  "D:\\MT5-2\\terminal64.exe": {"terminal_path": "D:\\MT5-2",
     "account": {"login": 5012345, "balance": 1, "equity": 1, "profit": 0}},
  "D:\\MT5-3\\terminal64.exe": {"terminal_path": "D:\\MT5-2"}}}]=])
set(ENV{KVO_APP_DIR} "${WORK}/app")
set(ENV{KVO_MT5_PYTHON} "python3")
set(ENV{PYTHONPATH} "${FIXTURES}/mt5fake")
set(ENV{KVO_FAKE_MT5_STATE} "${WORK}/state.json")

function(check expect_rc want)
  execute_process(COMMAND "${KVOCTL}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 30)
  if(NOT rc EQUAL expect_rc OR NOT out MATCHES "${want}")
    fail("kvoctl ${ARGN}: exit ${rc} (wanted ${expect_rc}), wanted '${want}':\n${out}${err}")
  endif()
endfunction()

check(0 "MT5 接口可用" mt5-check)
check(0 "已连接，账号 5012345" mt5-check 2)
check(1 "连接到了另一个终端" mt5-check 3)  # the package attached to terminal 2

# kvoctl status: terminals whose status file cannot be read (fresh, so they run,
# but not text) get their figures from the package, all within one wait.
set(ENV{WINEPREFIX} "${WORK}/prefix")
file(MAKE_DIRECTORY "${WORK}/prefix/dosdevices")
file(CREATE_LINK "${WORK}/d" "${WORK}/prefix/dosdevices/d:" SYMBOLIC)
foreach(n 2 3)
  file(MAKE_DIRECTORY "${WORK}/d/MT5-${n}/MQL5/Files")
  pretend_terminal("${WORK}/d/MT5-${n}")
  execute_process(COMMAND printf "login=\\303\\050"
                  OUTPUT_FILE "${WORK}/d/MT5-${n}/MQL5/Files/kvo_status.txt")
endforeach()
check(0 "\"term_index\": ?2,[^}]*\"balance\": ?\"1.00\",[^}]*\"login\": ?\"5012345\"" status --json)
check(0 "\"term_index\": ?3,[^{]*\"status\": ?null" status --json)  # attached to terminal 2
# a package that never answers: no figures for anyone, and kvoctl ends
file(WRITE "${WORK}/state.json" [=[{"terminals": {}, "misbehave": {"initialize": "hang"}}]=])
set(ENV{KVO_MT5_TIMEOUT_MS} "300")
check(0 "\"term_index\": ?2,[^{]*\"status\": ?null.*\"term_index\": ?3,[^{]*\"status\": ?null"
      status --json)
unset(ENV{KVO_MT5_TIMEOUT_MS})
set(ENV{KVO_MT5_PYTHON} "${WORK}/no-such-python")
check(1 "MT5 接口不可用" mt5-check)
end_pretended_terminals()
file(REMOVE_RECURSE "${WORK}")
