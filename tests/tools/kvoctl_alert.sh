#!/usr/bin/env bash
# kvoctl alert test and protect-secret, and the alert of kvoctl risk --act,
# against a small HTTP server on 127.0.0.1 that answers by the path: /ok 200,
# /fail 500, /robot-error 200 with a DingTalk error code, /flaky 500 while the
# file "flaky-fails" exists and 200 after; and the outbox between kvoctl runs.
# kvoctl_alert.sh <kvoctl> <scratch folder>
set -eu
kvoctl="$1" work="$2"
rm -rf "$work"
mkdir -p "$work/app" "$work/config" "$work/prefix/dosdevices" "$work/prefix/drive_d/MT5-1/MQL5/Files"
ln -s ../drive_d "$work/prefix/dosdevices/d:"
export KVO_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" WINEPREFIX="$work/prefix"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY || true

python3 - "$work" <<'PY' &
import http.server, json, sys, os
work = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(os.path.join(work, "requests.txt"), "ab") as f:
            f.write(self.path.encode() + b" " + body + b"\n")
        status, answer = {"/ok": (200, b'{"errcode":0}'), "/robot-error": (200, b'{"errcode":310000}')
                          }.get(self.path.split("?")[0], (500, b"{}"))
        if self.path.startswith("/flaky") and not os.path.exists(os.path.join(work, "flaky-fails")):
            status, answer = 200, b'{"errcode":0}'
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
with open(os.path.join(work, "port.tmp"), "w") as f: f.write(str(s.server_port))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
s.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 200); do [ -f "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
base="http://127.0.0.1:$port"

fail() { echo "FAILED: $*"; exit 1; }
# run EXPECTED_RC ARGS...: kvoctl with output in $out; no output may show a token or the secret
run() {
  local want="$1" rc=0; shift
  out=$("$kvoctl" "$@" 2>&1) || rc=$?
  [ "$rc" = "$want" ] || fail "kvoctl $*: exit $rc, wanted $want: $out"
  case "$out" in *TOKEN*|*SECalert*) fail "kvoctl $* shows a secret: $out";; esac
}

# nothing configured
run 2 alert test
printf 'ALERT_FORMAT=dingtalk\r\n' >"$work/app/kvo_manager.ini"
run 2 alert test

# every webhook arrives
printf '\xef\xbb\xbf# 告警\r\nALERT_WEBHOOK=%s/ok?access_token=TOKEN1\r\nALERT_FORMAT=dingtalk\r\nALERT_SECRET=SECalertplain\r\n' \
  "$base" >"$work/app/kvo_manager.ini"
run 0 alert test
echo "$out" | grep -q "127.0.0.1:$port *HTTP 200 *已送达" || fail "alert test: $out"
grep -q '"msgtype":"text"' "$work/requests.txt" || fail "not a DingTalk body: $(cat "$work/requests.txt")"
grep -q "^/ok?access_token=TOKEN1&timestamp=[0-9]*&sign=" "$work/requests.txt" || fail "unsigned: $(cat "$work/requests.txt")"

# Notepad's "ANSI" on a Chinese Windows (GBK), and UTF-16 BE: read as any other
printf '# \xb8\xe6\xbe\xaf\r\nALERT_WEBHOOK=%s/ok?access_token=TOKEN1\r\n' "$base" >"$work/app/kvo_manager.ini"
run 0 alert test
echo "$out" | grep -q "127.0.0.1:$port *HTTP 200 *已送达" || fail "GBK ini: $out"
printf 'ALERT_WEBHOOK=%s/ok?access_token=TOKEN1\n' "$base" | python3 -c \
  'import sys; sys.stdout.buffer.write(b"\xfe\xff" + sys.stdin.read().encode("utf-16-be"))' \
  >"$work/app/kvo_manager.ini"
run 0 alert test
# a line that is no text is named, and the others still count
printf 'ALERT_WEBHOOK=%s/ok?access_token=TOKEN1\r\nALERT_FORMAT=\xff\r\n' "$base" >"$work/app/kvo_manager.ini"
run 0 alert test
echo "$out" | grep -q "kvo_manager.ini 第 2 行不是 UTF-8、UTF-16 或 GBK 文本，已跳过" || fail "unreadable line: $out"
run 1 alert protect-secret <<<"SECalertsecret"
echo "$out" | grep -q "第 2 行.*未改动" || fail "protect-secret over an unreadable line: $out"
grep -q "ALERT_SECRET" "$work/app/kvo_manager.ini" && fail "the file was rewritten"

# one of three does not: exit 1, each said
printf 'ALERT_WEBHOOK=%s/ok?access_token=TOKEN1 %s/fail?access_token=TOKEN2\nALERT_WEBHOOK=%s/robot-error?access_token=TOKEN3\nALERT_FORMAT=dingtalk\n' \
  "$base" "$base" "$base" >"$work/app/kvo_manager.ini"
run 1 alert test --text "自定义测试"
echo "$out" | grep -q "^1\. .*HTTP 200 *已送达" || fail "first webhook: $out"
echo "$out" | grep -q "^2\. .*HTTP 500 *未送达" || fail "second webhook: $out"
echo "$out" | grep -q "^3\. .*HTTP 200 *未送达: 机器人返回错误码 310000" || fail "third webhook: $out"

# protect-secret: the secret stored protected, the file's other lines, line ends and mark kept
printf '\xef\xbb\xbf# 告警\r\nALERT_WEBHOOK=%s/ok?access_token=TOKEN1\r\nALERT_SECRET=old\r\nALERT_FORMAT=dingtalk\r\nalert_secret=older\r\n' \
  "$base" >"$work/app/kvo_manager.ini"
run 2 alert protect-secret </dev/null
echo "SECalertsecret" | run 0 alert protect-secret
ini=$(cat "$work/app/kvo_manager.ini")
case "$ini" in *SECalert*) fail "the secret is stored in the clear: $ini";; esac
[ "$(grep -c 'ALERT_SECRET=sbox:' "$work/app/kvo_manager.ini")" = 1 ] || fail "protected secret: $ini"
grep -qi 'alert_secret=older' "$work/app/kvo_manager.ini" && fail "the later line stays: $ini"
head -c 3 "$work/app/kvo_manager.ini" | od -An -tx1 | grep -q "ef bb bf" || fail "the byte-order mark is gone"
[ "$(grep -c $'\r$' "$work/app/kvo_manager.ini")" = 4 ] || fail "line ends: $(od -c "$work/app/kvo_manager.ini")"
: >"$work/requests.txt"
run 0 alert test
grep -q "&sign=" "$work/requests.txt" || fail "the protected secret does not sign"

# kvoctl risk --act reports the check that acted
cat >"$work/app/config.json" <<'JSON'
{"term_root": "D:\\", "accounts": [{"name": "一号", "login": "101", "term_index": 1}]}
JSON
echo '{"account": {"balance": 500, "equity": 450, "floating_pl": -50}}' >"$work/prefix/drive_d/MT5-1/MQL5/Files/mt_status.json"
printf '500.0' >"$work/app/global_peak_equity.txt"
: >"$work/requests.txt"
run 3 risk --max-drawdown 0.05
[ -s "$work/requests.txt" ] && fail "risk without --act sent an alert"
run 3 risk --max-drawdown 0.05 --act
grep -q "整机风控已触发: 整机回撤 10.00% 超过阈值 5.00%，已向 1 个终端下发风控指令" "$work/requests.txt" \
  || fail "risk alert: $(cat "$work/requests.txt")"
# a scheduled run right after posts nothing (once in ten minutes), but logs it
: >"$work/requests.txt"
run 3 risk --max-drawdown 0.05 --act
[ -s "$work/requests.txt" ] && fail "a second risk --act posted again: $(cat "$work/requests.txt")"
[ "$(grep -c "整机风控已触发" "$work/app/kvo_events.log")" = 2 ] || fail "event log: $(cat "$work/app/kvo_events.log")"
# ten minutes on, as the file tells it
python3 - "$work/app/kvo_alert_rate.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["last_post"] = {k: v - 601 for k, v in doc["last_post"].items()}
json.dump(doc, open(sys.argv[1], "w"))
PY

# an alert that cannot leave before kvoctl ends waits in the outbox, without the address
printf 'ALERT_WEBHOOK=%s/flaky?access_token=TOKEN5\r\nALERT_FORMAT=dingtalk\r\nALERT_SECRET=SECalertplain\r\n' \
  "$base" >"$work/app/kvo_manager.ini"
: >"$work/flaky-fails"
: >"$work/requests.txt"
run 3 risk --max-drawdown 0.05 --act
echo "$out" | grep -q "1 条告警未能及时送出，已留在待发箱 kvo_alert_outbox.json" || fail "risk: $out"
box="$work/app/kvo_alert_outbox.json"
[ -f "$box" ] || fail "no outbox after: $out"
grep -qE "TOKEN|SECalert|flaky|sign=|127\.0\.0\.1" "$box" && fail "the outbox shows a secret: $(cat "$box")"
grep -q "整机风控已触发" "$box" || fail "outbox: $(cat "$box")"

# the next two runs at once: one of them delivers it, once, with its original time
rm "$work/flaky-fails"
: >"$work/requests.txt"
"$kvoctl" risk --max-drawdown 0.5 >"$work/run1.txt" 2>&1 &
first=$!
"$kvoctl" risk --max-drawdown 0.5 >"$work/run2.txt" 2>&1 || true
wait $first || true
[ "$(grep -c "补发，原时间 ....-..-.. ..:..:..）整机风控已触发" "$work/requests.txt")" = 1 ] \
  || fail "outbox delivery: $(cat "$work/requests.txt")"
[ -f "$box" ] && fail "the outbox stays: $(cat "$box")"

# the event log has every test and the risk check, and neither token nor secret
log="$work/app/kvo_events.log"
grep -q "整机风控已触发" "$log" || fail "event log: $(cat "$log")"
grep -q "告警发送 → 127.0.0.1:$port: HTTP 200，已送达" "$log" || fail "event log: $(cat "$log")"
grep -qE "TOKEN|SECalert|sign=" "$log" && fail "the event log shows a secret: $(cat "$log")"
echo "kvoctl alert: all checks passed"
