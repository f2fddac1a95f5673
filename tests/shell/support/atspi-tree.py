#!/usr/bin/python3
"""Reads one application's accessible tree from the desktop accessibility bus, as a screen reader
does, and prints it as JSON on standard output.

    atspi-tree.py --pid PID                      the tree of the application of that process
    atspi-tree.py --pid PID --press NAME [--role ROLE]
                                                 performs the first action of the first node of
                                                 that name (and role, "push button" unless given)

Each node: {"name", "role", "description", "states", "attributes", "value", "actions", "children"}
where value is {"current", "minimum", "maximum", "text"} for nodes with the Value interface and
null otherwise. The web view's content is reached as a screen reader reaches it: through the
window's tree, across into the web process, with no help from the page.

Exit status 0; 3 when no application of that process is on the bus (the known ones are listed on
standard error), 4 when --press finds no such node; 2 for bad usage.

Runs with Debian's python3 and its GObject bindings (python3-gi, gir1.2-atspi-2.0), which find the
bus as any assistive technology does: AT_SPI_BUS_ADDRESS, the X root window's AT_SPI_BUS, or
org.a11y.Bus on the session bus.
"""

import argparse
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The names of 2.46, which Debian 12 has, are marked deprecated in favour of later ones; what the
# reader says on standard error is kept for what went wrong.
warnings.simplefilter("ignore", DeprecationWarning)

# A page is a few hundred nodes; a tree far past that is walking in circles.
MAX_NODES = 20000
MAX_DEPTH = 80


def safe(call, default=None):
    # A node may go away between being listed and being asked (the page redraws as it likes).
    try:
        return call()
    except GLib.Error:
        return default


def interfaces_of(node):
    return set(safe(node.get_interfaces, []) or [])


# Called through the interface's own class: on the accessible itself, a name such as get_text
# would be the Text interface's.
def value_of(node):
    if "Value" not in interfaces_of(node):
        return None
    return {
        "current": safe(lambda: Atspi.Value.get_current_value(node)),
        "minimum": safe(lambda: Atspi.Value.get_minimum_value(node)),
        "maximum": safe(lambda: Atspi.Value.get_maximum_value(node)),
        "text": safe(lambda: Atspi.Value.get_text(node)),
    }


def actions_of(node):
    if "Action" not in interfaces_of(node):
        return []
    count = safe(lambda: Atspi.Action.get_n_actions(node), 0)
    return [safe(lambda i=i: Atspi.Action.get_action_name(node, i), "") for i in range(count)]


def states_of(node):
    states = safe(node.get_state_set)
    if states is None:
        return []
    return sorted(state.value_nick for state in states.get_states())


class Walk:
    def __init__(self):
        self.count = 0

    def node(self, accessible, depth):
        self.count += 1
        out = {
            "name": safe(accessible.get_name, ""),
            "role": safe(accessible.get_role_name, ""),
            "description": safe(accessible.get_description, ""),
            "states": states_of(accessible),
            "attributes": safe(accessible.get_attributes, {}) or {},
            "value": value_of(accessible),
            "actions": actions_of(accessible),
            "children": [],
        }
        if depth >= MAX_DEPTH or self.count >= MAX_NODES:
            out["truncated"] = True
            return out
        for index in range(safe(accessible.get_child_count, 0)):
            child = safe(lambda: accessible.get_child_at_index(index))
            if child is not None:
                out["children"].append(self.node(child, depth + 1))
        return out


def application(pid):
    desktop = Atspi.get_desktop(0)
    known = []
    for index in range(safe(desktop.get_child_count, 0)):
        app = safe(lambda: desktop.get_child_at_index(index))
        if app is None:
            continue
        app_pid = safe(app.get_process_id)
        if app_pid == pid:
            return app, known
        known.append({"name": safe(app.get_name, ""), "pid": app_pid})
    return None, known


def find(accessible, name, role, depth=0):
    if safe(accessible.get_name) == name and safe(accessible.get_role_name) == role:
        return accessible
    if depth >= MAX_DEPTH:
        return None
    for index in range(safe(accessible.get_child_count, 0)):
        child = safe(lambda: accessible.get_child_at_index(index))
        found = child is not None and find(child, name, role, depth + 1)
        if found:
            return found
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--press")
    parser.add_argument("--role", default="push button")
    args = parser.parse_args()

    # The web content answers from another process, which may be busy drawing: a screen reader
    # waits for it rather than reading an empty page.
    Atspi.set_timeout(10000, 30000)
    app, known = application(args.pid)
    if app is None:
        print(f"no application of process {args.pid} on the accessibility bus; there are {json.dumps(known)}", file=sys.stderr)
        return 3
    if args.press is None:
        json.dump(Walk().node(app, 0), sys.stdout, ensure_ascii=False)
        return 0
    target = find(app, args.press, args.role)
    names = actions_of(target) if target else []
    if not names:
        print(f"no {args.role} named {args.press!r} with an action", file=sys.stderr)
        return 4
    done = Atspi.Action.do_action(target, 0)
    json.dump({"pressed": args.press, "action": names[0], "done": bool(done)}, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
