#!/usr/bin/python3
"""The whole-device scenario, shared by the demo step, the end-to-end test
and the benchmark: the device starts; Act 1 (the management server) runs,
with its fault cases when asked; then Act 2 (the WLAN controller), when
act2.py is present: its run(dev, faults) is called with the started device
after Act 1 (dev.act1 is Act 1's object: its stop_client() hands
configuration control back; dev.step, dev.wait, dev.fail, dev.spawn and the
tree readers are the harness's), and bench(dev), when present, by the
benchmark; the final state table ends it.

    python3 run_device.py BUILD_DIR [--faults]    exit status 0 or 1
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

from act1 import SET_CHANNEL, Act1  # noqa: E402
from device import Device, DeviceError  # noqa: E402


def act2_module():
    """act2.py's module when present, else None."""
    if not os.path.exists(os.path.join(HERE, "act2.py")):
        return None
    import act2  # noqa: E402
    return act2


def scenario(dev, faults=False):
    """Runs the acts on a started device; returns the Act 1 object."""
    act = Act1(dev).start()
    dev.act1 = act
    act.station()
    driver, hostapd = act.change_channel("3002", 11)
    if not driver or any(r[1] != SET_CHANNEL or r[2] != "%02x" % 11 for r in driver):
        dev.fail("qca-arix-conf", "the channel change sent %r to the driver" % driver)
    act.expect_hostapd_only(hostapd, ("DISABLE", "ENABLE"))
    dev.step("qca-arix-conf", "only the channel went out (and the restart of the BSSs it needs)")
    if faults:
        dev.say("== Faults: malformed profile, management server away, cfgd restarted")
        act.malformed_profile()
        act.server_down_and_back()
        act.cfgd_restart()
    module = act2_module()
    if module is not None and hasattr(module, "run"):
        module.run(dev, faults=faults)
    dev.wait(lambda: any(l == "controllers wlan radios wifi0 channel 11" for l in dev.monitor("controllers wlan radios wifi0 channel")),
             "wifi0's new channel in the monitoring tree", "qca-arix-mon")
    return act


def main(build, faults=False, out=sys.stdout):
    return run(build, faults, out)[0]


def run(build, faults=False, out=sys.stdout):
    """The scenario on a device of its own: (exit status, log folder)."""
    dev = Device(build, SOURCE, out=out)
    status = 0
    try:
        dev.say("== The device: stand-ins and the radio monitor")
        dev.start()
        scenario(dev, faults)
        dev.say("== Final state (monitoring tree; SSIDs from the configuration)")
        for row in dev.table():
            dev.say(row)
    except DeviceError as e:
        dev.say("FAILED: %s" % e)
        status = 1
    finally:
        statuses = dev.stop()
        bad = {k: v for k, v in statuses.items() if v not in (0, None)}
        if bad and status == 0:
            dev.say("FAILED: stopped with status %s" % bad)
            status = 1
        dev.say("== Logs: %s" % dev.logs)
    return status, dev.logs


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], "--faults" in sys.argv[2:]))
