#!/usr/bin/python3
"""Every table of a generated param.xml is writable exactly where the public model (TR-098 or
TR-181) lets the ACS add and delete rows (access="readWrite" on the multi-instance object) and
the device can do it (an add/delete function is named); its rows (the "0" template) are
writable with it, so GetParameterNames reports the table for AddObject and each row for
DeleteObject. A read-only table still names its list function, so its rows are there.

Usage: check_table_access.py MODEL.xml PARAM.xml [--full]   (exit status 0 when all hold)
--full: the complete model, where every table of the public model is a table of param.xml
(object names longer than param.xml holds cut to its 27 characters)."""
import sys
import xml.etree.ElementTree as ET

def tr098_tables(path):
    root = ET.parse(path).getroot()
    local = lambda t: t.split("}")[-1]  # noqa: E731
    model = next(k for k in root if local(k.tag) == "model")
    return {short(o.get("name")): o.get("access") == "readWrite" for o in model
            if local(o.tag) == "object" and o.get("name").endswith(".{i}.")}


def short(path):
    """The path as param.xml can write it: object names of at most 27 characters."""
    return ".".join(c[:27] for c in path.split("."))


def model_tree(path):
    text = open(path).read()
    start = text.index("<!--Param.xml")
    region = text[start:text.index("</TR069>", start) + len("</TR069>")]
    tree = ET.fromstring(region[region.index("<TR069>"):])
    return tree.find("tree/obj")


def walk(obj, generic, out):
    """(generic path of the table, table element) for every table below obj."""
    kids = obj.findall("obj")
    if kids and kids[0].get("name") == "0":
        out.append((generic, obj))
        walk(kids[0], generic + "{i}.", out)
        return
    for k in kids:
        name = k.get("name")
        if name.isdigit():  # a fixed row of a table the device keeps as it is
            walk(k, generic + "{i}.", out)
        else:
            walk(k, generic + name + ".", out)


def fixed_tables(obj, generic, out):
    """Objects whose children are fixed rows (numbers, no template): never writable."""
    kids = obj.findall("obj")
    names = [k.get("name") for k in kids]
    if names and "0" not in names and all(n.isdigit() for n in names):
        out.append((generic, obj))
    for k in kids:
        name = k.get("name")
        fixed_tables(k, generic + ("{i}." if name.isdigit() or name == "0" else name + "."), out)


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    access = tr098_tables(argv[1])
    root = model_tree(argv[2])
    full = "--full" in argv[3:]
    top = root.get("name") + "."
    tables = []
    walk(root, top, tables)
    problems = []
    seen = set()
    for generic, table in tables:
        path = generic + "{i}."
        seen.add(path)
        if path not in access:
            problems.append(f"{path}: no such table in the model")
            continue
        rw = int(table.get("rw"))
        row_rw = int(table.findall("obj")[0].get("rw"))
        adds = bool(table.get("obj_dev_func"))
        if rw not in (0, 2):
            problems.append(f"{path}: rw {rw}, want 2 (writable) or 0 (read-only)")
        writable = rw == 2
        if writable and not access[path]:
            problems.append(f"{path}: writable, but read-only in the model")
        if full and writable != access[path]:
            problems.append(f"{path}: writable {writable}, the model says {access[path]}")
        if writable != adds:
            problems.append(f"{path}: writable {writable} but add/delete function {adds}")
        if row_rw != (1 if writable else 0):
            problems.append(f"{path}: rows rw {row_rw} in a table with rw {rw}")
        if not table.get("obj_instance_func"):
            problems.append(f"{path}: no list function, its rows would never be there")
    fixed = []
    fixed_tables(root, top, fixed)
    for generic, obj in fixed:
        if int(obj.get("rw")) != 0 or any(int(k.get("rw")) != 0 for k in obj.findall("obj")):
            problems.append(f"{generic}{{i}}.: fixed rows, yet writable")
    if full:
        problems += [f"{p}: missing from the model" for p in sorted(set(access) - seen)]
    for p in problems:
        print(p)
    print(f"{len(tables)} tables with rows from the device, {len(fixed)} with fixed rows, "
          f"{len(problems)} problems")
    return 1 if problems or not tables else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
