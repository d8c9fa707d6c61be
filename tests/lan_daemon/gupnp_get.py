"""A GUPnP 1.6 control point that calls one unprotected action of a service anywhere in the
device tree and prints its outputs, one "NAME=VALUE" line each.
Usage: gupnp_get.py IFACE SERVICE ACTION OUTPUT..."""
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

ROOT = "urn:dslforum-org:device:InternetGatewayDevice:1"
loop = GLib.MainLoop()
result = {"rc": 1}
keep = []


def services(device):
    for svc in device.list_services():
        yield svc
    for sub in device.list_devices():
        keep.append(sub)
        yield from services(sub)


def on_device(cp, device, service, action, outputs):
    keep.append(device)
    for svc in services(device):
        keep.append(svc)
        if not svc.get_service_type().startswith("urn:dslforum-org:service:%s:" % service):
            continue
        call = GUPnP.ServiceProxyAction.new_from_list(action, [], [])
        try:
            svc.call_action(call, None)
            ok, values = call.get_result_list(outputs, [GObject.TYPE_STRING] * len(outputs))
            for n, v in zip(outputs, values):
                print("%s=%s" % (n, v), flush=True)
            result["rc"] = 0 if ok else 1
        except GLib.Error as e:
            print("call_action: %s" % e.message, file=sys.stderr)
        loop.quit()
        return


def main():
    iface, service, action, outputs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    ctx = GUPnP.Context.new_full(iface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    cp = GUPnP.ControlPoint.new(ctx, ROOT)
    cp.connect("device-proxy-available", on_device, service, action, outputs)
    cp.set_active(True)
    GLib.timeout_add_seconds(20, lambda: (print("timed out", file=sys.stderr), loop.quit()))
    loop.run()
    return result["rc"]


if __name__ == "__main__":
    sys.exit(main())
