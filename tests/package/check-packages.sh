#!/usr/bin/env bash
# Checks the Debian packages in <package folder> as a user would get them: lintian, the desktop
# entry and the AppStream metadata validated, then the packages installed and their programs run,
# the installed server driven by the conformance client, and the packages removed without a
# trace. Installs with apt-get as root under CI (CI set); otherwise checks the same programs
# extracted from the packages with dpkg-deb.
# Usage: check-packages.sh <package folder> <conformance work folder>
set -euo pipefail
packages=$(cd "$1" && pwd)
conformance_work=$2
here=$(cd "$(dirname "$0")" && pwd)

app=$(ls "$packages"/talvo_*.deb)
server=$(ls "$packages"/talvo-server_*.deb)
version=$(dpkg-deb -f "$app" Version)
work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq talvo talvo-server >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

for deb in "$app" "$server"; do
  echo "--- $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
  for field in Depends Recommends; do
    value=$(dpkg-deb -f "$deb" "$field")
    [[ -n "$value" ]] && echo "$field: $value"
  done
done
[[ $(dpkg-deb -f "$server" Version) == "$version" ]] || { echo "the packages' versions differ"; exit 1; }
dpkg-deb -f "$app" Recommends | grep -qw talvo-server || { echo "talvo does not recommend talvo-server"; exit 1; }

echo "--- lintian"
# Errors and warnings both fail; a warning that stays is explained in the package's overrides.
lintian --fail-on error,warning "$app" "$server"

echo "--- the desktop entry and the AppStream metadata"
dpkg-deb -x "$app" "$work/app"
dpkg-deb -x "$server" "$work/server"
desktop-file-validate "$work/app/usr/share/applications/app.talvo.desktop.desktop"
grep -q '^MimeType=.*x-scheme-handler/talvo;' "$work/app/usr/share/applications/app.talvo.desktop.desktop"
appstreamcli validate --no-net "$work/app/usr/share/metainfo/app.talvo.desktop.metainfo.xml"
grep -q "<release version=\"$version\"" "$work/app/usr/share/metainfo/app.talvo.desktop.metainfo.xml" \
  || { echo "the AppStream release is not $version"; exit 1; }
for size in 16 32 48 64 128 256; do
  icon="$work/app/usr/share/icons/hicolor/${size}x${size}/apps/talvo.png"
  file "$icon" | grep -q "PNG image data, $size x $size" || { echo "no ${size}px icon"; exit 1; }
done
[[ -f "$work/app/usr/share/icons/hicolor/scalable/apps/talvo.svg" ]]
# The user service runs the program the package installs.
unit="$work/server/usr/lib/systemd/user/talvo-server.service"
program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[[ -x "$work/server$program" ]] || { echo "the unit runs $program, which the package lacks"; exit 1; }

if [[ $(id -u) -eq 0 && -n "${CI:-}" ]]; then
  echo "--- installing with apt-get"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq talvo talvo-server >/dev/null 2>&1 || true
  installed=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$app" "$server" >/dev/null
  prefix=/usr
  dpkg -L talvo talvo-server | sort -u >"$work/files"
else
  echo "--- not root under CI: checking the programs extracted from the packages"
  prefix=$work/root/usr
  dpkg-deb -x "$app" "$work/root"
  dpkg-deb -x "$server" "$work/root"
fi

shown=$("$prefix/bin/talvo" --version)
echo "talvo --version: $shown"
[[ $shown == *"$version"* ]] || { echo "talvo --version does not say $version"; exit 1; }
"$prefix/bin/talvo-server" --help | grep -q -- "--data-dir"
echo "talvo-server --help: lists its settings"
bash "$here/../conformance/run.sh" "$prefix/bin/talvo-server" "$conformance_work"

if ((installed)); then
  echo "--- removing with apt-get purge"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq talvo talvo-server >/dev/null
  installed=0
  left=0
  while read -r path; do
    # Folders the system shares (/usr/bin, /usr/share/...) stay; the packages' own must not.
    if [[ -e $path && ! -d $path ]] || [[ -d $path && $path == */talvo* ]]; then
      echo "left behind: $path"
      left=1
    fi
  done <"$work/files"
  ((left == 0)) || exit 1
  echo "nothing of the packages is left in /usr"
fi
echo "packages: all checks passed"
