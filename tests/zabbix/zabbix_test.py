#!/usr/bin/python3
"""The shipped Zabbix template under a real Zabbix 6.0.

Makes a PostgreSQL cluster in a scratch directory and loads Zabbix's schema
into it, then starts Zabbix server, its web front end's API (PHP's built-in
web server) and Zabbix agent 2, each on loopback, in a PID and mount
namespace of its own, as an unprivileged user, on a configuration of the
test's own; nothing of the services the packages set up is used. It imports
the template through the API (an import error fails the test), makes one
host a report, each with an agent interface and the report's path as a host
macro, and waits until Zabbix has discovered each report's units and
servers. Then what Zabbix holds must be what the reports say: every
discovered entity and item value, and the triggers in problem state must be
those of what check_nodeprobe finds in the same report, entry by entry;
each problem names its entry as check_nodeprobe shows it. Last, one host's
report is replaced by another's, and Zabbix must follow: the problem of an
entry that left the report ends.

The reports come from real nodeprobe-metrics runs (nodeprobe_zabbix_reports);
the stale one is a run's report with its times moved an hour back.

Usage: zabbix_test.py REPORTS_PROGRAM CHECK_NODEPROBE TEMPLATE SCHEMA
Exits 77 when a package is missing.
"""
import datetime
import gzip
import json
import os
import pwd
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ZABBIX_SERVER = "/usr/sbin/zabbix_server"
ZABBIX_AGENT = "/usr/sbin/zabbix_agent2"
PHP = "/usr/bin/php"
FRONTEND = "/usr/share/zabbix"
SQL_DIR = "/usr/share/zabbix-server-pgsql"
PG_BIN = "/usr/lib/postgresql/15/bin"
# In load order.
SQL_FILES = ("schema.sql.gz", "images.sql.gz", "data.sql.gz")
TEMPLATE_NAME = "nodeprobe by Zabbix agent"
# How often each test host's agent is asked for its report.
READ_INTERVAL = "5s"
# The daemons and the direct runs get the same clean environment.
CLEAN_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C"}
# check_nodeprobe's states, as --format checkmk gives them, worst last.
OK, WARNING, CRITICAL, UNKNOWN = 0, 1, 2, 3
SEVERITY_ORDER = (OK, UNKNOWN, WARNING, CRITICAL)
STATE_NAMES = {OK: "OK", WARNING: "WARNING", CRITICAL: "CRITICAL", UNKNOWN: "UNKNOWN"}
# What each of the template's problem classes (its triggers' "nodeprobe"
# tag) is to check_nodeprobe.
CLASS_STATE = {
    "runner-down": CRITICAL,
    "server-unreachable": CRITICAL,
    "certificate-critical": CRITICAL,
    "runner-unsettled": WARNING,
    "runner-restarted": WARNING,
    "server-errors": WARNING,
    "certificate-warning": WARNING,
    "report-stale": UNKNOWN,
    "run-incomplete": UNKNOWN,
}
# Items not compared with the report: the report itself and the entries
# for discovery (neither kept in history), and the age, which grows.
UNCHECKED_ITEMS = ("vfs.file.contents", "nodeprobe.units", "nodeprobe.report.age")
# The fixture hosts; "stale" is made from the runner-down report.
HOSTS = ("healthy", "runner-down", "unreachable", "certificate", "stale", "quoted", "incomplete")
STALE_FROM = "runner-down"
# Then this host's report is replaced by another's.
REPLACED, REPLACED_BY = "unreachable", "runner-down"
STALE_SECONDS = 3600


def say(text):
    print("==", text, flush=True)


def skip(why):
    print("SKIPPED:", why, flush=True)
    sys.exit(77)


class Failure(Exception):
    pass


def worse(a, b):
    return a if SEVERITY_ORDER.index(a) >= SEVERITY_ORDER.index(b) else b


def safe_text(text):
    """A name as check_nodeprobe shows it: anything but letters, digits,
    blanks and ._:/@+=,- becomes '_'."""
    return re.sub(r"[^A-Za-z0-9 ._:/@+=,-]", "_", text)


def rfc3339_seconds(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def free_port():
    """A port of 127.0.0.1 that nothing uses now, below the ephemeral range
    (Zabbix takes none above 32767)."""
    for _ in range(100):
        port = secrets.randbelow(32767 - 20000) + 20000
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise Failure("no free port")


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_for(what, done, seconds, every=0.5):
    deadline = time.monotonic() + seconds
    while True:
        result = done()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Failure(f"{what}: not within {seconds} s")
        time.sleep(every)


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class Daemon:
    """A program in a PID and mount namespace of its own, as user, its
    output in log. The namespace's first process is a shell that runs the
    setup commands as root (mounts private to the namespace), starts the
    program and waits for it; stopping the program by its process id ends
    the namespace and everything in it. Should this test die, the kernel
    kills the namespace (the unshare process dies with its parent)."""

    def __init__(self, name, argv, log, user, setup=""):
        self.name = name
        self.log = log
        entry = pwd.getpwnam(user)
        drop = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups", "--"]
        script = setup + '\n"$@" &\nwait "$!"\n'
        with open(log, "wb") as out:
            self.process = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "--", "unshare", "--pid", "--fork", "--mount",
                 "--kill-child=SIGKILL", "--", "/bin/sh", "-c", script, name] + drop + argv,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=CLEAN_ENV)
        self.pid = wait_for(f"{name} to start", self.program_pid, 10, 0.05)

    def program_pid(self):
        """The program's process id in this namespace: the shell's child."""
        for shell in children(self.process.pid):
            for program in children(shell):
                return program
        if self.process.poll() is not None:
            raise Failure(f"{self.name} ended at once: {self.output()}")
        return None

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()[-4000:]

    def running(self):
        return self.process.poll() is None

    def stop(self):
        """SIGTERM to the program, then SIGKILL to the namespace after 30 s."""
        if not self.running():
            return
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            print(f"{self.name} did not stop on SIGTERM within 30 s; killing it")
            self.process.kill()
            self.process.wait(10)


class Api:
    """Zabbix's JSON-RPC API."""

    def __init__(self, port):
        self.url = f"http://127.0.0.1:{port}/api_jsonrpc.php"
        self.token = None

    def __call__(self, method, params):
        body = {"jsonrpc": "2.0", "method": method, "params": params, "id": 1}
        if self.token:
            body["auth"] = self.token
        request = urllib.request.Request(self.url, json.dumps(body).encode(),
                                         {"Content-Type": "application/json-rpc"})
        with urllib.request.urlopen(request, timeout=120) as response:
            answer = json.load(response)
        if "error" in answer:
            raise Failure(f"{method}: {answer['error'].get('message')} {answer['error'].get('data')}")
        return answer["result"]

    def login(self):
        self.token = self("user.login", {"username": "Admin", "password": "zabbix"})


def check_packages():
    for path in (ZABBIX_SERVER, ZABBIX_AGENT, PHP, f"{PG_BIN}/initdb", f"{PG_BIN}/postgres", "/usr/bin/psql",
                 f"{FRONTEND}/api_jsonrpc.php") + tuple(f"{SQL_DIR}/{f}" for f in SQL_FILES):
        if not os.path.exists(path):
            skip(f"{path} is not installed (scripts/deps.sh test)")
    modules = subprocess.run([PHP, "-m"], capture_output=True, text=True, env=CLEAN_ENV).stdout.split()
    if "pgsql" not in modules:
        skip("PHP's pgsql module is not installed (scripts/deps.sh test)")
    for user in ("nobody", "zabbix"):
        try:
            pwd.getpwnam(user)
        except KeyError:
            skip(f"no user {user} (the zabbix packages make it)")
    if os.getuid() != 0:
        raise Failure("needs root: each daemon gets a mount namespace of its own")


class Test:
    def __init__(self, reports_program, plugin, template, schema):
        self.reports_program = reports_program
        self.plugin = plugin
        self.template = template
        self.schema = schema
        self.daemons = []
        self.work = tempfile.mkdtemp(prefix="nodeprobe-zabbix.")
        os.chmod(self.work, 0o755)
        self.password = secrets.token_hex(12)
        self.ports = {}
        self.timings = []
        self.started = time.monotonic()

    def mark(self, what):
        self.timings.append((what, time.monotonic() - self.started))

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def directory(self, name, owner=None, mode=0o755):
        path = self.path(name)
        os.mkdir(path, mode)
        if owner:
            entry = pwd.getpwnam(owner)
            os.chown(path, entry.pw_uid, entry.pw_gid)
        return path

    def start(self, *args, **kwargs):
        daemon = Daemon(*args, **kwargs)
        self.daemons.append(daemon)
        return daemon

    def stop_all(self):
        for daemon in reversed(self.daemons):
            daemon.stop()
        left = subprocess.run(["pgrep", "-a", "-f", "--", self.work], capture_output=True, text=True).stdout
        shutil.rmtree(self.work, ignore_errors=True)
        if left:
            raise Failure("processes left running:\n" + left)

    # ---- The reports, and what check_nodeprobe says of them ----

    def make_reports(self):
        reports = self.directory("reports")
        run = subprocess.run([self.reports_program, reports], capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            raise Failure("the reports' runs failed:\n" + run.stdout[-3000:] + run.stderr[-2000:])
        with open(self.path("reports", f"{STALE_FROM}.json")) as f:
            report = json.load(f)
        for field in ("started_at", "ended_at"):
            moved = rfc3339_seconds(report[field]) - STALE_SECONDS
            report[field] = datetime.datetime.fromtimestamp(moved, datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%S.%fZ")
        with open(self.path("reports", "stale.json"), "w") as f:
            json.dump(report, f, indent=2)
        self.reports = {}
        for host in HOSTS:
            path = self.path("reports", f"{host}.json")
            os.chmod(path, 0o644)
            with open(path) as f:
                self.reports[host] = json.load(f)
        import jsonschema
        with open(self.schema) as f:
            validator = jsonschema.Draft202012Validator(json.load(f), format_checker=jsonschema.FormatChecker())
        for host, report in self.reports.items():
            for error in validator.iter_errors(report):
                raise Failure(f"the {host} report is not valid by the schema: {error.message}")

    def run_plugin(self):
        """check_nodeprobe's states of each report: the host's and each entry's
        (by its shown name), from --format checkmk, and its plain output."""
        self.plugin_states = {}
        self.plugin_output = {}
        for host in HOSTS:
            report = self.path("reports", f"{host}.json")
            checkmk = subprocess.run([self.plugin, "--report", report, "--format", "checkmk"], capture_output=True,
                                     text=True, env=CLEAN_ENV, timeout=30)
            plain = subprocess.run([self.plugin, "--report", report], capture_output=True, text=True,
                                   env=CLEAN_ENV, timeout=30)
            units = {}
            host_state = None
            for line in checkmk.stdout.splitlines():
                m = re.match(r'^(\d) "nodeprobe(?: (.*?))?" ', line)
                if not m:
                    raise Failure(f"check_nodeprobe printed an unexpected line for {host}: {line}")
                if m.group(2) is None:
                    host_state = int(m.group(1))
                else:
                    # A name that does not show whole carries a digest of its
                    # listed bytes after a blank, which Zabbix has no part in.
                    units[re.sub(r" [0-9a-f]{16}(?: \+\d+)?$", "", m.group(2))] = int(m.group(1))
            if host_state != plain.returncode:
                raise Failure(f"check_nodeprobe's formats disagree on {host}: {host_state} and {plain.returncode}")
            self.plugin_states[host] = (host_state, units)
            lines = plain.stdout.splitlines()
            self.plugin_output[host] = "\n".join([lines[0].split(" | ")[0]] + lines[1:])

    # ---- The daemons ----

    def start_database(self):
        data = self.directory("pgdata", "nobody", 0o700)
        sockets = self.directory("pgsocket", "nobody")
        pwfile = self.path("pgdata.password")
        with open(pwfile, "w") as f:
            f.write(self.password + "\n")
        os.chown(pwfile, pwd.getpwnam("nobody").pw_uid, -1)
        os.chmod(pwfile, 0o600)
        drop = ["setpriv", f"--reuid={pwd.getpwnam('nobody').pw_uid}", f"--regid={pwd.getpwnam('nobody').pw_gid}",
                "--clear-groups", "--"]
        init = subprocess.run(drop + [f"{PG_BIN}/initdb", "-D", data, "-U", "zabbix", f"--pwfile={pwfile}",
                                      "--auth=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"],
                              capture_output=True, text=True, env=dict(CLEAN_ENV, HOME=self.work), cwd=self.work,
                              timeout=120)
        os.unlink(pwfile)
        if init.returncode != 0:
            raise Failure("initdb: " + init.stdout[-2000:] + init.stderr[-2000:])
        port = self.ports["postgres"] = free_port()
        # No durability: the cluster lives for one test.
        self.start("postgres", [f"{PG_BIN}/postgres", "-D", data, "-k", sockets, "-p", str(port), "-c",
                                "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off",
                                "-c", "full_page_writes=off"], self.path("postgres.log"), "nobody")
        wait_for("PostgreSQL to listen", lambda: port_open(port), 60)
        self.psql("postgres", sql="CREATE DATABASE zabbix ENCODING 'UTF8' TEMPLATE template0")
        for name in SQL_FILES:
            with gzip.open(f"{SQL_DIR}/{name}", "rb") as f:
                self.psql("zabbix", stdin=f.read())
        # The host that the data comes with would poll an agent on the
        # standard port, whatever answers there (the package's own agent):
        # disabled before the server starts.
        self.psql("zabbix", sql="UPDATE hosts SET status = 1 WHERE host = 'Zabbix server'")
        self.mark("database made and loaded")

    def psql(self, database, sql=None, stdin=None):
        args = ["/usr/bin/psql", "-h", "127.0.0.1", "-p", str(self.ports["postgres"]), "-U", "zabbix", "-d", database,
                "-q", "-v", "ON_ERROR_STOP=1", "-X"]
        args += ["-c", sql] if sql else ["-f", "-"]
        run = subprocess.run(args, input=stdin, capture_output=True, env=dict(CLEAN_ENV, PGPASSWORD=self.password),
                             timeout=300)
        if run.returncode != 0:
            raise Failure("psql: " + run.stderr.decode(errors="replace")[-2000:])

    def start_zabbix(self, program, settings):
        """Starts a Zabbix daemon in the foreground as zabbix, on a
        configuration of its own (settings: its lines, given the daemon's
        private directory), and waits until it listens; returns its port."""
        name = os.path.basename(program)
        run = self.directory(name, "zabbix")
        port = free_port()
        config = os.path.join(run, f"{name}.conf")
        with open(config, "w") as f:
            f.write("\n".join(["LogType=console", f"PidFile={run}/{name}.pid", "ListenIP=127.0.0.1",
                               f"ListenPort={port}", "Timeout=5"] + settings(run) + [""]))
        os.chmod(config, 0o644)
        daemon = self.start(name, [program, "-f", "-c", config], self.path(f"{name}.log"), "zabbix")
        wait_for(f"{name} to listen", lambda: port_open(port) or self.dead(daemon), 60)
        return port

    def start_server(self):
        self.ports["server"] = self.start_zabbix(ZABBIX_SERVER, lambda run: [
            f"SocketDir={run}", "DBHost=127.0.0.1", f"DBPort={self.ports['postgres']}", "DBName=zabbix",
            "DBUser=zabbix", f"DBPassword={self.password}", "AllowUnsupportedDBVersions=1",
            # Only what the test needs, and the configuration cache read
            # every second, so that new hosts and discovered items are
            # polled at once.
            "StartPollers=2", "StartPollersUnreachable=1", "StartTrappers=2", "StartPingers=0",
            "StartDiscoverers=0", "StartHTTPPollers=0", "StartTimers=1", "StartEscalators=1",
            "StartAlerters=1", "StartLLDProcessors=2", "StartPreprocessors=2", "StartDBSyncers=2",
            "StartHistoryPollers=1", "StartReportWriters=0", "CacheUpdateFrequency=1", "HousekeepingFrequency=0"])

    def dead(self, daemon):
        if not daemon.running():
            raise Failure(f"{daemon.name} ended: {daemon.output()}")
        return False

    def start_frontend(self):
        web = self.directory("web")
        config = os.path.join(web, "zabbix.conf.php")
        with open(config, "w") as f:
            f.write(f"""<?php
$DB['TYPE'] = 'POSTGRESQL';
$DB['SERVER'] = '127.0.0.1';
$DB['PORT'] = '{self.ports['postgres']}';
$DB['DATABASE'] = 'zabbix';
$DB['USER'] = 'zabbix';
$DB['PASSWORD'] = '{self.password}';
$DB['SCHEMA'] = '';
$DB['ENCRYPTION'] = false;
$DB['DOUBLE_IEEE754'] = true;
$ZBX_SERVER = '127.0.0.1';
$ZBX_SERVER_PORT = '{self.ports['server']}';
$ZBX_SERVER_NAME = 'nodeprobe test';
$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
""")
        os.chmod(config, 0o644)
        port = self.ports["web"] = free_port()
        # The front end reads its configuration from /etc/zabbix only: the
        # test's is mounted there, in the namespace of the web server alone.
        self.web = self.start("php", [PHP, "-d", "memory_limit=512M", "-d", "post_max_size=16M", "-S",
                                      f"127.0.0.1:{port}", "-t", FRONTEND], self.path("php.log"), "nobody",
                              setup=f"mount --bind '{web}' /etc/zabbix")
        wait_for("the web server to listen", lambda: port_open(port) or self.dead(self.web), 30)
        self.api = Api(port)
        self.api.login()

    def start_agent(self):
        # Passive checks only, from the server on loopback.
        self.ports["agent"] = self.start_zabbix(ZABBIX_AGENT, lambda run: [
            f"ControlSocket={run}/agent.sock", f"PluginSocket={run}/agent.plugin.sock", "Server=127.0.0.1",
            "ServerActive=", "Hostname=nodeprobe-test"])

    # ---- Through the API ----

    def import_template(self):
        with open(self.template) as f:
            source = f.read()
        everything = {"createMissing": True, "updateExisting": True}
        self.api("configuration.import", {"format": "yaml", "source": source, "rules": {
            "groups": {"createMissing": True}, "templates": everything, "items": everything,
            "discoveryRules": everything, "triggers": everything, "valueMaps": everything}})
        found = self.api("template.get", {"filter": {"host": TEMPLATE_NAME}, "output": ["templateid"]})
        if len(found) != 1:
            raise Failure(f"the import made no template {TEMPLATE_NAME}")
        self.template_id = found[0]["templateid"]
        self.mark("template imported")

    def create_hosts(self):
        group = self.api("hostgroup.get", {"filter": {"name": "Linux servers"}, "output": ["groupid"]})[0]["groupid"]
        self.host_ids = {}
        for host in HOSTS:
            created = self.api("host.create", {
                "host": f"nodeprobe-{host}", "groups": [{"groupid": group}],
                "templates": [{"templateid": self.template_id}],
                "interfaces": [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                                "port": str(self.ports["agent"])}],
                "macros": [{"macro": "{$NODEPROBE.REPORT}", "value": self.path("reports", f"{host}.json")},
                           {"macro": "{$NODEPROBE.INTERVAL}", "value": READ_INTERVAL}]})
            self.host_ids[host] = created["hostids"][0]
        self.mark("hosts made")

    def items(self, host):
        return self.api("item.get", {"hostids": self.host_ids[host], "output": [
            "key_", "name", "lastvalue", "lastclock", "state", "error", "flags"], "selectTags": "extend"})

    def problem_triggers(self, host):
        """The triggers of host in problem state that are shown: those that
        depend on one in problem state are left out."""
        return self.api("trigger.get", {"hostids": self.host_ids[host], "filter": {"value": 1},
                                        "skipDependent": True, "output": ["description", "priority"],
                                        "expandDescription": True, "selectTags": "extend"})

    # ---- What Zabbix must hold ----

    def expected_items(self, host):
        """Item key prefix and unit (or None for the host's) -> value."""
        report = self.reports[host]
        expected = {
            ("nodeprobe.report.ended", None): rfc3339_seconds(report["ended_at"]),
            ("nodeprobe.exit_status", None): report["exit_status"],
            ("nodeprobe.disk.ok", None): int(report["disk"]["ok"]),
            ("nodeprobe.disk.error", None): report["disk"].get("error", ""),
            ("nodeprobe.listing.ok", None): int(report.get("listing", {}).get("ok", False)),
            ("nodeprobe.listing.error", None): report.get("listing", {}).get("error", ""),
            ("nodeprobe.listing.grep_error", None): report.get("listing", {}).get("grep_error", ""),
        }
        for unit in report["units"]:
            name = unit["unit"]
            expected[("nodeprobe.unit.status", name)] = unit["status"]
            expected[("nodeprobe.unit.state", name)] = unit.get("state", "")
            expected[("nodeprobe.unit.restarts", name)] = unit.get("restarts", 0)
            since = unit.get("active_since")
            expected[("nodeprobe.unit.active_since", name)] = rfc3339_seconds(since) if since else 0
            probe = unit.get("probe")
            if probe:
                expected[("nodeprobe.server.reachable", name)] = int(probe["reachable"])
                expected[("nodeprobe.server.reason", name)] = probe.get("reason", "")
                expected[("nodeprobe.server.detail", name)] = probe.get("detail", "")
                expected[("nodeprobe.server.http_status", name)] = probe.get("http_status", 0)
                expires = probe.get("certificate", {}).get("expires_at")
                expected[("nodeprobe.server.certificate_expiry", name)] = rfc3339_seconds(expires) if expires else 0
        return expected

    def item_mismatches(self, host):
        """What differs between the host's items and its report; [] when
        every item the report calls for exists, holds its value and is
        supported. The items of an entry that left the report stay for the
        discovery's lifetime, and are not compared."""
        expected = self.expected_items(host)
        found = {}
        problems = []
        for item in self.items(host):
            if item["flags"] == "1":
                continue  # the discovery rules themselves
            tags = {t["tag"]: t["value"] for t in item["tags"]}
            key = (item["key_"].split("[")[0], tags.get("unit"))
            if key[0] in UNCHECKED_ITEMS:
                continue
            if item["state"] != "0":
                problems.append(f"{item['key_']} is not supported: {item['error']}")
            elif item["lastclock"] == "0":
                problems.append(f"{item['key_']} has no value yet")
            found[key] = item["lastvalue"]
        for key, value in expected.items():
            if key not in found:
                problems.append(f"no item {key[0]} for {key[1] or 'the host'}")
            elif not same_value(found[key], value):
                problems.append(f"{key[0]} for {key[1] or 'the host'} is {found[key]!r}, the report says {value!r}")
        return problems

    def zabbix_states(self, host):
        """The host's state and each entry's (by its shown name), as the
        shown problems make them, and the problems' names."""
        host_state, units, names = OK, {}, []
        for trigger in self.problem_triggers(host):
            tags = {t["tag"]: t["value"] for t in trigger["tags"]}
            state = CLASS_STATE[tags["nodeprobe"]]
            host_state = worse(host_state, state)
            if "unit" in tags:
                shown = safe_text(tags["unit"])
                units[shown] = worse(units.get(shown, OK), state)
            names.append(trigger["description"])
        return host_state, units, sorted(names)

    def state_mismatches(self, host):
        want_host, want_units = self.plugin_states[host]
        want_units = {u: s for u, s in want_units.items() if s != OK}
        got_host, got_units, _ = self.zabbix_states(host)
        problems = []
        if got_host != want_host:
            problems.append(f"host state {STATE_NAMES[got_host]}, check_nodeprobe says {STATE_NAMES[want_host]}")
        if got_units != want_units:
            problems.append(f"entries {got_units}, check_nodeprobe says {want_units}")
        return problems

    def mismatches(self):
        problems = []
        for host in HOSTS:
            problems += [f"{host}: {p}" for p in self.item_mismatches(host) + self.state_mismatches(host)]
        return problems

    def wait_until_settled(self, what):
        """Polls until Zabbix holds what the reports and check_nodeprobe
        say, within a generous bound; the reasons when it does not."""
        last = []

        def settled():
            nonlocal last
            for daemon in self.daemons:
                self.dead(daemon)
            last = self.mismatches()
            return not last

        try:
            wait_for("Zabbix to hold what the reports say", settled, 240, 2)
        except Failure as failure:
            raise Failure(str(failure) + ":\n" + "\n".join(last))
        self.mark(what)

    def problem_names(self, host):
        return sorted(p["name"] for p in self.api("problem.get", {"hostids": self.host_ids[host], "output": ["name"]}))

    def check_names(self):
        """Each problem of an entry names it as check_nodeprobe shows it ("$1"
        in a trigger's name would be a positional macro), and the commands of
        its description name it as listed."""
        for host in HOSTS:
            units = [u["unit"] for u in self.reports[host]["units"]]
            for name in self.problem_names(host):
                if name.startswith("Runner ") and not any(name.startswith(f"Runner {safe_text(u)}") for u in units):
                    raise Failure(f"{host}: the problem {name!r} does not name its entry as check_nodeprobe does")
            for trigger in self.api("trigger.get", {"hostids": self.host_ids[host], "filter": {"value": 1},
                                                    "output": ["comments"], "expandComment": True,
                                                    "selectTags": "extend"}):
                tags = {t["tag"]: t["value"] for t in trigger["tags"]}
                if tags["nodeprobe"].startswith("runner-") and tags["unit"] not in trigger["comments"]:
                    raise Failure(f"{host}: the description {trigger['comments']!r} does not name {tags['unit']!r}")

    def discovered(self, host):
        """Each discovered entry's values, and its server's, as Zabbix holds them."""
        entries = {}
        for item in self.items(host):
            tags = {t["tag"]: t["value"] for t in item["tags"]}
            if "unit" in tags:
                fact = item["key_"].split("[")[0].split(".")[-1]
                entry = entries.setdefault(tags["unit"], {"server": tags.get("server"), "facts": []})
                entry["facts"].append(f"{fact}={item['lastvalue']!r}")
        return entries

    def replace_report(self):
        """The report of REPLACED becomes that of another host: its server
        that was unreachable is probed no more, and its problem must end."""
        target, source = REPLACED, REPLACED_BY
        shutil.copyfile(self.path("reports", f"{source}.json"), self.path("reports", f"{target}.json"))
        self.reports[target] = self.reports[source]
        self.plugin_states[target] = self.plugin_states[source]
        self.plugin_output[target] = self.plugin_output[source]

    def print_summary(self, *hosts):
        for host in hosts or HOSTS:
            host_state, units, _ = self.zabbix_states(host)
            names = self.problem_names(host)
            print(f"--- {host}")
            for unit, entry in self.discovered(host).items():
                server = f", server {entry['server']}" if entry["server"] else ""
                print(f"  discovered {unit}{server}: {' '.join(sorted(entry['facts']))}")
            print(f"  Zabbix: {STATE_NAMES[host_state]}; problems:", "; ".join(names) or "none")
            print("  check_nodeprobe:", self.plugin_output[host].replace("\n", "\n    "))

    def run(self):
        self.make_reports()
        self.run_plugin()
        self.mark("reports written and checked")
        say("PostgreSQL")
        self.start_database()
        say("Zabbix server, web API, agent 2")
        self.start_server()
        self.start_frontend()
        self.start_agent()
        self.mark("daemons up")
        say("import and hosts")
        self.import_template()
        self.create_hosts()
        say("waiting for discovery and problems")
        self.wait_until_settled("discovered and settled")
        # And it stays so over two more reads of each report.
        time.sleep(2 * int(READ_INTERVAL.rstrip("s")) + 2)
        problems = self.mismatches()
        if problems:
            raise Failure("Zabbix no longer holds what the reports say:\n" + "\n".join(problems))
        self.check_names()
        self.print_summary()
        say("a report replaced")
        self.replace_report()
        self.wait_until_settled("settled on the replaced report")
        self.print_summary(REPLACED)
        print("timings (seconds since the start):")
        for what, when in self.timings:
            print(f"  {when:6.1f}  {what}")


def same_value(found, wanted):
    if isinstance(wanted, str):
        return found == wanted
    try:
        return abs(float(found) - float(wanted)) < 0.01
    except ValueError:
        return False


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    check_packages()
    test = Test(*sys.argv[1:])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    status = 0
    try:
        test.run()
        say(f"passed in {time.monotonic() - test.started:.0f} s")
    except Failure as failure:
        print("FAILED:", failure, flush=True)
        for daemon in test.daemons:
            print(f"--- {daemon.name} log (end):\n{daemon.output()}")
        status = 1
    finally:
        try:
            test.stop_all()
        except Failure as failure:
            print("FAILED:", failure)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
