#!/usr/bin/env bash
# Runs a command with a session bus and the desktop's accessibility bus, with Qt's bridge to it on,
# so a test can read the windows as a screen reader does. Both buses end with the command.
set -euo pipefail
if [[ -z ${TALVO_SESSION_BUS:-} ]]; then
  TALVO_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
# Qt joins the accessibility bus only if it is up when the application starts.
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
