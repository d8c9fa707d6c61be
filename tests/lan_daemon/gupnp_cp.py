"""A GUPnP 1.6 control point: finds the root device on an interface, introspects DeviceInfo,
calls DeviceInfoGetInfo and subscribes to Layer3Forwarding's evented variable.
Usage: gupnp_cp.py IFACE ADDRESS"""
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

ROOT = "urn:dslforum-org:device:InternetGatewayDevice:1"
loop = GLib.MainLoop()
done = {"info": False, "event": False, "intro": False}
failures = []
keep = []  # proxies must live while their subscription does


def finish_if_done():
    if all(done.values()):
        loop.quit()


def on_intro(proxy, res, name):
    try:
        intro = proxy.introspect_finish(res)
        print("introspected %s: %s" % (name, " ".join(intro.list_action_names())), flush=True)
        done["intro"] = True
    except GLib.Error as e:
        failures.append("introspection: %s" % e.message)
        loop.quit()
    finish_if_done()


def on_notify(proxy, variable, value, *args):
    print("event %s=%s" % (variable, value), flush=True)
    done["event"] = True
    finish_if_done()


def on_lost(proxy, error):
    failures.append("subscription lost: %s" % error.message)
    loop.quit()


def on_device(cp, device):
    print("found %s at %s" % (device.get_udn(), device.get_location()), flush=True)
    keep.append(device)
    for svc in device.list_services():
        keep.append(svc)
        st = svc.get_service_type()
        if st.startswith("urn:dslforum-org:service:DeviceInfo:"):
            svc.introspect_async(None, on_intro, "DeviceInfo")
            action = GUPnP.ServiceProxyAction.new_from_list("DeviceInfoGetInfo", [], [])
            try:
                svc.call_action(action, None)
                names = ["NewManufacturerName", "NewModelName", "NewSerialNumber"]
                ok, values = action.get_result_list(names, [GObject.TYPE_STRING] * 3)
                for n, v in zip(names, values):
                    print("DeviceInfoGetInfo %s=%s" % (n, v), flush=True)
                done["info"] = True
            except GLib.Error as e:
                failures.append("call_action: %s" % e.message)
                loop.quit()
        if st.startswith("urn:dslforum-org:service:Layer3Forwarding:"):
            svc.add_notify("DefaultConnectionService", GObject.TYPE_STRING, on_notify)
            svc.connect("subscription-lost", on_lost)
            svc.set_subscribed(True)
    finish_if_done()


def main():
    iface, _addr = sys.argv[1], sys.argv[2]
    ctx = GUPnP.Context.new_full(iface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    cp = GUPnP.ControlPoint.new(ctx, ROOT)
    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(20, lambda: (failures.append("timed out: %s" % done), loop.quit()))
    loop.run()
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
