#!/usr/bin/python3
"""Reads an application's accessibility tree through AT-SPI, as a screen
reader does, and prints it as JSON on one line after "JSON:".

  atspi-probe.py tree PID             every window of PID with its objects
  atspi-probe.py focused PID          the object of PID that has the focus
  atspi-probe.py listen PID FILE EV…  appends the events EV… of PID's objects
                                      to FILE, one JSON line each, until killed
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Deeper than any window of ours; a guard against a cycle in a broken tree.
MAX_DEPTH = 40


def states(obj):
    found = obj.get_state_set()
    return sorted(Atspi.StateType(s).value_nick for s in found.get_states())


def extents(obj):
    """The object's box in its window, as [x, y, width, height]; None without one."""
    try:
        box = obj.get_extents(Atspi.CoordType.WINDOW)
        return [box.x, box.y, box.width, box.height]
    except (GLib.Error, NotImplementedError):
        return None


def describe(obj):
    try:
        node = {
            "role": obj.get_role_name(),
            "name": obj.get_name() or "",
            "description": obj.get_description() or "",
            "states": states(obj),
        }
    except GLib.Error:
        return None
    box = extents(obj)
    if box is not None:
        node["box"] = box
    return node


def applications(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                yield app
        except GLib.Error:
            continue


def walk(obj, depth, out, path):
    node = describe(obj)
    if node is None:
        return
    node["depth"] = depth
    node["path"] = path
    out.append(node)
    if depth >= MAX_DEPTH:
        return
    try:
        count = obj.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = obj.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            walk(child, depth + 1, out, path + [node["role"]])


def tree(pid):
    windows = []
    for app in applications(pid):
        for i in range(app.get_child_count()):
            window = app.get_child_at_index(i)
            if window is None:
                continue
            nodes = []
            walk(window, 0, nodes, [])
            if nodes:
                windows.append({"name": nodes[0]["name"], "role": nodes[0]["role"], "nodes": nodes})
    return windows


def focused(pid):
    for window in tree(pid):
        for node in window["nodes"]:
            if "focused" in node["states"]:
                node["window"] = window["name"]
                return node
    return None


def listen(pid, path, events):
    out = open(path, "a", buffering=1)

    def on_event(event):
        try:
            source = event.source
            if source is None or source.get_process_id() != pid:
                return
            node = describe(source) or {}
            node["type"] = event.type
            node["detail1"] = event.detail1
            if isinstance(event.any_data, str):
                node["data"] = event.any_data
            out.write(json.dumps(node, ensure_ascii=False) + "\n")
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_event)
    for kind in events:
        listener.register(kind)
    out.write(json.dumps({"type": "ready"}) + "\n")
    Atspi.event_main()


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, pid = argv[1], int(argv[2])
    if command == "tree":
        result = tree(pid)
    elif command == "focused":
        result = focused(pid)
    elif command == "listen" and len(argv) >= 5:
        listen(pid, argv[3], argv[4:])
        return 0
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print("JSON:" + json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
