#!/usr/bin/env bash
# Makes the 32-bit Windows executable runnable here. This kernel runs no
# 32-bit code, so Debian's i386 Wine runs under user-mode emulation:
# qemu-i386 from the backports suite (the release's own is far too slow),
# and wine32, libwine and libc6 for i386 unpacked into ROOT rather than
# installed, which would replace many system packages. wine64 provides the
# wine server. Afterwards run:
#   WINELOADERNOEXEC=1 WINEBOOTSTRAPMODE=1 qemu-i386 -L ROOT ROOT/usr/lib/wine/wine PROGRAM.exe
#
# usage: wine32_setup.sh --sources   adds the suite and the architecture to
#                                    apt's sources; says "changed" if it did
#        wine32_setup.sh ROOT        after apt-get update: installs qemu-i386
#                                    and unpacks the i386 Wine into ROOT
set -euo pipefail

if [ "$1" = --sources ]; then
    # The backports suite, from the mirror this machine already uses.
    mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    sources=/etc/apt/sources.list.d/recolor-backports.sources
    wanted="Types: deb
URIs: ${mirror:-http://deb.debian.org/debian}
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    if [ "$(cat "$sources" 2>/dev/null)" != "$wanted" ] || ! dpkg --print-foreign-architectures | grep -qx i386; then
        printf '%s\n' "$wanted" > "$sources"
        dpkg --add-architecture i386
        echo changed
    fi
    exit 0
fi

root=$1
command -v qemu-i386 >/dev/null ||
    apt-get install -y --no-install-recommends -t bookworm-backports qemu-user-static
[ -x "$root/usr/lib/wine/wine" ] && exit 0
debs=$(mktemp -d)
chmod 777 "$debs"
(cd "$debs" && apt-get download wine32:i386 libwine:i386 libc6:i386)
mkdir -p "$root/etc"
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
rm -rf "$debs"
ldconfig -r "$root"
