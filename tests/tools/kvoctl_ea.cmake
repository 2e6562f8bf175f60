# Runs kvoctl's EA and reporter commands against a small machine (a Wine-prefix
# layout with drive D:) and checks what they print and write.
# -DKVOCTL=<program> -DWORK=<scratch folder>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
set(D "${WORK}/prefix/drive_d")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/config" "${WORK}/prefix/dosdevices"
     "${D}/MT5-1/MQL5/Files" "${D}/MT5-1/MQL5/Profiles/Charts/Default")
file(CREATE_LINK ../drive_d "${WORK}/prefix/dosdevices/d:" SYMBOLIC)
file(WRITE "${WORK}/app/config.json" [=[{"term_root": "D:\\", "accounts": [
  {"name": "一号", "login": "101", "term_index": 1},
  {"name": "二号", "login": "102", "term_index": 2, "enabled": false}]}]=])
file(WRITE "${D}/MT5-1/MQL5/Files/kvo_status.txt" "login=101|balance=500.00|equity=450.00|pnl=-50.00|paused=1\r\n")
file(WRITE "${D}/MT5-1/MQL5/Files/mt_status.json" [=[{"account": {"balance": 500, "equity": 450, "floating_pl": -50}}]=])
file(WRITE "${D}/MT5-1/MQL5/Profiles/Charts/Default/chart01.chr"
     "<chart>\r\n<expert>\r\nname=Foo\r\npath=Experts\\Foo.ex5\r\n</expert>\r\n</chart>\r\n")
file(WRITE "${WORK}/app/global_peak_equity.txt" "500.0")
use_machine("${WORK}/prefix")
pretend_terminal("${D}/MT5-1")  # the status file is fresh: the terminal runs


run(0 status)
expect("kvoctl status" "${out}" "1 \\(主\\) +状态文件 +101 +500.00 +450.00 +-50.00")
# the totals of the online terminals (terminal 1 by its fresh status file), as the window's cards
expect("kvoctl status's totals" "${out}" "在线 1 个  今日盈亏 0.00  净值 450.00  浮动盈亏 -50.00")
run(0 status 1 --json)
string(JSON paused GET "${out}" 0 status paused)
expect("the JSON status's paused" "${paused}" "^1$")
run(2 status 9)
# an offline terminal's last figures are not shown as now, as in the window
file(MAKE_DIRECTORY "${D}/MT5-2/MQL5/Files")
file(WRITE "${D}/MT5-2/MQL5/Files/kvo_status.txt" "login=102|balance=777.00|equity=666.00\r\n")
execute_process(COMMAND touch -d "-2 hours" "${D}/MT5-2/MQL5/Files/kvo_status.txt")
run(0 status 2)
expect("kvoctl status 2" "${out}" "2 +状态文件 +102 +- +- +- ")
if(out MATCHES "777|666")
  fail("kvoctl status shows an offline terminal's old figures:\n${out}")
endif()

run(0 send 1 pause)
run(0 send 1 "set_param:trail_start=300|trail_pct=0.20|single_tp=10|deep_trail_step=12")
run(2 send 1 "pause\nclose_all")
run(2 send 1 bogus)
run(2 send pause)
run(0 close 1)
expect("kvoctl close 1" "${out}" "已发平仓指令\\(KavoEA执行\\)")
# compared as hex: file(READ) as text would hide the CR of each line
file(READ "${D}/MT5-1/MQL5/Files/kvo_cmd.txt" cmds HEX)
string(HEX "pause\r\nset_param:trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12\r\nclose_mart\r\n" want)
if(NOT cmds STREQUAL want)
  message(FATAL_ERROR "kvo_cmd.txt:\n${cmds}\n${want}")
endif()

run(0 ea 1 --json)
string(JSON source GET "${out}" 0 source)
string(JSON chart GET "${out}" 0 chart_eas 0)
expect("kvoctl ea 1 --json" "${source}|${chart}" "^status_kvo\\|Foo$")
run(2 set-ea 1 "..\\x")
run(0 set-ea 1 Bar)
file(READ "${D}/MT5-1/MQL5/Profiles/Charts/Default/chart01.chr" chart)
expect("the chart after set-ea" "${chart}" "name=Bar\r?\npath=Experts\\\\Bar\\.ex5\r?\n")

# the reporter counts as online while its document is at most 15 s old
file(TOUCH "${D}/MT5-1/MQL5/Files/mt_status.json")
run(0 risk)
run(3 risk --max-drawdown 0.05 --act --close-magic 7)
expect("kvoctl risk --act" "${out}" "整机回撤 10.00% 超过阈值 5.00%")
file(READ "${D}/MT5-1/MQL5/Files/control_command.json" command)
expect("the alarm command file" "${command}" "^{\"disable_all_autotrade\": true, \"close_all_by_magic\": true, \"target_magic\": 7}$")
run(2 risk --keep-autotrade)

# an amount that is a loss: -50 lies below -40, not below -800
run(3 risk --max-day-loss=-40)
expect("kvoctl risk --max-day-loss=-40" "${out}" "整机浮动盈亏 -50.00 低于阈值 -40.00")
run(0 risk --max-day-loss -800)
run(3 risk --max-day-loss 0 --max-drawdown 1)  # accepted: -50 lies below 0
# what no one means is refused before anything is read or written
file(REMOVE "${D}/MT5-1/MQL5/Files/control_command.json")
foreach(bad "--max-day-loss;800" "--max-day-loss;+800" "--max-day-loss;inf" "--max-day-loss;nan"
            "--max-day-loss;1e999" "--max-day-loss;500,00" "--max-drawdown;0" "--max-drawdown;1.5"
            "--max-drawdown;-0.1" "--max-drawdown;nan" "--max-drawdown;20%"
            "--act;--close-magic;0x10" "--act;--close-magic;1e3" "--act;--close-magic;-1"
            "--act;--close-magic;9223372036854775808" "--act;--close-magic;99999999999999999999")
  run(2 risk ${bad})
  if(EXISTS "${D}/MT5-1/MQL5/Files/control_command.json")
    fail("kvoctl risk ${bad} wrote a command")
  endif()
endforeach()
run(2 risk --max-day-loss 800)
expect("kvoctl risk --max-day-loss 800" "${err}" "应写成负数" "--max-day-loss=-800")
run(3 risk --max-drawdown 0.05 --act --close-magic 9223372036854775807)
file(READ "${D}/MT5-1/MQL5/Files/control_command.json" command)
expect("the largest magic" "${command}" "\"target_magic\": 9223372036854775807}$")

# a stored peak that cannot be read: said, kept, never lowered to today's equity, no drawdown judged
foreach(damage "garbage" "empty" "negative")
  file(REMOVE "${D}/MT5-1/MQL5/Files/control_command.json")
  if(damage STREQUAL "garbage")
    file(WRITE "${WORK}/app/global_peak_equity.txt" "五百")
  elseif(damage STREQUAL "empty")
    file(WRITE "${WORK}/app/global_peak_equity.txt" "")
  else()
    file(WRITE "${WORK}/app/global_peak_equity.txt" "-500")
  endif()
  file(READ "${WORK}/app/global_peak_equity.txt" before HEX)
  file(TOUCH "${D}/MT5-1/MQL5/Files/mt_status.json")
  run(5 risk --max-drawdown 0.05 --act)
  expect("kvoctl risk, peak ${damage}" "${out}|${err}" "回撤未检查" "峰值净值文件 .*global_peak_equity.txt")
  file(READ "${WORK}/app/global_peak_equity.txt" after HEX)
  if(NOT after STREQUAL before OR EXISTS "${D}/MT5-1/MQL5/Files/control_command.json")
    fail("kvoctl risk with a damaged peak (${damage}) wrote the peak or a command")
  endif()
  run(3 risk --max-day-loss=-40 --max-drawdown 0.05)  # the floating loss is still judged
  run(0 risk)  # nothing asked of the peak
endforeach()
file(WRITE "${WORK}/app/global_peak_equity.txt" "500.0")

# no reporter online (a stale document, or none: terminals with only the trading EA):
# nothing was checked, which is neither "triggered" nor "not triggered", and nothing is sent,
# not even when the stored peak against no equity reads as a full drawdown
file(REMOVE "${D}/MT5-1/MQL5/Files/control_command.json")
execute_process(COMMAND touch -d "1 minute ago" "${D}/MT5-1/MQL5/Files/mt_status.json")
foreach(args "--max-day-loss=-1;--act" "--max-drawdown;0.05;--act" "")
  run(4 risk ${args})
  expect("kvoctl risk ${args} without a reporter" "${err}" "没有在线的报告脚本：未检查任何终端")
  expect("kvoctl risk ${args} without a reporter" "${out}" "在线报告 0 个\n未检查\n$")
endforeach()
file(REMOVE "${D}/MT5-1/MQL5/Files/mt_status.json")
run(4 risk --max-drawdown 0.05 --act --json)
string(JSON unchecked GET "${out}" unchecked)
string(JSON triggered GET "${out}" triggered)
expect("kvoctl risk --json without a reporter" "${triggered}|${unchecked}" "^OFF\|没有在线的报告脚本")
if(EXISTS "${D}/MT5-1/MQL5/Files/control_command.json")
  fail("kvoctl risk without a reporter wrote a command")
endif()
file(WRITE "${D}/MT5-1/MQL5/Files/mt_status.json" [=[{"account": {"balance": 500, "equity": 450, "floating_pl": -50}}]=])
run(0 risk --max-day-loss=-800 --json)
string(JSON unchecked GET "${out}" unchecked)
expect("kvoctl risk --json with a reporter" "${unchecked}" "^$")
# a field the check does not need never hides a loss; one it needs that cannot
# be read (text, or beyond what an account holds) is named, and never "未触发"
file(WRITE "${D}/MT5-1/MQL5/Files/mt_status.json"
     [=[{"account": {"balance": 1000, "equity": 100, "floating_pl": -900, "margin": null}}]=])
run(3 risk --max-day-loss=-100)
expect("kvoctl risk with margin null" "${out}" "浮动盈亏 -900.00" "已触发")
foreach(figure [=["equity": "n/a"]=] [=["floating_pl": -1e308]=])
  file(WRITE "${D}/MT5-1/MQL5/Files/mt_status.json"
       "{\"account\": {\"balance\": 1000, ${figure}}}")
  run(4 risk --max-day-loss=-100)
  expect("kvoctl risk with ${figure}" "${out}" "未检查完全")
  expect("kvoctl risk with ${figure}" "${err}" "报告无法读取：MT5-1（账号 101）")
endforeach()

# a number not in the ledger, or a command kvoctl does not have: exit code 2 everywhere
foreach(cmd "status;9" "send;9;pause" "close;9" "ea;9" "set-ea;9;Foo" "start;9" "stop;9"
            "remove;9;--yes" "windows;9" "show;9" "mt5-check;9")
  run(2 ${cmd})
  expect("kvoctl ${cmd}" "${err}" "台账中没有终端 9")
endforeach()
run(2 bogus)
expect("kvoctl bogus" "${err}" "未知命令 \"bogus\"" "ledger" "risk")
end_pretended_terminals()
file(REMOVE_RECURSE "${WORK}")
