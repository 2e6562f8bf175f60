# Sourced by the kvoctl test scripts: a scratch Wine prefix in $work with
# drives C: and D:, the application and configuration folders, and stand-in
# terminals D:\MT5-2 and D:\MT5-3 (copies of $sim that run without the EA).
rm -rf "$work"
prefix="$work/prefix"
mkdir -p "$work/app" "$work/config" "$prefix/dosdevices" "$prefix/drive_c/users/trader/Desktop"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s ../drive_d "$prefix/dosdevices/d:"
for n in 2 3; do
  dir="$prefix/drive_d/MT5-$n"
  mkdir -p "$dir/Config" "$dir/MQL5/Files"
  cp "$sim" "$dir/terminal64.exe"
  printf 'ea=0\n' > "$dir/mt5sim.ini"
done
