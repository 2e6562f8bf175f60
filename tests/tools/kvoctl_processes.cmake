# Runs kvoctl online, start, stop and remove against a Wine-prefix layout with
# stand-in terminals, as a support person would.
# -DKVOCTL=<program> -DMT5SIM=<stand-in terminal> -DWORK=<scratch folder>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/config" "${prefix}/dosdevices" "${prefix}/drive_c/users/trader/Desktop"
     "${prefix}/drive_d")
file(CREATE_LINK ../drive_c "${prefix}/dosdevices/c:" SYMBOLIC)
file(CREATE_LINK ../drive_d "${prefix}/dosdevices/d:" SYMBOLIC)
foreach(n 2 3)
  set(dir "${prefix}/drive_d/MT5-${n}")
  file(MAKE_DIRECTORY "${dir}/Config" "${dir}/MQL5/Files")
  file(COPY_FILE "${MT5SIM}" "${dir}/terminal64.exe")
  file(CHMOD "${dir}/terminal64.exe" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE "${dir}/Config/common.ini" "Login=50${n}\r\nServer=Demo-1\r\n")
  file(WRITE "${dir}/mt5sim.ini" "ea=0\n")
endforeach()
file(WRITE "${WORK}/app/config.json" [=[{
  "term_root": "D:\\",
  "accounts": [
    {"name": "二号", "login": "502", "term_index": 2},
    {"name": "三号", "login": "503", "term_index": 3}
  ]
}]=])
file(WRITE "${WORK}/app/terminals.ini" "D:\\MT5-2 = 2\r\nD:\\MT5-3 = 3\r\n")
use_machine("${prefix}")
unset(ENV{DISPLAY})

# nothing stays running after a failure
function(fail text)
  execute_process(COMMAND "${KVOCTL}" stop OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
  message(FATAL_ERROR "${text}")
endfunction()


run(0 online)
if(NOT out MATCHES "2 +二号 +离线 +- +D:\\\\MT5-2" OR NOT out MATCHES "在线 0 / 2")
  fail("kvoctl online before the start:\n${out}")
endif()

# waits until terminal 3's stand-in holds its log (it does once it runs);
# leaves the last `kvoctl online --json` in `out`
function(wait_log_lock)
  foreach(i RANGE 100)
    run(0 online --json)
    string(JSON evidence GET "${out}" 1 evidence)
    if(evidence STREQUAL "log_lock")
      set(out "${out}" PARENT_SCOPE)
      return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
  endforeach()
  fail("terminal 3 never came online: ${out}")
endfunction()

run(0 start 3)
if(NOT out MATCHES "已启动 1 个终端")
  fail("kvoctl start 3:\n${out}")
endif()
wait_log_lock()
string(JSON online2 GET "${out}" 0 online)
if(online2)
  fail("terminal 2 online without running:\n${out}")
endif()

run(1 start 3)  # already running: nothing was done, and it says why
if(NOT out MATCHES "已启动 0 个终端，1 个未启动" OR NOT out MATCHES "MT5-3（账号 503）: 已在运行：日志被占用")
  fail("kvoctl start 3 while it runs:\n${out}")
endif()
run(0 start)  # only the offline terminal 2 starts
if(NOT out MATCHES "已启动 1 个终端" OR NOT out MATCHES "MT5-3（账号 503）: 已在运行")
  fail("kvoctl start:\n${out}")
endif()
run(2 start 7)  # not in the ledger
run(0 stop 3)
if(NOT out MATCHES "已结束 1 个终端进程")
  fail("kvoctl stop 3:\n${out}")
endif()
# the trading EA's last write before the stop is fresh, but no process of the
# folder runs: the terminal is offline and starts again
file(WRITE "${prefix}/drive_d/MT5-3/MQL5/Files/kvo_status.txt" "login=503|balance=100.00\r\n")
run(0 online --json)
string(JSON online3 GET "${out}" 1 online)
if(online3)
  fail("terminal 3 online by the status file of a stopped terminal:\n${out}")
endif()
run(0 start 3)
if(NOT out MATCHES "已启动 1 个终端")
  fail("kvoctl start 3 after the stop:\n${out}")
endif()
wait_log_lock()
run(0 stop 3)

run(2 remove 2)  # without --yes nothing happens
if(NOT IS_DIRECTORY "${prefix}/drive_d/MT5-2")
  fail("kvoctl remove without --yes deleted the folder")
endif()
run(2 remove 2 3 1 --yes)  # the main terminal is not in this ledger: nothing is removed
if(NOT err MATCHES "台账中没有终端 1" OR NOT IS_DIRECTORY "${prefix}/drive_d/MT5-2")
  fail("kvoctl remove 2 3 1 --yes:\n${out}${err}")
endif()
run(0 remove 2 3 --yes)
if(NOT out MATCHES "已删除终端 3（含数据文件夹）" OR NOT out MATCHES "已删除终端 2")
  fail("kvoctl remove 2 3 --yes:\n${out}${err}")
endif()
if(EXISTS "${prefix}/drive_d/MT5-2" OR EXISTS "${prefix}/drive_d/MT5-3")
  fail("kvoctl remove left a terminal folder")
endif()
file(READ "${WORK}/app/config.json" text)
if(text MATCHES "term_index\": [23]")
  fail("kvoctl remove left a ledger entry:\n${text}")
endif()
run(0 online)
if(NOT out MATCHES "台账为空")
  fail("kvoctl online after the removal:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
