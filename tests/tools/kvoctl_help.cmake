# kvoctl's help speaks Chinese, as its messages do: the program's and every
# subcommand's help, and an argument error, with no label of CLI11's left in English.
# -DKVOCTL=<program> -DWORK=<scratch folder>
include(${CMAKE_CURRENT_LIST_DIR}/kvoctl_script.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app" "${WORK}/config")
use_machine()

# every label CLI11 can print, and its help flag's and error's own words
set(english "Usage" "Options" "OPTIONS" "Positionals" "POSITIONALS" "Subcommands" "SUBCOMMANDS?"
            "REQUIRED" "TEXT" "INT" "UINT" "FLOAT" "NUMBER" "POSITIVE" "NONNEGATIVE" "Needs"
            "Excludes" "Env" "Print this help" "Run with" "for more information")
function(expect_chinese what text)
  foreach(word ${english})
    if(text MATCHES "(^|[^A-Za-z_])${word}([^A-Za-z_]|$)")
      fail("${what} still says '${word}':\n${text}")
    endif()
  endforeach()
  expect("${what}" "${text}" "用法:" "-h,--help +显示此帮助并退出")
endfunction()

run(0 --help)
expect_chinese("kvoctl --help" "${out}")
expect("kvoctl --help" "${out}" "KavoMT5多开管理器的命令行工具" "子命令:" "退出码" "4 risk 未检查")
# the program by its name, whatever path started it
if(NOT out MATCHES "用法: kvoctl ")
  fail("kvoctl --help names the program by its path:\n${out}")
endif()
# each subcommand named in the program's help, and the one with subcommands of its own
string(REGEX MATCHALL "\n  [a-z0-9-]+  " listed "${out}")
list(LENGTH listed count)
if(count LESS 20)
  fail("kvoctl --help lists ${count} subcommands:\n${out}")
endif()
foreach(line ${listed} "alert test" "alert protect-secret")
  string(STRIP "${line}" sub)
  string(REPLACE " " ";" sub "${sub}")
  run(0 ${sub} --help)
  expect_chinese("kvoctl ${sub} --help" "${out}")
endforeach()
run(0 risk --help)
expect("kvoctl risk --help" "${out}" "--max-day-loss +金额" "--max-drawdown +比例" "--close-magic +整数 需要: --act"
       "退出码 3")
run(0 create --help)
expect("kvoctl create --help" "${out}" "COUNT +整数（1 到 100）")
run(0 close --help)
expect("kvoctl close --help" "${out}" "N +正整数 \\.\\.\\. 必填" "--side +\\{long,short,all,mart\\}")

# an argument CLI11 refuses: its words in Chinese, its detail (option names) kept
run(2 risk --bogus)
expect("kvoctl risk --bogus" "${err}" "多余的参数" "--bogus" "--help 查看用法")
run(2 close)
expect("kvoctl close" "${err}" "缺少必需的参数")
foreach(word "Run with" "for more information")
  if(err MATCHES "${word}")
    fail("kvoctl close says '${word}':\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
