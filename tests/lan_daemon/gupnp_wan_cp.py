"""A GUPnP 1.6 control point for the WAN services: finds the gateway on an interface, reads the
first port mapping and the common link properties, and prints every PhysicalLinkStatus event of
WANCommonInterfaceConfig until it has seen EVENTS of them.
Usage: gupnp_wan_cp.py IFACE EVENTS"""
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

ROOT = "urn:dslforum-org:device:InternetGatewayDevice:1"
loop = GLib.MainLoop()
failures = []
keep = []
state = {"events": 0, "want": 1}


def call(svc, name, in_names, in_values, out_names):
    values = []
    for v in in_values:
        g = GObject.Value()
        g.init(GObject.TYPE_STRING)
        g.set_string(v)
        values.append(g)
    action = GUPnP.ServiceProxyAction.new_from_list(name, in_names, values)
    svc.call_action(action, None)
    ok, got = action.get_result_list(out_names, [GObject.TYPE_STRING] * len(out_names))
    for n, v in zip(out_names, got):
        print("%s %s=%s" % (name, n, v), flush=True)


def on_notify(proxy, variable, value, *args):
    state["events"] += 1
    print("event %s=%s" % (variable, value), flush=True)
    if state["events"] >= state["want"]:
        loop.quit()


def on_lost(proxy, error):
    failures.append("subscription lost: %s" % error.message)
    loop.quit()


def services(device):
    for s in device.list_services():
        yield s
    for d in device.list_devices():
        keep.append(d)
        yield from services(d)


def on_device(cp, device):
    keep.append(device)
    try:
        for svc in services(device):
            keep.append(svc)
            st = svc.get_service_type()
            if st == "urn:dslforum-org:service:WANIPConnection:1":
                call(svc, "GetGenericPortMappingEntry", ["NewPortMappingIndex"], ["0"],
                     ["NewExternalPort", "NewInternalClient", "NewPortMappingDescription"])
            if st == "urn:dslforum-org:service:WANCommonInterfaceConfig:1":
                call(svc, "GetCommonLinkProperties", [], [],
                     ["NewWANAccessType", "NewPhysicalLinkStatus"])
                svc.add_notify("PhysicalLinkStatus", GObject.TYPE_STRING, on_notify)
                svc.connect("subscription-lost", on_lost)
                svc.set_subscribed(True)
    except GLib.Error as e:
        failures.append("call_action: %s" % e.message)
        loop.quit()


def main():
    iface, state["want"] = sys.argv[1], int(sys.argv[2])
    ctx = GUPnP.Context.new_full(iface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    cp = GUPnP.ControlPoint.new(ctx, ROOT)
    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(40, lambda: (failures.append("timed out"), loop.quit()))
    loop.run()
    if failures:
        print("\n".join(failures), file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
