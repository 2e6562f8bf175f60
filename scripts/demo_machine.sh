#!/usr/bin/env bash
# Makes the demo machine: a throwaway Wine-prefix layout with an "installed"
# MetaTrader 5 (program folder, data folder with its origin file) and four
# portable terminals D:\MT5-2 … D:\MT5-5, every terminal64.exe being the
# stand-in terminal. No Wine is needed: the stand-in is a native program.
# The folders carry the numbers the manager gives them (the installed terminal
# is 1, 主), so that each terminal's folder is named by its number.
#
#   scripts/demo_machine.sh DIR MT5SIM
#
# DIR is replaced whole. Afterwards:
#   WINEPREFIX=DIR/prefix KVO_APP_DIR=DIR/app   the machine and the manager's folder
set -euo pipefail
dir="$1" sim="$2"
user="${USER:-$(id -un)}"

rm -rf "$dir"
prefix="$dir/prefix" app="$dir/app"
c="$prefix/drive_c" d="$prefix/drive_d"
home="$c/users/$user"
mkdir -p "$prefix/dosdevices" "$home/Desktop" "$home/Documents" "$home/Downloads" \
         "$home/AppData/Roaming" "$d" "$app/resource"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s ../drive_d "$prefix/dosdevices/d:"

# UTF-16LE with its mark and CR LF, as MetaTrader writes its files
utf16() { printf '\xff\xfe'; printf '%s' "$1" | sed 's/$/\r/' | iconv -f utf-8 -t utf-16le; }
utf16_line() { printf '\xff\xfe'; printf '%s' "$1" | iconv -f utf-8 -t utf-16le; }

chart() {  # a chart running the trading EA
  utf16 "<chart>
symbol=XAUUSD.c
period_type=0
<expert>
name=KavoVIP6.1客户
path=Experts\\KavoVIP6.1客户.ex5
expertmode=5
</expert>
</chart>"
}

# a stand-in for the trading EA's file: shipped with a real installation, made up here
printf 'demo stand-in for the trading EA file\n' > "$app/resource/KavoVIP6.1客户.ex5"

data_folder() {  # data_folder FOLDER LOGIN SERVER LEFT TOP
  local f="$1"
  mkdir -p "$f/Config" "$f/MQL5/Experts" "$f/MQL5/Files" "$f/MQL5/logs" \
           "$f/MQL5/Profiles/Charts/Default"
  utf16 "[Common]
Login=$2
Server=$3
" > "$f/Config/common.ini"
  utf16 "[Window]
Left=$4
Top=$5
Right=$(($4 + 512))
Bottom=$(($5 + 456))
LSave=$4
TSave=$5
RSave=$(($4 + 512))
BSave=$(($5 + 456))
" > "$f/Config/terminal.ini"
  : > "$f/Config/accounts.dat"
  cp "$app/resource/KavoVIP6.1客户.ex5" "$f/MQL5/Experts/"
  chart > "$f/MQL5/Profiles/Charts/Default/chart01.chr"
}

# the installed terminal: program folder and its data folder with origin.txt. The
# folder's name is the one MetaTrader (and so the stand-in, started without
# /portable) derives from the program folder: the MD5 of "C:\PROGRAM FILES\METATRADER 5"
# in UTF-16 LE. Under another name the started terminal would write elsewhere
# and never show online.
install="$c/Program Files/MetaTrader 5"
mkdir -p "$install"
cp "$sim" "$install/terminal64.exe"
printf 'MZ' > "$install/MetaEditor64.exe"
printf 'MZ' > "$install/metatester64.exe"
data="$home/AppData/Roaming/MetaQuotes/Terminal/D0E8209F77C8CF37AD8BF550E51FF075"
data_folder "$data" 50012000 DooTechnology-Demo 40 40
utf16_line 'C:\Program Files\MetaTrader 5' > "$data/origin.txt"

servers=(DooTechnology-Demo DooTechnology-Demo Exness-MT5Trial7 ICMarkets-Demo)
for n in 2 3 4 5; do
  t="$d/MT5-$n"
  mkdir -p "$t"
  cp "$sim" "$t/terminal64.exe"
  data_folder "$t" "5001200$n" "${servers[$((n - 2))]}" $(((n - 1) * 60)) $(((n - 1) * 40))
done

# fixed numbers as the manager's first scan gives them: the installed terminal 1 (主), then each
# portable terminal the number of its name
printf '%s\r\n' "# 终端固定编号映射：文件夹路径 = 编号 (1=主)" "# 编号只增/补空，永不重排" \
  "c:\\users\\$(printf '%s' "$user" | tr '[:upper:]' '[:lower:]')\\appdata\\roaming\\metaquotes\\terminal\\d0e8209f77c8cf37ad8bf550e51ff075 = 1" \
  'd:\mt5-2 = 2' 'd:\mt5-3 = 3' 'd:\mt5-4 = 4' 'd:\mt5-5 = 5' \
  > "$app/terminals.ini"
