#!/usr/bin/python3
"""What a screen reader finds in Talvo's windows, through the desktop's accessibility bus.

  accessibility.py unnamed <window title>      lists the controls shown without a name; fails if any
  accessibility.py shows <window title> <text> succeeds when something shown reads exactly <text>
  accessibility.py where <window title> <name>  prints the screen position of the middle of the
                                                control shown with that name
"""
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Roles a person operates; each needs a name a screen reader can speak.
CONTROLS = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text",
    "password text", "entry", "page tab", "link", "spin button", "slider", "menu item",
    "list item",
}


def window(title):
    """The window titled `title` of Talvo, or of the Talvo whose process is $TALVO_PID."""
    pid = int(os.environ.get("TALVO_PID", "0"))
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None or app.get_name() != "Talvo":
            continue
        if pid and app.get_process_id() != pid:
            continue
        for w in range(app.get_child_count()):
            frame = app.get_child_at_index(w)
            if frame is not None and frame.get_name() == title:
                return frame
    return None


def shown(node, path=()):
    """Every node shown under `node`, with the roles above it."""
    states = node.get_state_set()
    if not states.contains(Atspi.StateType.SHOWING):
        return
    role = node.get_role_name()
    yield node, role, path
    # A combo box is read as its name and current choice; the field inside is its own display.
    if role == "combo box":
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from shown(child, path + (f"{role} {node.get_name()!r}",))


def spoken_name(node, role):
    name = (node.get_name() or "").strip()
    # Qt withholds a password field's name from the bus; a screen reader then reads its
    # description, the placeholder.
    if not name and role == "password text":
        name = (node.get_description() or "").strip()
    return name


def main():
    command, title = sys.argv[1], sys.argv[2]
    frame = window(title)
    if frame is None:
        print(f"no window {title!r} on the accessibility bus", file=sys.stderr)
        return 1
    if command == "unnamed":
        unnamed = [(role, path) for node, role, path in shown(frame)
                   if role in CONTROLS and not spoken_name(node, role)]
        for role, path in unnamed:
            print(f"{title}: a {role} without a name, in {' > '.join(path[-2:])}")
        return 1 if unnamed else 0
    if command == "shows":
        text = sys.argv[3]
        return 0 if any(node.get_name() == text for node, _, _ in shown(frame)) else 1
    if command == "where":
        for node, role, _ in shown(frame):
            if role in CONTROLS and node.get_name() == sys.argv[3]:
                box = node.get_extents(Atspi.CoordType.SCREEN)
                print(box.x + box.width // 2, box.y + box.height // 2)
                return 0
        return 1
    raise SystemExit(f"unknown command {command}")


# An application that leaves the bus while it is read (a launch that hands over and ends) makes
# the read fail; the next one does not see it.
for attempt in range(5):
    try:
        sys.exit(main())
    except GLib.Error:
        time.sleep(0.2)
sys.exit(main())
