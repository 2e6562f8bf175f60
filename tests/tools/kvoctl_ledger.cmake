# Runs kvoctl against an application folder with a ledger, as a script or a
# support person would, and checks what it prints.
# -DKVOCTL=<program> -DWORK=<scratch folder>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/config")
file(WRITE "${WORK}/app/config.json" [=[{
  "term_root": "D:\\",
  "accounts": [
    {"name": "黄金一号", "login": 5012345, "password": "hunter2", "term_index": 1, "portable": false,
     "term_dir": "C:\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\ABC"},
    {"name": "", "login": "77", "term_index": 2}
  ]
}]=])
file(WRITE "${WORK}/app/terminals.ini" "D:\\MT5-2 = 2\r\nc:\\users\\trader\\appdata\\roaming\\metaquotes\\terminal\\abc = 1\r\n")
use_machine()
set(KVOCTL_SECRET "hunter2")


run(0 ledger)
foreach(want "1 \\(主\\) +黄金一号 +5012345" "安装" "已保存" "D:\\\\MT5-2")
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "kvoctl ledger lacks '${want}':\n${out}")
  endif()
endforeach()

run(0 ledger --json)
string(JSON login GET "${out}" accounts 0 login)
string(JSON has GET "${out}" accounts 0 has_password)
string(JSON dir GET "${out}" accounts 1 data_dir)
if(NOT login STREQUAL "5012345" OR NOT has STREQUAL "ON" OR NOT dir STREQUAL "D:\\MT5-2")
  message(FATAL_ERROR "kvoctl ledger --json: login=${login} has_password=${has} data_dir=${dir}\n${out}")
endif()

run(0 numbers)
if(NOT out MATCHES "1 \\(主\\) +c:\\\\users.*\n2 +d:\\\\mt5-2")
  message(FATAL_ERROR "kvoctl numbers:\n${out}")
endif()

run(2 ledger --bogus)
run(2)
# reading the ledger never rewrites it: the plain password stays until the manager saves
file(READ "${WORK}/app/config.json" text)
if(NOT text MATCHES "hunter2")
  message(FATAL_ERROR "kvoctl ledger changed config.json")
endif()
file(REMOVE_RECURSE "${WORK}")
