# kvoctl history and kvoctl report over a small known history (history_writer
# --fixture: 2024-03-15 UTC, two accounts, terminal 3 offline), in UTC.
# -DKVOCTL=<program> -DWORK=<scratch folder> -DWRITER=<history_writer>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/config")
file(WRITE "${WORK}/app/config.json" [=[{
  "term_root": "D:\\",
  "accounts": [
    {"name": "", "login": "5012345", "term_index": 1},
    {"name": "", "login": "77", "term_index": 2},
    {"name": "", "login": "", "term_index": 3}
  ]
}]=])
use_machine()
set(ENV{TZ} "UTC0")

# no history yet: said, and nothing printed
run(0 history --from 2024-03-15 --to 2024-03-15)
if(NOT err MATCHES "没有历史记录" OR NOT out STREQUAL "")
  fail("kvoctl history without a file:\n${out}${err}")
endif()

execute_process(COMMAND "${WRITER}" "${WORK}/app/kvo_history.sqlite" --fixture RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0)
  fail("history_writer --fixture: ${rc}")
endif()

# one account's buckets: the low inside the 09:05 bucket (its last value is 10150), the
# deepest drawdown 300 from it, not the 100 of the buckets' last values
run(0 history 1 --from 2024-03-15 --to 2024-03-15 --buckets)
foreach(want "终端 1（5012345）" "2024-03-15 09:05:00 +10000.00 +10150.00 +9900.00 +9900.00 +10150.00"
        "最大回撤 300.00（2.94%），2024-03-15 09:00:00 至 2024-03-15 09:05:00"
        "当前回撤 100.00（0.98%）；盈利日 1，亏损日 0")
  if(NOT out MATCHES "${want}")
    fail("kvoctl history 1 --buckets lacks '${want}':\n${out}")
  endif()
endforeach()
if(NOT err MATCHES "层级 buckets" OR NOT err MATCHES "按本机日历日")
  fail("kvoctl history 1 --buckets, standard error:\n${err}")
endif()

# the fleet's days as CSV: its own series (the sums at each pass: low 10382 at 09:05,
# high 10681 at 09:02:30), not the accounts' lows and highs summed (10380, 10685)
run(0 history --from 2024-03-15 --to 2024-03-15 --days --csv)
set(want "account,time,day,balance,equity,equity_open,equity_low,equity_high,day_pnl,max_drawdown\nfleet,2024-03-15 00:00:00,2024-03-15,10500.00,10585.00,10480.00,10382.00,10681.00,85.00,299.00\n")
if(NOT out STREQUAL want)
  fail("kvoctl history --days --csv:\n${out}\nwanted:\n${want}")
endif()

run(2 history 9)       # not in the ledger
run(2 history 3)       # no login
run(2 history --from 2024-03-16 --to 2024-03-15)
run(2 history --from 15.03.2024)
run(2 history --days --raw)

run(0 report --date 2024-03-15)
set(want "KavoMT5 日报 2024-03-15
日期按本机日历日（00:00 起）
账户 5012345（终端 1）：当日盈亏 +100.00，净值 10,100.00，当日最大回撤 300.00
账户 77（终端 2）：当日盈亏 -15.00，净值 485.00，当日最大回撤 0.00
合计（2 个账户）：当日盈亏 +85.00，净值 10,585.00，余额 10,500.00
离线：终端 3 全天
状态过期：无
守护重启：无
")
if(NOT out STREQUAL want)
  fail("kvoctl report:\n${out}\nwanted:\n${want}")
endif()
run(2 report --date 2024-02-30)

# a file that is not a database: one line, exit 1
file(REMOVE "${WORK}/app/kvo_history.sqlite-wal" "${WORK}/app/kvo_history.sqlite-shm")
file(WRITE "${WORK}/app/kvo_history.sqlite" "not a database, not at all, ......................................................................")
run(1 report)
if(NOT err MATCHES "无法读取 kvo_history.sqlite")
  fail("kvoctl report over a damaged file:\n${err}")
endif()

# a folder, a FIFO in place of the file: said what it is, the same in every command, exit 1
file(REMOVE "${WORK}/app/kvo_history.sqlite")
file(MAKE_DIRECTORY "${WORK}/app/kvo_history.sqlite")
foreach(args "history" "report" "history;--csv")
  run(1 ${args})
  if(NOT err MATCHES "kvo_history.sqlite 是一个文件夹" OR NOT out STREQUAL "")
    fail("kvoctl ${args} over a folder:\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}/app/kvo_history.sqlite")
execute_process(COMMAND mkfifo "${WORK}/app/kvo_history.sqlite" RESULT_VARIABLE fifo_rc)
if(fifo_rc EQUAL 0)
  foreach(args "history" "report")
    run(1 ${args})
    if(NOT err MATCHES "kvo_history.sqlite 是一个特殊文件" OR NOT out STREQUAL "")
      fail("kvoctl ${args} over a FIFO:\n${out}${err}")
    endif()
  endforeach()
endif()
