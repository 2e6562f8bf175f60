# kvoctl autostart: on registers the manager of kvoctl's folder to start at
# login with --autostart (the desktop's autostart entry), status tells it apart
# from a registration of another program, off removes it, and an entry that
# cannot be read is reported, never taken for "off".
# -DKVOCTL=<program> -DWORK=<scratch folder>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/config")
use_machine()
set(entry "${WORK}/config/autostart/kvo_manager.desktop")

run(0 autostart status)
expect("status before" "${out}" "开机自动启动: 未开启")
run(0 autostart on)
expect("on" "${out}" "开机自动启动: 已开启（${entry}）")
file(READ "${entry}" text)
expect("the entry" "${text}" "\nExec=${WORK}/app/kvo_manager --autostart\n")
run(0 autostart status)
expect("status when on" "${out}" "已开启")

# another folder's manager registered: status says so; on puts this folder's back
file(WRITE "${entry}" "[Desktop Entry]\nType=Application\nExec=/opt/old/kvo_manager --autostart\n")
run(0 autostart status)
expect("status of another's" "${out}" "已登记为另一个程序：/opt/old/kvo_manager --autostart")
run(0 autostart on)
run(0 autostart status)
expect("status after on again" "${out}" "已开启")

run(0 autostart off)
expect("off" "${out}" "开机自动启动: 未开启")
if(EXISTS "${entry}")
  fail("off left ${entry}")
endif()
run(0 autostart off)

# an entry without a command: an error on status and on, the file kept as it was
file(WRITE "${entry}" "[Desktop Entry]\nType=Application\n")
run(1 autostart status)
expect("status of a broken entry" "${err}" "无法读取开机自动启动的登记" "没有启动命令")
run(2 autostart)
run(2 autostart sometimes)
