# Runs kvoctl's scan and provisioning commands against a Wine-prefix layout with
# an installed terminal, a portable one and the EA file, and checks what they
# print and make. -DKVOCTL=<program> -DWORK=<scratch folder>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(user "${prefix}/drive_c/users/trader")
set(install "${prefix}/drive_c/Program Files/MetaTrader 5")
set(data "${user}/AppData/Roaming/MetaQuotes/Terminal/ABC")
file(MAKE_DIRECTORY "${WORK}/app/resource" "${WORK}/config" "${prefix}/dosdevices" "${prefix}/drive_d"
     "${user}/Desktop" "${data}/Config" "${data}/MQL5/Experts" "${install}")
file(CREATE_LINK "../drive_c" "${prefix}/dosdevices/c:" SYMBOLIC)
file(CREATE_LINK "../drive_d" "${prefix}/dosdevices/d:" SYMBOLIC)
file(WRITE "${install}/terminal64.exe" "MZ")
file(WRITE "${install}/MetaEditor64.exe" "MZ")
file(WRITE "${data}/origin.txt" "C:\\Program Files\\MetaTrader 5")
file(WRITE "${data}/Config/accounts.dat" "x")
file(WRITE "${data}/Config/common.ini" "[Common]\r\nLogin=111\r\nServer=Doo-Demo\r\n")
file(WRITE "${data}/MQL5/Experts/Robot.ex5" "robot")
file(WRITE "${prefix}/drive_d/Old/MT5-x/terminal64.exe" "MZ")
file(WRITE "${prefix}/drive_d/Old/MT5-x/Config/common.ini" "Login=222\r\n")
file(WRITE "${WORK}/app/resource/KavoVIP6.1客户.ex5" "EA")
use_machine("${prefix}")
set(KVOCTL_TIMEOUT 60)



run(0 scan --dry-run)
expect("scan --dry-run" "${out}" "扫描到 2 个终端" "安装 +111 +Doo-Demo +是 +C:\\\\users\\\\trader"
       "便携 +222 +- +否 +D:\\\\Old\\\\MT5-x")
if(EXISTS "${WORK}/app/config.json" OR EXISTS "${WORK}/app/terminals.ini")
  message(FATAL_ERROR "scan --dry-run changed the ledger")
endif()

run(0 deploy-ea)
expect("deploy-ea" "${out}" "ABC\\\\MQL5\\\\Experts")
file(READ "${data}/MQL5/Experts/KavoVIP6.1客户.ex5" ea)
if(NOT ea STREQUAL "EA")
  message(FATAL_ERROR "deploy-ea wrote '${ea}'")
endif()

run(0 create 2)
expect("create 2" "${out}" "MT5-1: 部署完成" "MT5-2: 部署完成")
expect("create 2 progress" "${err}" "复制 4/4 个文件")
foreach(f "MT5-1/terminal64.exe" "MT5-2/MetaEditor64.exe" "MT5-2/MQL5/Experts/Robot.ex5"
          "MT5-2/MQL5/Experts/KavoVIP6.1客户.ex5")
  if(NOT EXISTS "${prefix}/drive_d/${f}")
    message(FATAL_ERROR "create 2 did not make D:\\${f}")
  endif()
endforeach()
if(EXISTS "${prefix}/drive_d/MT5-1/Config/accounts.dat")
  message(FATAL_ERROR "create copied the saved accounts")
endif()
file(READ "${user}/Desktop/KavoMT5多开/MT5-2.desktop" launcher)
expect("MT5-2.desktop" "${launcher}" "Exec=env .*wine start /d \"D:\\\\\\\\\\\\\\\\MT5-2\" /min")
file(READ "${WORK}/app/config.json" config)
expect("config.json" "${config}" "\"term_dir\": \"D:\\\\\\\\MT5-2\"")

run(0 scan)
expect("scan" "${out}" "扫描到 4 个终端" "台账已更新" "D:\\\\MT5-1" "D:\\\\MT5-2")
run(2 create 0)
file(REMOVE_RECURSE "${WORK}")
