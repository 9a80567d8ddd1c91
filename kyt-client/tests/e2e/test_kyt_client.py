#!/usr/bin/python3
"""kyt-client end to end: the real program against the stand-in configuration
daemon and management server, in a private mount namespace.

    test_kyt_client.py BUILD_DIR SOURCE_DIR CASE

Each CASE is one CTest test (they run in parallel, each in its own nsrun
namespace). Assertions are on the client's log, the daemon's trees, the
server's request log and the service-manager notifications, never on how long
something took; every wait is bounded.

Transfers time out after half the poll interval. Cases that must sit through
several waits use a short interval (2 s, or 10 s where TLS exchanges lie
between the waits) and tolerate a transfer that times out on a loaded
machine (it is one more failure of the same kind); cases that only need to
reach a state use a longer one, which costs nothing because a signal ends the
wait they stop in.
"""

import base64
import os
import re
import signal
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kyt_env import (CERT_PATH, KEY_PATH, PROVISION_PATH, SERIAL, EnvError,  # noqa: E402
                     KytEnv, free_port, write_provisioning)

CONNECTED = r"state changed from UPDATE to CONNECTED"
SLEEP_POLL = "Sleeping for 2s"
# Cases that sit through waits between TLS exchanges: 5 s for each transfer,
# which a starved machine still meets.
SLOW_POLL = 10
STOP_LINE = "received SIGTERM/SIGINT, doing graceful shutdown..."


class CaseFailure(Exception):
    pass


def check(condition, text, client=None):
    if not condition:
        if client is not None:
            text += "\n--- client log (tail) ---\n" + client.tail()
        raise CaseFailure(text)


def transitions(client):
    return re.findall(r"state changed from (\w+) to (\w+)", client.text())


def has_line(lines, prefix):
    return any(line == prefix or line.startswith(prefix + " ") for line in lines)


def wait_monitor(env, what, predicate, timeout=20):
    """Waits until the monitoring tree satisfies predicate (the counters are
    published at the end of a turn, after its wait)."""
    deadline = time.monotonic() + timeout
    while True:
        mon = env.monitor()
        if predicate(mon):
            return mon
        if time.monotonic() > deadline:
            raise CaseFailure("monitoring tree never showed %s: %r" % (what, mon))
        time.sleep(0.1)


def counter(mon, name):
    for line in mon:
        if line.startswith("service kyt stats errors %s " % name):
            return int(line.split()[-1])
    return None


def signal_masks(pid):
    """The blocked and ignored signals of a process, as sets of numbers."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("SigBlk", "SigIgn"):
                bits = int(value.strip(), 16)
                out[name] = {n for n in range(1, 65) if bits & (1 << (n - 1))}
    return out


def wait_turn_done(client, after):
    """Waits for the poll-interval wait that ends a turn after line after."""
    return client.wait_for(r"Sleeping for \d+s$", after=after)


def stop_cleanly(env, client, signo=signal.SIGTERM, timeout=30):
    """Stops the client and checks the stop steps that every clean stop has."""
    status = client.stop(signo, timeout)
    check(status == 0, "exit status %s, expected 0" % status, client)
    check(STOP_LINE in client.text(), "no graceful-shutdown line", client)
    check("throw" not in client.text(), "an exception reached main", client)
    env.notify.wait_for("STOPPING=1")
    check(env.notify.snapshot()[-1:] == ["STOPPING=1"],
          "last notification %r, expected STOPPING=1" % env.notify.snapshot()[-1:])
    check(not has_line(env.monitor(), "service kyt"),
          "\"service kyt\" left in the monitoring tree: %r" % env.monitor())


def connected_world(env, enrolled=False, **config):
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    if enrolled:
        env.install_credentials()
    client = env.start_client(**config)
    client.wait_for(CONNECTED)
    return client


# -- cases ---------------------------------------------------------------------


def case_first_start(env):
    """First start without credentials: the certificate is fetched, control
    taken and the client settles in CONNECTED; a stop with the service
    configured and enabled keeps control."""
    client = connected_world(env, poll_interval=20)
    line = client.wait_for(CONNECTED)
    wait_turn_done(client, line)
    check(transitions(client) == [("INIT", "DISCONNECTED"), ("DISCONNECTED", "AUTH"),
                                  ("AUTH", "UPDATE"), ("UPDATE", "CONNECTED")],
          "transitions %r" % transitions(client), client)

    mon = env.monitor()
    for expected in ("service kyt state CONNECTED", "service kyt url " + env.url(),
                     "system management platform kyt",
                     "service kyt stats errors auth-errors 0",
                     "service kyt stats errors reqs-errors 0"):
        check(expected in mon, "monitoring tree lacks %r: %r" % (expected, mon))

    for path in (CERT_PATH, KEY_PATH):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        check(mode == 0o600, "%s has mode %o" % (path, mode))

    reqs = env.requests()
    paths = [(r["method"], r["path"]) for r in reqs]
    # UPDATE: the pending-task poll in clean-up mode and the server's copy of
    # the configuration come before the restart alert.
    check(paths[:5] == [("GET", "/api/server/time/"), ("GET", "/api/server/certificate/"),
                        ("POST", "/api/task/all/"), ("GET", "/api/configuration/system/"),
                        ("POST", "/api/remoteaction/alert/")], "requests %r" % paths)
    check(reqs[0]["client_cert"] is None and reqs[1]["client_cert"] is None,
          "time and certificate requests must go without a client certificate")
    check(reqs[1].get("hmac") == "ok", "certificate request HMAC: %r" % reqs[1].get("hmac"))
    check(all("CN=" + SERIAL in (r["client_cert"] or "") for r in reqs[2:5]),
          "requests after enrolment without the issued certificate: %r" % reqs[2:5])

    check(env.notify.snapshot()[0] == "READY=1\nMAINPID=%d" % client.proc.pid,
          "notifications %r" % env.notify.snapshot())

    # A peer that closes a connection never ends the program.
    status = signal_masks(client.proc.pid)
    check(signal.SIGPIPE in status["SigIgn"], "SIGPIPE not ignored: %r" % status)

    env.control("set config service kyt")
    stop_cleanly(env, client)
    check("system management platform kyt" in env.monitor(),
          "control given up although the service is configured and enabled")


def case_wtp_holds_control(env):
    """The access-point daemon holds configuration control: the client waits
    and touches neither the server nor the configuration."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.control("set monitor system management platform wtp")
    config_before = env.config()
    client = env.start_client()
    first = client.wait_for("Config-control already blocked by other service")
    second = client.wait_for("Config-control already blocked by other service", after=first + 1)
    check(client.count(SLEEP_POLL, first, second) == 1, "no poll-interval wait between checks",
          client)
    check(transitions(client) == [("INIT", "DISCONNECTED")],
          "transitions %r" % transitions(client), client)
    check("RestAPI_" not in client.text(), "a server exchange was started", client)
    check(env.requests() == [], "the server was asked: %r" % env.requests())
    status = client.stop()
    check(status == 0, "exit status %s" % status, client)
    check("Ignoring drop-request for no longer owned config-control" in client.text(),
          "terminate path did not look at control", client)
    check("system management platform wtp" in env.monitor(), "control node of wtp changed")
    check(env.config() == config_before, "the configuration changed")


def assert_failures_wait_poll_interval(client, failure, count, poll=2):
    """Each failure is followed by a wait of one poll interval, never a
    back-off wait."""
    lines = client.lines()
    seen = 0
    for i, line in enumerate(lines):
        if failure in line:
            seen += 1
            waits = [x for x in lines[i + 1:] if "Sleeping for" in x]
            if waits:
                check(waits[0].endswith("Sleeping for %ds" % poll), "failure followed by %r" % waits[0],
                      client)
    check(seen >= count, "only %d failures" % seen, client)
    check(not re.search(r"Sleeping for (8|16|32|64|128)s", client.text()),
          "a back-off wait without a pending configuration", client)


def case_server_unreachable(env):
    """Nothing listens at the server address: every failed time request waits
    one poll interval; the client keeps trying and takes no control."""
    env.start_cfgd()
    write_provisioning()
    client = env.start_client(url="https://127.0.0.1:%d" % free_port())
    line = -1
    for _ in range(3):
        line = client.wait_for("RestAPI_GetTime finished with error", after=line + 1)
    client.wait_for(SLEEP_POLL, after=line)
    assert_failures_wait_poll_interval(client, "RestAPI_GetTime finished with error", 3)
    check(transitions(client) == [("INIT", "DISCONNECTED")], "transitions %r" % transitions(client),
          client)
    mon = env.monitor()
    check(not has_line(mon, "system management platform"), "control taken: %r" % mon)
    check((counter(mon, "reqs-errors") or 0) >= 2, "reqs-errors: %r" % mon)
    check(any(x.startswith("service kyt stats errors last-error ") and len(x.split()) > 5
              for x in mon), "no last-error text: %r" % mon)
    stop_cleanly(env, client)


def case_time_failing(env):
    """The time endpoint fails twice, then answers: a poll-interval wait after
    each failure, then the normal road to CONNECTED."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    env.script(path="/api/server/time/", status=500, body="", times=2)
    client = env.start_client(poll_interval=SLOW_POLL)
    line = client.wait_for(CONNECTED)
    wait_turn_done(client, line)
    refused = [r for r in env.requests() if r["path"] == "/api/server/time/" and r.get("scripted")]
    check(len(refused) == 2, "the server refused %d times" % len(refused))
    check(client.count(r"HTTP GET failed \(http response code: 500\)") >= 1, "no refusal seen",
          client)
    assert_failures_wait_poll_interval(client, "RestAPI_GetTime finished with error", 2, SLOW_POLL)
    mon = env.monitor()
    check((counter(mon, "reqs-errors") or 0) >= 2, "reqs-errors: %r" % mon)
    stop_cleanly(env, client)


def case_sighup(env):
    """SIGHUP re-reads the settings and restarts at once; a broken file keeps
    the old settings and the client running."""
    client = connected_world(env, enrolled=True, poll_interval=10)
    config = env.write_config(poll_interval=12)
    client.send(signal.SIGHUP)
    got = client.wait_for(r"received SIGHUP: do reload cfg file\.\.\.")
    reload_line = client.wait_for(r"reloading cfg file\.\.\.", after=got)
    restart = client.wait_for(r"kyt-client state machine \(re\)started", after=reload_line)
    first_state = client.wait_for("state changed from INIT to DISCONNECTED", after=restart)
    check(client.count("Sleeping for", restart, first_state) == 0,
          "the state machine waited before starting after a reload", client)
    check(client.count(r"poll interval: 12s", reload_line, restart) == 1, "settings not re-read",
          client)
    back = client.wait_for(r"state changed from DISCONNECTED to UPDATE", after=restart)
    done = client.wait_for(CONNECTED, after=back)
    client.wait_for("Sleeping for 12s$", after=done)
    env.notify.wait_for("RELOADING=1")
    env.notify.wait_for("READY=1", count=2)
    notes = env.notify.snapshot()
    check(notes.index("RELOADING=1") < max(i for i, m in enumerate(notes) if "READY=1" in m),
          "no READY=1 after RELOADING=1: %r" % notes)

    with open(config, "a") as f:
        f.write("poll-interval=often\n")
    client.send(signal.SIGHUP)
    failed = client.wait_for(r"<3>GlobalSettings::reinit\(\): reload failed, keeping previous "
                             r"settings: .*poll-interval", after=done)
    again = client.wait_for(CONNECTED, after=failed)
    client.wait_for("Sleeping for 12s$", after=again)
    check(client.proc.poll() is None, "client ended after a broken reload", client)
    env.notify.wait_for("READY=1", count=3)
    stop_cleanly(env, client)


def case_sighup_transfer(env):
    """SIGHUP while a transfer runs: the transfer completes, and the reload
    follows without waiting out the step's interval."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    env.script(path="/api/server/time/", status=200, delay=2, times=1,
               body='<?xml version="1.0"?><result><status>OK</status></result>')
    # Room for the delayed answer on a loaded machine (half the interval).
    client = env.start_client(poll_interval=30)
    started = client.wait_for(r"HTTP GET .*/api/server/time/$")
    deadline = time.monotonic() + 20
    while not any(r["path"] == "/api/server/time/" for r in env.requests()):
        check(time.monotonic() < deadline, "the server never saw the time request", client)
        time.sleep(0.02)
    client.send(signal.SIGHUP)
    reload_line = client.wait_for(r"received SIGHUP: do reload cfg file\.\.\.", after=started)
    check(client.count("RestAPI_GetTime finished successfully", started, reload_line) == 1,
          "the transfer did not complete", client)
    check(client.count("Sleeping for", started, reload_line) == 0,
          "waited although a reload was pending", client)
    check(client.count(r"state changed from DISCONNECTED to UPDATE", started, reload_line) == 1,
          "the step did not finish", client)
    restart = client.wait_for(r"kyt-client state machine \(re\)started", after=reload_line)
    client.wait_for(CONNECTED, after=restart)
    stop_cleanly(env, client)


def case_sigint_disabled(env):
    """SIGINT while idle, service disabled in the configuration: the stop
    steps run and configuration control is given up."""
    client = connected_world(env, enrolled=True, poll_interval=10)
    env.control("set config service kyt disable")
    wait_turn_done(client, client.wait_for(CONNECTED))
    stop_cleanly(env, client, signal.SIGINT)
    check("Dropped config-control" in client.text(), "control not dropped", client)
    check(not has_line(env.monitor(), "system management platform"),
          "control node left: %r" % env.monitor())


def case_sigterm_transfer(env):
    """SIGTERM while a transfer hangs: the transfer is aborted, the stop steps
    still run (the service is unconfigured: control is given up), exit 0."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.script(path="/api/remoteaction/alert/", action="hang")
    # Transfers may take half the poll interval: long enough to be caught.
    client = env.start_client(poll_interval=60)
    client.wait_for(r"HTTP POST .*/api/remoteaction/alert/$")
    deadline = time.monotonic() + 20
    while not any(r["path"] == "/api/remoteaction/alert/" for r in env.requests()):
        if time.monotonic() > deadline:
            raise CaseFailure("the server never saw the alert request")
        time.sleep(0.05)
    check("system management platform kyt" in env.monitor(), "control not taken before the hang")
    stop_cleanly(env, client)
    check("transfer aborted by SIGTERM/SIGINT: select() returned -1 (signal?)" in client.text(),
          "no abort line", client)
    check("RestAPI_SendRemoteActionAlert finished" not in client.text(),
          "the transfer was not aborted", client)
    check("Dropped config-control" in client.text(), "control not dropped", client)
    check(not has_line(env.monitor(), "system management platform"),
          "control node left: %r" % env.monitor())


def case_provisioning(env):
    """Without a usable provisioning file the certificate request is an
    ordinary failed authentication: counted, back to DISCONNECTED, retried;
    once the file is right the request goes out with a valid HMAC."""
    env.start_cfgd()
    env.start_server()
    client = env.start_client(poll_interval=SLOW_POLL)
    first = client.wait_for(r"<3>ClientCredentials: provisioning file .* cannot be opened")
    client.wait_for("state changed from AUTH to DISCONNECTED", after=first)
    client.wait_for("Sleeping for %ds" % SLOW_POLL, after=first)

    write_provisioning(mode=0o644)
    second = client.wait_for(r"<3>ClientCredentials: provisioning file .* accessible by others",
                             after=first)
    client.wait_for("state changed from AUTH to DISCONNECTED", after=second)
    check(not any(r["path"] == "/api/server/certificate/" for r in env.requests()),
          "a certificate request went out without the provisioned key")
    wait_monitor(env, "two authentication errors", lambda m: (counter(m, "auth-errors") or 0) >= 2)

    os.chmod(PROVISION_PATH, 0o600)
    deadline = time.monotonic() + 60
    while not any(r["path"] == "/api/server/certificate/" and r.get("hmac") == "ok"
                  for r in env.requests()):
        check(time.monotonic() < deadline, "no certificate request after the fix", client)
        time.sleep(0.1)
    check(client.proc.poll() is None, "client ended", client)
    stop_cleanly(env, client)


def task_reply(task):
    return '<?xml version="1.0"?><result><status>OK</status><data>%s</data></result>' % task


ROUTER_SECRET = "c0rrect-h0rse-battery"
ROUTER_CONFIG = ("# edge router, handed out by the server\n"
                 "set system host-name edge-2\n"
                 "set interfaces wlan wlan0 security wpa passphrase %s\n" % ROUTER_SECRET)


def case_router_load(env):
    """Role router: a configuration task is fetched, applied in a session of
    its own, reported and only then committed; the state machine restarts,
    saves it and tells the server it waits for confirmation. No secret of
    the configuration reaches the log at verbosity 7."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    env.control("set config system host-name edge-1")
    # The first poll (clean-up mode, in UPDATE) finds nothing; the first
    # poll of CONNECTED finds the load.
    env.script(path="/api/task/all/", body=task_reply(""), times=1)
    env.script(path="/api/task/all/", times=1, body=task_reply(
        "<task><name>LOAD_CONFIGURATION</name><param>1001</param><param1>true</param1></task>"))
    env.script(path="/api/configuration/1001/", times=1, body=task_reply(
        "<configuration><configuration>%s</configuration></configuration>" % ROUTER_CONFIG))
    client = env.start_client(poll_interval=SLOW_POLL, role="router")
    first = client.wait_for(CONNECTED)
    restart = client.wait_for(r"kyt-client state machine \(re\)started", after=first)
    again = client.wait_for(CONNECTED, after=restart)
    client.wait_for("Sleeping for %ds$" % SLOW_POLL, after=again)

    check(transitions(client) == [("INIT", "DISCONNECTED"), ("DISCONNECTED", "UPDATE"),
                                  ("UPDATE", "CONNECTED")] * 2,
          "transitions %r" % transitions(client), client)
    reqs = env.requests()
    paths = [(r["method"], r["path"]) for r in reqs]
    # Each CONNECTED turn of the role reports the device and its events first.
    reports = [("POST", "/api/info/device/"), ("POST", "/api/monitor/system/events/")]
    check(paths == [("GET", "/api/server/time/"), ("POST", "/api/task/all/"),
                    ("GET", "/api/configuration/system/"), ("POST", "/api/remoteaction/alert/")]
          + reports + [("POST", "/api/task/all/"), ("GET", "/api/configuration/1001/"),
                       ("POST", "/api/configuration/result/1001/"),
                       ("GET", "/api/server/time/"), ("POST", "/api/task/all/"),
                       ("POST", "/api/configuration/confirm/1001/")]
          + reports + [("POST", "/api/task/all/")],
          "requests %r" % paths)
    check(client.count(r"<5>RestAPI_Send(DeviceInfo|EventsEx) finished successfully") == 4,
          "reports not all accepted", client)
    result = next(r for r in reqs if r["path"] == "/api/configuration/result/1001/")
    check(result["body"].endswith("<result>\r\n<status>OK</status><message/>\r\n</result>\r\n"),
          "result body %r" % result["body"])
    confirm = next(r for r in reqs if r["path"].startswith("/api/configuration/confirm/"))
    check("<confirm>\r\n<status>WAIT_CONFIRM</status>\r\n</confirm>\r\n" in confirm["body"],
          "confirm body %r" % confirm["body"])

    config = env.config()
    check("system host-name edge-2" in config, "not committed: %r" % config)
    check("system config-management commit-counter 1" in env.monitor(), "commit counter %r" % env.monitor())
    journal = env.control("journal").split()
    commits = [journal[i - 1] for i in range(1, len(journal), 2) if journal[i] == "11"]
    check(len(commits) == 1 and "-" in commits[0], "commits %r: not one in a session of its own" % commits)
    text = client.text()
    check(text.index("RestAPI_SendConfigurationResult finished successfully")
          < text.index("<5>OstrelWrapper::commit()"), "committed before the result was accepted", client)
    check(client.count(r"<5>OstrelWrapper::save\(\)", restart) == 1, "not saved after the restart", client)
    # The client's own commit is not reported back as a change.
    check(client.count("SyncConfigHandler: no change detected", restart) >= 1, "own commit reported", client)
    check(ROUTER_SECRET not in text, "the passphrase reached the log", client)
    check("passphrase ********" in text, "no masked difference in the log", client)
    check(env.script_calls("tolmar-reboot") == [], "rebooted: %r" % env.script_calls("tolmar-reboot"))
    stop_cleanly(env, client)


REPORT_PATHS = ["/api/info/device/", "/api/info/channels/", "/api/info/clients/", "/api/info/neighbors/",
                "/api/monitor/system/events/"]


def case_reports(env):
    """Role ap with monitored elements from the configuration file: one
    CONNECTED turn sends the device, channels, clients, neighbours and event
    reports, the server accepts them all, and the platform's alarm log that
    the event report read is emptied."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    for line in ("system interfaces eth0 link up", "system interfaces eth0 stats tx bytes 1000",
                 "system interfaces eth0 stats rx bytes 5000000000", "system alarm wan1 status true"):
        env.control("set monitor " + line)
    alarm_log = "/tmp/alarm_kyt.log"
    with open(alarm_log, "w") as f:
        f.write("wan1;true;%d\nwan9;true;1\n" % (int(time.time()) - 60))
    client = env.start_client(poll_interval=SLOW_POLL,
                              extra=["monitor=interface;eth0;WAN", "monitor=alarm;wan1;Uplink"])
    client.wait_for("Sleeping for %ds$" % SLOW_POLL, after=client.wait_for(CONNECTED))

    reqs = env.requests()
    paths = [r["path"] for r in reqs if r["path"] in REPORT_PATHS]
    check(paths == REPORT_PATHS, "reports %r" % paths)
    for name in ("DeviceInfo", "ChannelsInfo", "ClientsInfo", "NeighborsInfo", "EventsEx"):
        check(client.count(r"<5>RestAPI_Send%s finished successfully" % name) == 1,
              "RestAPI_Send%s not accepted" % name, client)
    events = next(r["body"] for r in reqs if r["path"] == "/api/monitor/system/events/")
    check("<t>9</t>\r\n<k>eth0</k>\r\n<v>WAN</v>\r\n" in events, "no WAN event: %r" % events)
    check(events.count("<t>13</t>\r\n<k>wan1</k>\r\n<v>Uplink</v>\r\n") == 2,
          "not the logged record and the current state: %r" % events)
    check("<e><t>4</t><k>00:11:22:33:44:50</k><k2>1</k2>" in events, "no radio event: %r" % events)
    check(os.path.getsize(alarm_log) == 0, "alarm log not emptied")
    stop_cleanly(env, client)


def remote_command(name):
    return task_reply("<task><name>REMOTE_COMMAND</name><param>%s</param></task>" % name)


def load_file(url):
    return task_reply("<task><name>REMOTE_COMMAND_EX</name><remotecommand><command>LOAD_FILE</command>"
                      "<args><load_firmware><url>%s</url></load_firmware></args></remotecommand></task>"
                      % url)


def notices(env):
    """The remote-action notices the server received, as (state, info)."""
    out = []
    for r in env.requests():
        if r["path"] == "/api/remoteaction/status/":
            state = re.search(r"<state>(\w+)</state>", r["body"])
            info = re.search(r"<info>([^<]*)</info>", r["body"])
            out.append((state.group(1) if state else None, info.group(1) if info else None))
    return out


# Remote commands run between turns whose waits they must sit through, with
# several TLS exchanges on the way (an emulated client on a busy machine).
REMOTE_POLL = 30


def case_remote_purge(env):
    """PURGE_SECURITY: the credentials are deleted and the server told OK;
    the turn fails, and the client goes through AUTH to a new certificate
    and back to CONNECTED."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    with open(CERT_PATH) as f:
        old_cert = f.read()
    # The clean-up poll of UPDATE finds nothing; CONNECTED's finds the purge.
    env.script(path="/api/task/all/", body=task_reply(""), times=1)
    env.script(path="/api/task/all/", body=remote_command("PURGE_SECURITY"), times=1)
    client = env.start_client(poll_interval=REMOTE_POLL)
    first = client.wait_for(CONNECTED)
    purge = client.wait_for("TaskHandler processing REMOTE_COMMAND PURGE_SECURITY", after=first)
    auth = client.wait_for("state changed from DISCONNECTED to AUTH", after=purge)
    again = client.wait_for(CONNECTED, after=auth)
    wait_turn_done(client, again)
    check(transitions(client) == [("INIT", "DISCONNECTED"), ("DISCONNECTED", "UPDATE"),
                                  ("UPDATE", "CONNECTED"), ("CONNECTED", "DISCONNECTED"),
                                  ("DISCONNECTED", "AUTH"), ("AUTH", "UPDATE"), ("UPDATE", "CONNECTED")],
          "transitions %r" % transitions(client), client)
    check(notices(env) == [("RECEIVED", "PURGE_SECURITY"), ("OK", "PURGE_SECURITY")],
          "notices %r" % notices(env))
    paths = [r["path"] for r in env.requests()]
    status_at = max(i for i, p in enumerate(paths) if p == "/api/remoteaction/status/")
    cert_at = paths.index("/api/server/certificate/")
    check(status_at < cert_at, "new certificate asked for before the OK notice: %r" % paths)
    check(env.requests()[cert_at].get("hmac") == "ok", "certificate request refused")
    with open(CERT_PATH) as f:
        check(f.read() != old_cert, "the certificate was not renewed")
    wait_monitor(env, "one purge", lambda m: "service kyt stats purge-sec total 1" in m
                 and "service kyt stats purge-sec fail 0" in m)
    stop_cleanly(env, client)


DICTIONARY = "/config/apps.dict"


def case_download_sigterm(env):
    """LOAD_FILE stores a binary dictionary byte for byte and has it loaded;
    a later download trickles in at a few bytes a second and SIGTERM
    arrives: the download is aborted at once, the client stops cleanly, and
    the stored dictionary stays as it was."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    env.control("set config system conntrack app-detect dictionary apps.dict")
    data = bytes(range(256)) * 3
    env.script(path="/api/task/all/", body=task_reply(""), times=1)
    env.script(path="/api/task/all/", body=load_file(env.url() + "/files/apps.dict"), times=1)
    env.script(path="/files/apps.dict", content_type="application/octet-stream", times=1,
               body_b64=base64.b64encode(data).decode())
    client = env.start_client(poll_interval=SLOW_POLL)
    loaded = client.wait_for(r"OstrelWrapper::execOpCommand\(\"system app-detect load-dictionary\"\)")
    turn = wait_turn_done(client, loaded)
    with open(DICTIONARY, "rb") as f:
        check(f.read() == data, "the dictionary is not the server's file")
    journal = env.control("journal").split()
    check(journal[1::2].count("42") == 1, "load requests in the journal: %r" % journal)
    check(notices(env) == [("RECEIVED", "LOAD_FILE"), ("OK", "LOAD_FILE")], "notices %r" % notices(env))

    # Above the speed floor, far from done: 4 bytes a second for 17 minutes.
    env.script(path="/api/task/all/", body=load_file(env.url() + "/files/slow"), times=1)
    env.script(path="/files/slow", content_type="application/octet-stream", body="d" * 4096, rate=4)
    client.wait_for(r"TaskHandler downloading file from .*/files/slow$", after=turn)
    deadline = time.monotonic() + 20
    while not any(r["path"] == "/files/slow" for r in env.requests()):
        check(time.monotonic() < deadline, "the server never saw the download", client)
        time.sleep(0.05)
    stop_cleanly(env, client, timeout=10)
    text = client.text()
    check(text.index("Curl::downloadFile(): %s/files/slow: aborted by SIGTERM/SIGINT" % env.url())
          < text.index("transfer aborted by SIGTERM/SIGINT") < text.index(STOP_LINE),
          "not stopped by aborting the download", client)
    with open(DICTIONARY, "rb") as f:
        check(f.read() == data, "the stored dictionary changed")
    check(not [n for n in os.listdir("/config") if n.startswith(".apps.dict")],
          "a partial download left in /config: %r" % os.listdir("/config"))
    journal = env.control("journal").split()
    check(journal[1::2].count("42") == 1, "loaded again: %r" % journal)


# Fast enough for a table of turns, room enough for TLS on an emulated device
# (transfers may take half of it).
HOSTILE_POLL = 6

# Task replies that once ended the client, which the server then repeated at
# every poll: (what, task poll reply, the client's line about it). Each is
# answered in a CONNECTED turn; the UPDATE poll before it finds nothing.
HOSTILE_TASKS = [
    ("no data", '<?xml version="1.0"?><result><status>OK</status></result>',
     "<3>RestAPI_GetTasks: response has no <data>"),
    ("no task list", task_reply("<job/>"), '<3>RestAPI_GetTasks: response expected <task> but found "job"'),
    ("task without name", task_reply("<task><param>RESTART</param></task>"),
     "<3>RestAPI_GetTasks: response has a <task> without <name>"),
    ("command without command",
     task_reply("<task><name>REMOTE_COMMAND_EX</name><remotecommand><args/></remotecommand></task>"),
     '<3>TaskHandler detected unknown REMOTE_COMMAND_EX ""'),
    ("firmware URL over 128 KiB",
     task_reply("<task><name>REMOTE_COMMAND_EX</name><remotecommand><command>LOAD_FIRMWARE</command><args>"
                "<load_firmware><url>https://h/%s</url></load_firmware></args></remotecommand></task>"
                % ("a" * (129 * 1024))),
     "<3>TaskHandler refused the URL of LOAD_FIRMWARE: longer than 8192 bytes"),
]


def case_hostile_tasks(env):
    """Task replies the client cannot use: each fails its exchange or is
    answered, the process keeps running and comes back to CONNECTED; the
    server hears NOT_SUPPORTED for a command it did not name and ERROR for
    an over-long firmware URL, and no image script runs."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    for _, reply, _ in HOSTILE_TASKS:
        env.script(path="/api/task/all/", body=task_reply(""), times=1)
        env.script(path="/api/task/all/", body=reply, times=1)
    client = env.start_client(poll_interval=HOSTILE_POLL, role="router")
    line = client.wait_for(CONNECTED)
    for what, _, expected in HOSTILE_TASKS:
        seen = client.wait_for(re.escape(expected), after=line)
        line = client.wait_for(CONNECTED + "|Sleeping for %ds$" % HOSTILE_POLL, after=seen)
        check(client.proc.poll() is None, "%s: the client ended" % what, client)
    # A later turn runs to its end.
    idle = client.wait_for(r"RestAPI_GetTasks finished successfully .*\(no task received\)$", after=line)
    wait_turn_done(client, idle)
    check(transitions(client) == [("INIT", "DISCONNECTED"), ("DISCONNECTED", "UPDATE"), ("UPDATE", "CONNECTED")]
          + [("CONNECTED", "DISCONNECTED"), ("DISCONNECTED", "UPDATE"), ("UPDATE", "CONNECTED")] * 3,
          "transitions %r" % transitions(client), client)
    check("service kyt state CONNECTED" in env.monitor(), "state %r" % env.monitor())
    check(notices(env) == [("NOT_SUPPORTED", None), ("RECEIVED", "LOAD_FIRMWARE"), ("ERROR", "LOAD_FIRMWARE")],
          "notices %r" % notices(env))
    check(env.script_calls("sudo") == [], "a platform script ran: %r" % env.script_calls("sudo"))
    check(client.count(r"Client::run\(\): turn failed") == 0, "a turn threw", client)
    stop_cleanly(env, client)


def case_daemon_faults(env):
    """The configuration daemon refuses to save a committed load, then goes
    away and comes back: the server hears the failed result instead of a
    confirmation notice, the turns fail while the daemon is away, and the
    client returns to CONNECTED in a new session once it is back."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    env.control("fault refuse 1 save")
    env.script(path="/api/task/all/", body=task_reply(""), times=1)
    env.script(path="/api/task/all/", times=1, body=task_reply(
        "<task><name>LOAD_CONFIGURATION</name><param>1001</param><param1>true</param1></task>"))
    env.script(path="/api/configuration/1001/", times=1, body=task_reply(
        "<configuration><configuration>set system host-name edge-3\n</configuration></configuration>"))
    client = env.start_client(poll_interval=HOSTILE_POLL, role="router")
    first = client.wait_for(CONNECTED)
    restart = client.wait_for(r"kyt-client state machine \(re\)started", after=first)
    refused = client.wait_for(r"<3>Client: saving the committed configuration failed: ", after=restart)
    again = client.wait_for(CONNECTED, after=refused)
    wait_turn_done(client, again)
    results = [r["body"] for r in env.requests() if r["path"] == "/api/configuration/result/1001/"]
    check(len(results) == 2 and "<status>OK</status>" in results[0] and "<status>ERROR</status>" in results[1]
          and "saving the committed configuration failed" in results[1], "results %r" % results)
    check(not any(r["path"].startswith("/api/configuration/confirm/") for r in env.requests()),
          "a confirmation notice for a configuration that was not saved")
    check("system host-name edge-3" in env.config(), "not committed: %r" % env.config())

    # The daemon goes away for a turn or more, then comes back empty.
    env.cfgd.stop()
    gone = client.wait_for(r"<3>Client::run\(\): turn failed: ", after=again)
    client.wait_for("Sleeping for %ds$" % HOSTILE_POLL, after=gone)
    env.start_cfgd()
    back = client.wait_for(CONNECTED, after=gone)
    wait_turn_done(client, back)
    check(client.proc.poll() is None, "the client ended", client)
    mon = wait_monitor(env, "the client's state", lambda m: "service kyt state CONNECTED" in m)
    check("system management platform kyt" in mon, "control not taken again: %r" % mon)
    stop_cleanly(env, client)


def wait_fault_taken(env, timeout=30):
    """Waits until the armed fault of the daemon has acted."""
    deadline = time.monotonic() + timeout
    while env.control("fault armed") != "none\n":
        if time.monotonic() > deadline:
            raise CaseFailure("the daemon's fault never acted")
        time.sleep(0.05)


def device_read_fails_turn(env, client, after, fault, timeout=90):
    """Arms fault at the device report's read while the client sleeps (at
    line after): the read fails like a broken session within timeout seconds
    of the fault acting, and the next turn is whole and reports. Returns the
    seconds from the fault acting to the failure."""
    env.control("fault %s at getMonitor system info" % fault)
    wait_fault_taken(env)
    asked = time.monotonic()
    try:
        failed = client.wait_for(r"<3>Client::run\(\): turn failed: OstrelWrapper::getMonTree\(.*Connection timed out",
                                 after=after, timeout=timeout)
    except EnvError as e:
        raise CaseFailure("%s: the read was not given up within %ss: %s" % (fault, timeout, e))
    took = time.monotonic() - asked
    back = client.wait_for(CONNECTED, after=failed)
    client.wait_for(r"<5>RestAPI_SendDeviceInfo finished successfully", after=back)
    client.wait_for(SLEEP_POLL + "$", after=back)
    check(client.proc.poll() is None, "%s: the client ended" % fault, client)
    return took


def case_daemon_stall(env):
    """The daemon stops half way through an answer (the device report's
    read) and keeps the connection open: the read is given up after the idle
    limit, the turn fails like a broken session and the next turn is whole.
    Stalled again, a SIGTERM ends the wait at once and the client stops
    cleanly."""
    client = connected_world(env, enrolled=True, poll_interval=2, role="router")
    # Armed while the client sleeps between turns.
    first = client.wait_for(SLEEP_POLL + "$", after=client.wait_for(CONNECTED))
    device_read_fails_turn(env, client, first, "stall")

    env.control("fault stall at getMonitor system info")
    wait_fault_taken(env)
    # Well within the idle limit of 10 s: ended by the signal, not by the
    # limit (the abort line says which).
    stop_cleanly(env, client, timeout=5)
    check(re.search(r"<5>daemon request aborted by SIGTERM/SIGINT: OstrelWrapper::getMonTree\(.*Operation canceled",
                    client.text()), "no abort line", client)
    check(client.count("turn failed: OstrelWrapper") == 1, "another daemon request failed", client)


# Reads that wait for a byte at most 10 s also wait for a whole answer at
# most this long from the request.
WHOLE_ANSWER_LIMIT = 60


def case_daemon_trickle(env):
    """The daemon trickles an answer (the device report's read) a byte at a
    time, each well within the idle limit, so that only the whole-answer limit
    can end the read: it fails about that long after the request, like a
    broken session, and the next turn is whole and reports."""
    client = connected_world(env, enrolled=True, poll_interval=2, role="router")
    first = client.wait_for(SLEEP_POLL + "$", after=client.wait_for(CONNECTED))
    # At a byte every 2 s the answer would take far longer than the bound.
    took = device_read_fails_turn(env, client, first, "trickle 2000", timeout=WHOLE_ANSWER_LIMIT + 30)
    # Not the idle limit: the read went on while bytes came.
    check(took > WHOLE_ANSWER_LIMIT - 5, "the trickled read failed after %.1fs" % took, client)
    check(client.count("turn failed: OstrelWrapper") == 1, "another daemon request failed", client)
    stop_cleanly(env, client)


# A terminate request ends the client this soon whatever the daemon does
# (the clean-up's daemon requests share a shorter budget), and a commit or
# save cut short by one has this much more for its answer.
TERMINATE_BOUND = 3
ANSWER_GRACE = 4


def stop_within(client, bound, what):
    """SIGTERM; the client must end with status 0 within bound seconds."""
    start = time.monotonic()
    try:
        status = client.stop(signal.SIGTERM, timeout=bound)
    except EnvError as e:
        raise CaseFailure("%s: no exit within %ss of SIGTERM: %s" % (what, bound, e))
    check(status == 0, "%s: exit status %s after %.1fs" % (what, status, time.monotonic() - start), client)
    check(STOP_LINE in client.text(), "%s: no graceful-shutdown line" % what, client)
    check("throw" not in client.text(), "%s: an exception reached main" % what, client)


def case_daemon_frozen(env):
    """The daemon frozen (alive, taking and answering nothing), and then
    also its listen queue full: a SIGTERM while the client sleeps, during a
    turn's daemon request and while it connects ends it within the bound,
    with exit status 0. One daemon serves every row."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    held = []
    # (what, poll interval, listen queue full, where the SIGTERM finds it)
    rows = [("frozen, sleeping", 20, False, "sleep"),
            ("frozen, in a turn", 2, False, "turn"),
            ("frozen, queue full, sleeping", 20, True, "sleep"),
            ("frozen, queue full, connecting", 20, True, "connect")]
    try:
        for what, poll, full, where in rows:
            client = env.start_client(poll_interval=poll, role="router")
            if where != "connect":
                client.wait_for(r"Sleeping for %ds$" % poll, after=client.wait_for(CONNECTED))
                env.cfgd.freeze()
                if full and not held:
                    held = env.cfgd.fill_listen_queue()
            if where == "turn":
                client.wait_for(r"<7>OstrelWrapper::\w+\(", after=len(client.lines()))
            elif where == "connect":
                # The daemon stays as the row before left it.
                check(held, "%s: the queue is not full" % what)
                client.wait_for(r"<7>OstrelWrapper::OstrelWrapper\(\)$")
            stop_within(client, TERMINATE_BOUND, what)
            # What the terminate request cut short is no fault of the daemon.
            check(client.count(r"^<[0-4]>(Client::run\(\): (statistics not published: )?OstrelWrapper|.*turn failed)")
                  == 0, "%s: a request cut short logged above level 5" % what, client)
            if where == "connect":
                check(CONNECTED not in client.text(), "%s: connected" % what, client)
            if not full:
                env.cfgd.freeze(False)
    finally:
        for h in held:
            h.close()
        env.cfgd.freeze(False)


def results(env, task):
    """The configuration results the server received for task, as statuses."""
    return [re.search(r"<status>(\w+)</status>", r["body"]).group(1)
            for r in env.requests() if r["path"] == "/api/configuration/result/%s/" % task]


def script_load(env, task, host):
    """The next client's UPDATE poll finds nothing, its first CONNECTED poll
    a load of task (confirmation asked) that sets the host name."""
    env.script(path="/api/task/all/", body=task_reply(""), times=1)
    env.script(path="/api/task/all/", times=1, body=task_reply(
        "<task><name>LOAD_CONFIGURATION</name><param>%s</param><param1>true</param1></task>" % task))
    env.script(path="/api/configuration/%s/" % task, times=1, body=task_reply(
        "<configuration><configuration>set system host-name %s\n</configuration></configuration>" % host))


def case_daemon_held(env):
    """The daemon holds an answer back and a SIGTERM comes meanwhile. The
    start-up comparison's: no judgement (no upload, no CONNECTED, no level-3
    line). A commit's or save's: the daemon may have carried it out, so the
    server hears no verdict after the OK it had for the load (no ERROR) and
    the client ends after the grace; a commit or save answer that comes
    within the grace is taken as usual (for the save: the confirmation
    notice, CONNECTED). One daemon and server serve every row."""
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()

    env.control("fault delay 60000 at getShow")
    client = env.start_client(poll_interval=SLOW_POLL, role="router")
    client.wait_for(r"<7>OstrelWrapper::getShow\(\)$")
    stop_within(client, TERMINATE_BOUND, "comparison held")
    check(("POST", "/api/configuration/system/") not in [(r["method"], r["path"]) for r in env.requests()],
          "the running configuration was uploaded", client)
    check(CONNECTED not in client.text(), "connected", client)
    check(client.count(r"^<[0-3]>") == 0, "a line of level 3 or above", client)
    check(client.count(r"<5>SyncConfigHandler::syncOnStartup\(\) aborted by SIGTERM/SIGINT") == 1,
          "no abort line", client)

    # (what, task, answer delay in ms, the request held, poll interval; the
    # save comes after a restart, which first waits one interval: the
    # shortest)
    rows = [("commit held", 3001, 60000, "commit", SLOW_POLL),
            ("commit answered in the grace", 3002, 1500, "commit", SLOW_POLL),
            ("save held", 3003, 60000, "save", 2),
            ("save answered in the grace", 3004, 1500, "save", 2)]
    for what, task, delay, request, poll in rows:
        answered = delay <= 1500
        # A save taken as usual is followed by the confirmation notice and CONNECTED.
        saved = answered and request == "save"
        host = "held-%d" % task
        script_load(env, task, host)
        env.control("fault delay %d at %s" % (delay, request))
        client = env.start_client(poll_interval=poll, role="router")
        at = client.wait_for(r"<5>OstrelWrapper::%s\(\)$" % request)
        stop_within(client, ANSWER_GRACE + TERMINATE_BOUND, what)
        check(results(env, task) == ["OK"], "%s: results %r" % (what, results(env, task)), client)
        check("system host-name %s" % host in env.config(), "%s: not committed" % what)
        check(client.count(r"^<[0-3]>", at) == 0, "%s: a line of level 3 or above" % what, client)
        connected = client.count(CONNECTED, at)
        check(connected == saved, "%s: %d times connected after the request" % (what, connected), client)
        aborted = client.count(r"<5>(TaskHandler: configuration load|Client: saving the committed configuration) "
                               r"aborted by SIGTERM/SIGINT", at)
        check(aborted == (not answered), "%s: %d abort lines" % (what, aborted), client)
        if answered and request == "commit":
            check(client.count(r"commit-counter change .*\(expected, because kyt-client just triggered a commit\)",
                               at) == 1, "%s: the commit's answer was not taken" % what, client)
        notices = [r["body"] for r in env.requests() if r["path"] == "/api/configuration/confirm/%d/" % task]
        check(len(notices) == saved and all("<status>WAIT_CONFIRM</status>" in n for n in notices),
              "%s: confirmation notices %r" % (what, notices))


# Bytes the device may hold where a report or notice quotes it, and what a
# strict reader must find there instead: (what, bytes, text).
HOSTILE_BYTES = [
    ("ESC", b"\x1b[1m", "\ufffd[1m"),
    ("0x01", b"4.2\x01", "4.2\ufffd"),
    ("NUL", b"a\x00b", "a\ufffdb"),
    ("DEL", b"x\x7f", "x\ufffd"),
    ("Latin-1", b"Caf\xe9", "Caf\ufffd"),
    ("lone continuation byte", b"\x80y", "\ufffdy"),
]


def hostile_value(prefix, rows=None):
    """One value holding every row, each between markers, so that a field
    shows each row apart: (bytes, [expected text of each row])."""
    rows = HOSTILE_BYTES if rows is None else rows
    raw = b"".join(b"%s%d(%s)" % (prefix, i, row[1]) for i, row in enumerate(rows))
    return raw, ["%s%d(%s)" % (prefix.decode(), i, row[2]) for i, row in enumerate(rows)]


# What a server's document can hold at all: the reader stops at a NUL.
SERVER_BYTES = [row for row in HOSTILE_BYTES if row[0] != "NUL"]


def case_hostile_values(env):
    """Control characters and invalid UTF-8 in the monitoring tree, the
    settings and the server's task texts: every report and both notices are
    XML a strict reader (expat) takes, each such character shown as U+FFFD,
    and the reports are accepted."""
    import xml.etree.ElementTree as ET
    env.start_cfgd()
    env.start_server()
    write_provisioning()
    env.install_credentials()
    # (report path, monitoring path whose value it quotes, element that shows it)
    fields = [
        ("/api/info/device/", b"system info os version", "software_version"),
        ("/api/info/channels/", b"controllers wlan radios wifi0 channel", "channel"),
        ("/api/info/clients/", b"interfaces wlan wlan0 stations f0:de:f1:00:00:01 ipv4-address", "ip"),
        ("/api/info/neighbors/", b"controllers wlan radios wifi0 neighbors a0:b1:c2:d3:e4:01 ssid", "s"),
    ]
    expected = {}
    for path, node, element in fields:
        raw, texts = hostile_value(element.encode())
        env.control(b"set monitor " + node + b" \"" + raw + b"\"")
        expected[path] = (element, texts)
    env.control("set monitor system alarm wan1 status true")
    label, label_texts = hostile_value(b"v")
    expected["/api/monitor/system/events/"] = ("v", label_texts)
    config = env.write_config(poll_interval=SLOW_POLL)
    with open(config, "ab") as f:
        f.write(b"monitor=alarm;wan1;" + label + b"\n")
    command, command_texts = hostile_value(b"c", SERVER_BYTES)
    url, url_texts = hostile_value(b"u", SERVER_BYTES)
    ex = ("<task><name>REMOTE_COMMAND_EX</name><remotecommand><command>%s</command><args><load_firmware>"
          "<url>%s</url></load_firmware></args></remotecommand></task>")
    env.script(path="/api/task/all/", body=task_reply(""), times=1)
    for name, target in ((command, b""), (b"LOAD_FIRMWARE", b"https://h/" + url)):
        body = task_reply(ex % ("@NAME@", "@URL@")).encode().replace(b"@NAME@", name).replace(b"@URL@", target)
        env.script(path="/api/task/all/", body_b64=base64.b64encode(body).decode(), times=1)
    client = env.start_client(config=config)
    first = client.wait_for(CONNECTED)
    refused = client.wait_for("TaskHandler refused the URL of LOAD_FIRMWARE", after=first)
    # The ERROR notice follows the refusal; the one before it was NOT_SUPPORTED's.
    wait_turn_done(client, client.wait_for("RestAPI_SendRemoteActionStatus finished", after=refused))

    def element_texts(root, tag):
        return [e.text or "" for e in root.iter(tag)]

    reqs = env.requests()
    seen = set()
    for r in reqs:
        if r["method"] != "POST" or not r.get("body_b64"):
            continue
        raw = base64.b64decode(r["body_b64"])
        try:
            root = ET.fromstring(raw)
        except ET.ParseError as e:
            raise CaseFailure("%s: a strict reader refuses the document: %s\n%r" % (r["path"], e, raw[:2000]))
        if r["path"] in expected:
            element, texts = expected[r["path"]]
            found = "".join(element_texts(root, element))
            for (what, _, _), text in zip(HOSTILE_BYTES, texts):
                check(text in found, "%s: %s not shown as %r in %r" % (r["path"], what, text, found))
            seen.add(r["path"])
    check(seen == set(expected), "reports %r" % sorted(seen))
    for name in ("DeviceInfo", "ChannelsInfo", "ClientsInfo", "NeighborsInfo", "EventsEx"):
        check(client.count(r"<5>RestAPI_Send%s finished successfully" % name) >= 1,
              "RestAPI_Send%s not accepted" % name, client)
    # Both notices: NOT_SUPPORTED quotes the command, ERROR the URL.
    states = []
    for r in reqs:
        if r["path"] == "/api/remoteaction/status/":
            root = ET.fromstring(base64.b64decode(r["body_b64"]))
            states.append((root.findtext("state"), root.findtext("info") or "", root.findtext("info_extra") or ""))
    check([s[0] for s in states] == ["NOT_SUPPORTED", "RECEIVED", "ERROR"], "notices %r" % states)
    for (what, _, _), text in zip(SERVER_BYTES, command_texts):
        check(text in states[0][1], "NOT_SUPPORTED: %s not shown as %r: %r" % (what, text, states[0][1]))
    # The URL went through the log's escaping first: control characters as
    # \xNN, the rest made safe for the reader.
    for (what, _, _), text in zip(SERVER_BYTES, url_texts):
        if what in ("Latin-1", "lone continuation byte"):
            check(text in states[2][2], "ERROR: %s not shown as %r: %r" % (what, text, states[2][2]))
    check("\ufffd" in states[2][2], "ERROR notice %r" % states[2][2])
    stop_cleanly(env, client)


BAD_INVOCATIONS = [
    # (command-line arguments, configuration file text or None, error text)
    (["--bogus"], None, "GlobalSettings::parseCmdline(): unrecognised option '--bogus'"),
    ([], None, "GlobalSettings::checkSemantics(): missing mandatory argument 'url'"),
    (["-c", "/nonexistent/kyt.conf"], None,
     "GlobalSettings::parseConfigFile(): config-file (/nonexistent/kyt.conf) "
     "GlobalSettings::parseConfigFile(): config file not found"),
    (["-c", "{cfg}"], "url=https://x\nrole=ap\npoll-interval=abc\n",
     "GlobalSettings::parseConfigFile(): config-file ({cfg}) the argument ('abc') for option "
     "'poll-interval' is invalid"),
    (["-c", "{cfg}"], "url=https://x\nrole=switch\n",
     "GlobalSettings::checkSemantics(): argument 'role' invalid value"),
    (["-c", "{cfg}"], "url=https://x\nrole=ap\nserial-number=S\nbase-mac=M\npoll-interval=1\n",
     "GlobalSettings::checkSemantics(): argument 'poll-interval' invalid value"),
]


def case_bad_invocation(env):
    """A bad command line or configuration file: one error line, status 255,
    and the service manager never hears READY."""
    cfg = os.path.join(env.work, "bad.conf")
    for args, text, error in BAD_INVOCATIONS:
        args = [a.replace("{cfg}", cfg) for a in args]
        if text is not None:
            with open(cfg, "w") as f:
                f.write(text)
        status, err = env.run_client(args)
        expected = "<3>throw, " + error.replace("{cfg}", cfg)
        check(status == 255, "%r: status %s\n%s" % (args, status, err))
        check(err.splitlines() == [expected], "%r: stderr %r, expected %r" % (args, err, expected))
    check(env.notify.snapshot() == [], "notifications %r" % env.notify.snapshot())


CASES = {
    "first_start": case_first_start,
    "wtp_holds_control": case_wtp_holds_control,
    "server_unreachable": case_server_unreachable,
    "time_failing": case_time_failing,
    "sighup": case_sighup,
    "sighup_transfer": case_sighup_transfer,
    "sigint_disabled": case_sigint_disabled,
    "sigterm_transfer": case_sigterm_transfer,
    "provisioning": case_provisioning,
    "bad_invocation": case_bad_invocation,
    "router_load": case_router_load,
    "reports": case_reports,
    "remote_purge": case_remote_purge,
    "download_sigterm": case_download_sigterm,
    "hostile_tasks": case_hostile_tasks,
    "daemon_faults": case_daemon_faults,
    "hostile_values": case_hostile_values,
    "daemon_stall": case_daemon_stall,
    "daemon_frozen": case_daemon_frozen,
    "daemon_held": case_daemon_held,
    "daemon_trickle": case_daemon_trickle,
}


def main(argv):
    if len(argv) != 3 or argv[2] not in CASES:
        print("usage: test_kyt_client.py BUILD_DIR SOURCE_DIR CASE\ncases: "
              + " ".join(CASES), file=sys.stderr)
        return 2
    env = KytEnv(argv[0], argv[1])
    name = argv[2]
    try:
        CASES[name](env)
        reports = [line for c in env.clients for line in c.sanitizer_reports()]
        check(not reports, "sanitizer reports:\n" + "\n".join(reports))
    except (CaseFailure, EnvError) as e:
        print("FAIL %s: %s" % (name, e))
        print("0 passed, 1 failed")
        return 1
    finally:
        env.close()
    print("PASS %s" % name)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
