#!/usr/bin/env python3
"""The fleet's figures through the real engine, on loopback only.

Two application folders with stand-in terminals play two machines, each with
`kvoctl watch --run` holding its watchdog and writing kvo.prom into a folder
read by a node_exporter of its own (textfile collector only, its own port). A
third machine serves the manager's own /metrics on 0.0.0.0 with a bearer token
(reached here over 127.0.0.1 alone). One Prometheus scrapes all three with the
shipped configuration (packaging/prometheus: only the global intervals are
shortened and the target files name the test's ports) and evaluates the
shipped rules. Checked through Prometheus' HTTP API: the sum of equity over
both machines equals the two managers' totals and the two files; a killed
terminal reads kvo_terminal_up 0 and its alert goes pending; a stale terminal
shows its state; no password anywhere; every query of the shipped dashboard
parses and returns data; the endpoint refuses a request without the token;
promtool accepts the shipped configuration and rules and the written files.

prometheus_fleet.py <kvoctl> <mt5sim> <scratch folder> <source folder>
Exit 77 (skipped) only when Debian's prometheus or prometheus-node-exporter is
not installed.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

KVOCTL, SIM, WORK, SOURCE = sys.argv[1:5]
PROMETHEUS = shutil.which("prometheus")
PROMTOOL = shutil.which("promtool")
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")
if not (PROMETHEUS and PROMTOOL and NODE_EXPORTER):
    print("SKIPPED: Debian's prometheus and prometheus-node-exporter are not installed")
    sys.exit(77)

SHIPPED = os.path.join(SOURCE, "packaging", "prometheus")
DASHBOARD = os.path.join(SOURCE, "packaging", "grafana", "kvo_fleet.json")
TOKEN = "test-token-4f1c9e"
started = []  # every process this test starts, ended at the end


def fail(message):
    raise SystemExit("FAILED: " + message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(args, log, env=None):
    out = open(log, "wb")
    p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env,
                         stdin=subprocess.DEVNULL)
    started.append(p)
    return p


def until(what, check, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.5)
    fail(what)


class Machine:
    """An application folder, a Wine-prefix layout and stand-in terminals."""

    def __init__(self, name, terminals, settings):
        self.name = name
        self.root = os.path.join(WORK, name)
        self.app = os.path.join(self.root, "app")
        self.prefix = os.path.join(self.root, "prefix")
        self.textfiles = os.path.join(self.root, "textfile")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        os.makedirs(os.path.join(self.root, "config"))
        os.makedirs(self.app)
        os.symlink("../drive_d", os.path.join(self.prefix, "dosdevices", "d:"))
        accounts = []
        for n, sim_ini in terminals.items():
            folder = os.path.join(self.prefix, "drive_d", "MT5-%d" % n)
            os.makedirs(os.path.join(folder, "Config"))
            os.makedirs(os.path.join(folder, "MQL5", "Files"))
            shutil.copy(SIM, os.path.join(folder, "terminal64.exe"))
            login = "%s0%d" % ({"m1": "71", "m2": "72", "m3": "73"}[name], n)
            with open(os.path.join(folder, "Config", "common.ini"), "w") as f:
                f.write("Login=%s\r\nServer=Demo-1\r\n" % login)
            with open(os.path.join(folder, "mt5sim.ini"), "w") as f:
                f.write(sim_ini)
            accounts.append({"name": "%s 的 %d 号" % (name, n), "login": login,
                             "password": self.password(n), "term_index": n})
        with open(os.path.join(self.app, "config.json"), "w") as f:
            json.dump({"term_root": "D:\\", "accounts": accounts}, f, ensure_ascii=False)
        with open(os.path.join(self.app, "terminals.ini"), "w") as f:
            f.write("".join("D:\\MT5-%d = %d\r\n" % (n, n) for n in terminals))
        with open(os.path.join(self.app, "kvo_manager.ini"), "w") as f:
            f.write(settings)
        self.env = dict(os.environ, KVO_APP_DIR=self.app, WINEPREFIX=self.prefix,
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"), USER="trader",
                        KVO_MT5_PYTHON=os.path.join(self.root, "no-python"))
        self.env.pop("DISPLAY", None)
        self.watch = None

    def password(self, n):
        return "Pw-%s-%d-secret" % (self.name, n)

    def kvoctl(self, *args, stdin=None):
        return subprocess.run([KVOCTL, *args], env=self.env, input=stdin, capture_output=True,
                              text=True, timeout=120)

    def start_watch(self):
        self.watch = start([KVOCTL, "watch", "--run", "--interval", "0.5"],
                           os.path.join(self.root, "watch.log"), self.env)

    def stop_watch(self):
        self.watch.send_signal(signal.SIGINT)
        self.watch.wait(timeout=30)

    def terminal_pids(self, n):
        exe = os.path.join(self.prefix, "drive_d", "MT5-%d" % n, "terminal64.exe")
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % entry) == exe:
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def end_terminals(self):
        self.kvoctl("stop")
        for n in range(1, 10):
            for pid in self.terminal_pids(n):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def prom_file(self):
        return os.path.join(self.textfiles, "kvo.prom")


def api(port, path, params=None, token=None):
    url = "http://127.0.0.1:%d%s" % (port, path)
    if params:
        url += "?" + urllib.parse.urlencode(params)
    request = urllib.request.Request(url)
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as r:
        return r.read().decode("utf-8")


def query(port, expr):
    answer = json.loads(api(port, "/api/v1/query", {"query": expr}))
    if answer.get("status") != "success":
        fail("query %r: %s" % (expr, answer))
    return answer["data"]["result"]


def scalar(port, expr):
    result = query(port, expr)
    return float(result[0]["value"][1]) if result else None


def file_sum(path, name):
    total = 0.0
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + "{") or line.startswith(name + " "):
                total += float(line.rsplit(" ", 1)[1])
    return total


def check(what, args):
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        fail("%s: %s%s" % (what, r.stdout, r.stderr))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    fast = "status_period_ms=500\n"
    frozen = "status_period_ms=500\nhang_after_ms=1500\n"  # its status file stops changing
    settings = "METRICS_DIR={}\nSTALE_STATUS_S=3\nALERT_WEBHOOK=https://hooks.example.invalid/secret-hook-token\n"
    m1 = Machine("m1", {2: fast, 3: frozen}, "")
    m2 = Machine("m2", {2: fast, 3: fast}, "")
    endpoint_port = free_port()
    m3 = Machine("m3", {2: fast}, "METRICS_LISTEN=0.0.0.0:%d\n" % endpoint_port)
    for m in (m1, m2):
        with open(os.path.join(m.app, "kvo_manager.ini"), "w") as f:
            f.write(settings.format(m.textfiles))
    # the endpoint's token stored protected, as the trader does it
    r = m3.kvoctl("metrics", "protect-token", stdin=TOKEN + "\n")
    if r.returncode != 0 or "METRICS_TOKEN" not in r.stdout:
        fail("kvoctl metrics protect-token: %s %s" % (r.stdout, r.stderr))
    if TOKEN in open(os.path.join(m3.app, "kvo_manager.ini"), encoding="utf-8").read():
        fail("the token is in kvo_manager.ini in the clear")

    for m in (m1, m2, m3):
        r = m.kvoctl("start", *[str(n) for n in (2, 3) if os.path.isdir(
            os.path.join(m.prefix, "drive_d", "MT5-%d" % n))])
        if r.returncode != 0:
            fail("kvoctl start on %s: %s %s" % (m.name, r.stdout, r.stderr))
        m.start_watch()

    exporter_ports = {}
    for m in (m1, m2):
        os.makedirs(m.textfiles, exist_ok=True)
        port = free_port()
        exporter_ports[m.name] = port
        start([NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
               "--collector.textfile.directory=" + m.textfiles,
               "--web.listen-address=127.0.0.1:%d" % port],
              os.path.join(m.root, "node_exporter.log"))

    # the shipped configuration, its intervals shortened, its targets the test's ports
    prom_dir = os.path.join(WORK, "prometheus")
    os.makedirs(os.path.join(prom_dir, "targets"))
    with open(os.path.join(SHIPPED, "prometheus.yml")) as f:
        config = f.read()
    config, count = re.subn(r"(scrape_interval|evaluation_interval): 30s", r"\1: 1s", config)
    if count != 2:
        fail("the shipped prometheus.yml no longer sets both intervals to 30s")
    with open(os.path.join(prom_dir, "prometheus.yml"), "w") as f:
        f.write(config)
    shutil.copy(os.path.join(SHIPPED, "kvo_rules.yml"), prom_dir)
    with open(os.path.join(prom_dir, "targets", "linux.yml"), "w") as f:
        for name, port in exporter_ports.items():
            f.write("- targets: ['127.0.0.1:%d']\n  labels:\n    machine: %s\n" % (port, name))
    with open(os.path.join(prom_dir, "targets", "windows.yml"), "w") as f:
        f.write("[]\n")
    with open(os.path.join(prom_dir, "targets", "manager.yml"), "w") as f:
        f.write("- targets: ['127.0.0.1:%d']\n  labels:\n    machine: m3\n" % endpoint_port)
    with open(os.path.join(prom_dir, "kvo_metrics_token"), "w") as f:
        f.write(TOKEN + "\n")
    check("promtool check config (shipped)", [PROMTOOL, "check", "config",
                                              os.path.join(SHIPPED, "prometheus.yml")])
    check("promtool check config --agent (shipped)",
          [PROMTOOL, "check", "config", "--agent", os.path.join(SHIPPED, "prometheus-agent.yml")])
    check("promtool check rules (shipped)",
          [PROMTOOL, "check", "rules", os.path.join(SHIPPED, "kvo_rules.yml")])
    check("promtool check config (the test's)",
          [PROMTOOL, "check", "config", os.path.join(prom_dir, "prometheus.yml")])
    port = free_port()
    start([PROMETHEUS, "--config.file=" + os.path.join(prom_dir, "prometheus.yml"),
           "--storage.tsdb.path=" + os.path.join(prom_dir, "data"),
           "--web.listen-address=127.0.0.1:%d" % port],
          os.path.join(prom_dir, "prometheus.log"))

    def ready():
        try:
            return "Ready" in api(port, "/-/ready")
        except (OSError, urllib.error.URLError):
            return False
    until("Prometheus did not become ready", ready, 60)

    # every machine scraped: both exporters and the endpoint with its token
    until("not every target is up", lambda: scalar(port, 'count(up == 1)') == 3)
    until("no figures of every machine",
          lambda: scalar(port, "count(count by (machine) (kvo_terminal_up))") == 3)

    # the frozen terminal shows stale, and its alert goes pending
    stale = 'kvo_terminal_state{machine="m1",terminal="3",state="stale"}'
    until("terminal 3 of m1 does not show stale", lambda: scalar(port, stale) == 1)
    if scalar(port, 'kvo_terminal_up{machine="m1",terminal="3"}') != 1:
        fail("a stale terminal does not count as up")

    def alert(name, labels, state):
        for a in json.loads(api(port, "/api/v1/alerts"))["data"]["alerts"]:
            if a["labels"].get("alertname") == name and a["state"] == state and all(
                    a["labels"].get(k) == v for k, v in labels.items()):
                return True
        return False
    until("KvoTerminalStale is not pending",
          lambda: alert("KvoTerminalStale", {"machine": "m1", "terminal": "3"}, "pending"))

    # a killed terminal: up 0, and KvoTerminalDown pending for it
    pids = m2.terminal_pids(2)
    if not pids:
        fail("no process of terminal 2 on m2")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    until("the killed terminal does not read kvo_terminal_up 0",
          lambda: scalar(port, 'kvo_terminal_up{machine="m2",terminal="2"}') == 0)
    until("KvoTerminalDown is not pending",
          lambda: alert("KvoTerminalDown", {"machine": "m2", "terminal": "2"}, "pending"))
    if alert("KvoTerminalDown", {"machine": "m2", "terminal": "3"}, "pending"):
        fail("KvoTerminalDown for a terminal that runs")

    # the endpoint beyond loopback asks for the token (reached over 127.0.0.1)
    for token in (None, "wrong-token"):
        try:
            api(endpoint_port, "/metrics", token=token)
            fail("the endpoint answered a request with token %r" % token)
        except urllib.error.HTTPError as e:
            if e.code != 401:
                fail("the endpoint answered %d without the right token" % e.code)
    if "kvo_terminal_up" not in api(endpoint_port, "/metrics", token=TOKEN):
        fail("the endpoint's text has no kvo_terminal_up")
    if "Bearer" not in open(os.path.join(m3.root, "watch.log"), encoding="utf-8").read():
        fail("kvoctl watch --run did not say that /metrics is served beyond loopback")

    # the files stop changing when their writers stop: Prometheus then holds
    # exactly what they hold
    for m in (m1, m2):
        m.stop_watch()
    files_equity = sum(file_sum(m.prom_file(), "kvo_account_equity") for m in (m1, m2))
    files_totals = sum(file_sum(m.prom_file(), "kvo_fleet_equity") for m in (m1, m2))
    if abs(files_equity - files_totals) > 0.005:
        fail("the files' accounts add up to %s, their totals to %s" % (files_equity, files_totals))
    sums = '%s(kvo_account_equity{machine=~"m1|m2"})'
    until("Prometheus' sum of equity %s never equalled the two managers' totals %s" %
          (scalar(port, sums % "sum"), files_totals),
          lambda: abs((scalar(port, sums % "sum") or 0) - files_totals) < 0.005 and
          abs((scalar(port, 'sum(kvo_fleet_equity{machine=~"m1|m2"})') or 0) - files_totals) < 0.005,
          30)
    # one account per running, current terminal: 2 on m1 (3 is stale), 1 on m2 (2 was killed)
    if scalar(port, sums % "count") != 2:
        fail("equity of %s accounts, wanted 2" % scalar(port, sums % "count"))

    # promtool on what was written, and no secret anywhere
    for m in (m1, m2):
        with open(m.prom_file(), "rb") as f:
            r = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f, capture_output=True,
                               text=True, timeout=60)
        if r.returncode != 0 or r.stdout or r.stderr:
            fail("promtool check metrics %s: %s%s" % (m.prom_file(), r.stdout, r.stderr))
    everything = api(port, "/api/v1/query", {"query": '{__name__=~"kvo_.*"}'})
    texts = [everything, api(endpoint_port, "/metrics", token=TOKEN)]
    texts += [open(m.prom_file(), encoding="utf-8").read() for m in (m1, m2)]
    for m in (m1, m2, m3):
        for n in (2, 3):
            for text in texts:
                if m.password(n) in text:
                    fail("a password of %s is in the figures" % m.name)
    for text in texts:
        for secret in ("secret-hook-token", TOKEN, "password"):
            if secret in text:
                fail("%r is in the figures" % secret)

    # every query of the dashboard parses and returns data
    with open(DASHBOARD, encoding="utf-8") as f:
        dashboard = json.load(f)
    exprs = [t["expr"] for p in dashboard["panels"] for t in p.get("targets", [])]
    variable = [v for v in dashboard["templating"]["list"] if v["name"] == "machine"][0]
    machines = re.match(r"label_values\((\w+), *(\w+)\)", variable["query"]["query"])
    if not machines:
        fail("the machine variable's query: %s" % variable["query"])
    found = {r["metric"].get(machines.group(2)) for r in query(port, machines.group(1))}
    if not {"m1", "m2", "m3"} <= found:
        fail("the machine variable finds %s" % found)
    for expr in exprs:
        concrete = expr.replace("$machine", "m1|m2|m3").replace("$__rate_interval", "1m")
        result = query(port, concrete)
        if not result:
            fail("the dashboard's query %r returns nothing" % expr)

    # a silent machine: the exporter still serves its last file, but the
    # dashboard's totals leave it out once its last pass is 2 minutes old
    # (asked of Prometheus as of 150 s from now, the samples still in reach)
    panels = {p["title"]: p for p in dashboard["panels"]}
    equity = panels["Fleet equity"]["targets"][0]["expr"].replace("$machine", "m1|m2")
    silent = panels["Silent machines, left out of the totals"]["targets"][0]["expr"].replace(
        "$machine", "m1|m2|m3")
    if (scalar(port, equity) or 0) <= 0:
        fail("the dashboard's fleet equity of m1 and m2 is %s now" % scalar(port, equity))
    if scalar(port, silent) != 0:
        fail("%s machines are silent now" % scalar(port, silent))
    later = {"time": "%.3f" % (time.time() + 150)}
    answer = json.loads(api(port, "/api/v1/query", dict(later, query=equity)))
    if answer["data"]["result"]:
        fail("machines whose last pass is old still count in the fleet equity: %s" % answer)
    answer = json.loads(api(port, "/api/v1/query", dict(later, query=silent)))
    if float(answer["data"]["result"][0]["value"][1]) != 3:
        fail("the silent machines 150 s from now: %s" % answer)

    # the shipped target files list no machine (their examples are comments)
    for name in ("linux.yml", "windows.yml", "manager.yml"):
        with open(os.path.join(SHIPPED, "targets", name), encoding="utf-8") as f:
            live = [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]
        if live != ["[]"]:
            fail("the shipped targets/%s lists %s" % (name, live))
    print("prometheus fleet: all checks passed (%d dashboard queries)" % len(exprs))


try:
    main()
finally:
    for p in started:
        if p.poll() is None:
            p.terminate()
    for p in started:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    for name in ("m1", "m2", "m3"):
        root = os.path.join(WORK, name)
        if os.path.isdir(root):
            env = dict(os.environ, KVO_APP_DIR=os.path.join(root, "app"),
                       WINEPREFIX=os.path.join(root, "prefix"),
                       XDG_CONFIG_HOME=os.path.join(root, "config"))
            subprocess.run([KVOCTL, "stop"], env=env, capture_output=True, timeout=60)
            drive = os.path.join(root, "prefix", "drive_d")
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        if os.readlink("/proc/%s/exe" % entry).startswith(drive + os.sep):
                            os.kill(int(entry), signal.SIGKILL)
                    except OSError:
                        pass
