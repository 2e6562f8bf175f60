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

# A file that does not parse: where it broke, never its text; no answer from an
# empty ledger, and the file stays as it is.
set(KVOCTL_SECRET "Pl41n-Tr4der")
set(broken "{\"accounts\": [\n  {\"password\": \"Pl41n-Tr4der\\P\"}]}")
file(WRITE "${WORK}/app/config.json" "${broken}")
run(1 ledger --json)
expect("kvoctl ledger --json on a broken file" "[${out}]|${err}" "^\\[\\]\\|配置读取失败: 第 2 行第 30 列" "未能载入，命令未执行")
file(READ "${WORK}/app/config.json" text)
if(NOT text STREQUAL broken)
  fail("kvoctl ledger wrote over a config.json that did not load")
endif()
execute_process(COMMAND stat -c %a "${WORK}/app/config.json.bad" OUTPUT_VARIABLE mode
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "600")
  fail("config.json.bad has mode ${mode}, not 600")
endif()

# "已保存" only for a password this user can open here
set(foreign "dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAq0Gq7+8Cj0Sy3J1s4Qx9YAQAAAACAAAAAAAQZgAAAAEAACAAAAA=")
file(WRITE "${WORK}/app/config.json" "{\"accounts\": [{\"password\": \"${foreign}\", \"term_index\": 1},
  {\"password\": \"Pl41n-Tr4der\", \"term_index\": 2}, {\"term_index\": 3}]}")
run(0 ledger)
expect("kvoctl ledger" "${out}" "1 \\(主\\) .*无法解密" "\n2 .*已保存" "\n3 .* - ")
if(out MATCHES "1 \\(主\\)[^\n]*已保存")
  fail("kvoctl ledger calls a password it cannot open saved:\n${out}")
endif()
run(0 ledger --json)
foreach(i 0 1 2)
  string(JSON state${i} GET "${out}" accounts ${i} password)
endforeach()
expect("kvoctl ledger --json" "${state0}|${state1}|${state2}" "^unreadable\\|saved\\|none$")

# A key file that cannot be used: the password stays as the file held it, and kvoctl says so.
file(REMOVE "${WORK}/config/kvo-manager/secret.key")
file(WRITE "${WORK}/config/kvo-manager/secret.key" "short")
run(0 ledger)
expect("kvoctl ledger with an unusable key" "${out}|${err}" "2 .*未加密" "终端 2 的密码无法加密，仍按 config.json 中的原样保存")
# ... and a removal goes through to the end: the save keeps that value
set(prefix "${WORK}/prefix")
file(MAKE_DIRECTORY "${prefix}/dosdevices" "${prefix}/drive_d/MT5-3/Config" "${prefix}/drive_c/users/trader/Desktop")
file(CREATE_LINK ../drive_d "${prefix}/dosdevices/d:" SYMBOLIC)
file(CREATE_LINK ../drive_c "${prefix}/dosdevices/c:" SYMBOLIC)
file(WRITE "${prefix}/drive_d/MT5-3/terminal64.exe" "MZ")
use_machine("${prefix}")
run(0 remove 3 --yes)
file(READ "${WORK}/app/config.json" text)
string(FIND "${text}" "\"${foreign}\"" foreign_at)
if(EXISTS "${prefix}/drive_d/MT5-3" OR NOT text MATCHES "\"Pl41n-Tr4der\"" OR foreign_at EQUAL -1
   OR text MATCHES "\"term_index\": 3")
  fail("kvoctl remove 3 with an unusable key:\n${out}${err}\n${text}")
endif()

# No second key while protected values of a lost one exist
file(REMOVE "${WORK}/config/kvo-manager/secret.key")
file(WRITE "${WORK}/app/config.json" "{\"accounts\": [{\"password\": \"Pl41n-Tr4der\", \"term_index\": 2},
  {\"term_index\": 5}]}")
file(WRITE "${prefix}/drive_d/MT5-5/terminal64.exe" "MZ")
run(0 remove 5 --yes)  # the ledger is saved: terminal 2's password protected with a new key
file(READ "${WORK}/app/config.json" text)
string(JSON sealed GET "${text}" accounts 0 password)
expect("the saved ledger" "${sealed}" "^sbox:")
file(REMOVE "${WORK}/config/kvo-manager/secret.key")
file(WRITE "${WORK}/app/config.json" "{\"accounts\": [{\"password\": \"${sealed}\", \"term_index\": 2},
  {\"password\": \"Pl41n-Tr4der\", \"term_index\": 4}]}")
run(0 ledger)
expect("kvoctl ledger after losing the key" "${out}|${err}" "2 .*无法解密" "4 .*未加密" "不新建密钥")
if(EXISTS "${WORK}/config/kvo-manager/secret.key")
  fail("a second key was made")
endif()

# A key other users can read is named
file(WRITE "${WORK}/app/config.json" "{\"accounts\": [{\"password\": \"Pl41n-Tr4der\", \"term_index\": 4}]}")
run(0 ledger)
file(CHMOD "${WORK}/config/kvo-manager/secret.key" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
run(0 ledger)
expect("kvoctl ledger with a key others can read" "${err}" "可被其他用户读取（权限 0644）")
file(REMOVE_RECURSE "${WORK}")
