#!/usr/bin/env bash
# Builds, tests, runs and packages clockwatch on Debian 12, first installing the Debian packages
# it needs when they are missing. Usage: ./build.sh test | run | package
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# To build the program (with the Wayland client library, to ask the compositor whether it draws
# title bars), its unit and window tests, and the benchmark's X probe.
build_packages=(cmake ninja-build g++ pkgconf libwayland-dev libgtest-dev qt6-base-dev
  fonts-ipafont-gothic libx11-dev libxdamage-dev)
# To build the Debian package, whose library dependencies dpkg-shlibdeps reads off the binary
# (CPack finds the binaries with `file`); and to check it as Debian does, with lintian, and its
# manual page with man, and its metainfo with Python's XML parser.
package_packages=(dpkg-dev file lintian man-db python3)
# To drive the real program as a user would: a virtual X server, a headless Wayland compositor and
# GNOME's own (mutter, headless, with Xwayland for X11 windows, which mutter 50 no longer pulls
# in; its screen is read through its screen cast: PipeWire with its session manager, and
# GStreamer's PipeWire source from Python) with GNOME's title font (whose digits differ in width,
# which the font fit's window test needs too), the accessibility bus and its Python bindings, the X
# property tools, a pointer to click with, X from Python to close the window as a window manager
# does, the validators of the launcher and the metainfo, and for the clock's own time: the zone
# files, a faked clock (libfaketime), and mount and unshare to put zone files in place in a mount
# namespace of the tests' own; ImageMagick to read the screen of a nested Wayland compositor; and
# the Orca screen reader with speech-dispatcher, whose speech the tests record, and a window
# manager to activate the window; fontconfig's cache tool and a face with no Japanese, for starts
# short of resources or of faces. The desktops whose compositors are asked to maximize, tile and
# resize the window: sway and KWin (with its Breeze title bars), and xhost to let the tests' user
# into sway's XWayland.
e2e_packages=(xvfb xauth x11-utils xdotool dbus at-spi2-core python3-pyatspi python3-xlib weston
  mutter xwayland pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-plugins-base
  gir1.2-gstreamer-1.0 fonts-cantarell qt6-wayland desktop-file-utils appstream tzdata faketime
  mount util-linux imagemagick orca speech-dispatcher openbox fontconfig fonts-dejavu-core sway
  kwin-wayland kwin-style-breeze x11-xserver-utils)
# To measure clockwatch against xclock under a virtual X server, also in a D-Bus session with the
# accessibility bus up, as on a desktop.
bench_packages=(xvfb x11-apps python3 dbus at-spi2-core)

usage() {
  echo "usage: $0 test   install what is missing, build, run every test (also under sanitizers)" >&2
  echo "       $0 run    install what is missing, build, and start the clock (needs a desktop)" >&2
  echo "       $0 package  build the release .deb in build/release" >&2
  echo "       $0 bench [--runs N] [--desktop-bus]  measure the release build against a Qt baseline" >&2
  echo "                and xclock, optionally on a desktop's accessibility bus" >&2
  exit 2
}

# A package is there where dpkg has it configured, or waiting only for triggers, for this machine's
# architecture or for all. Half-installed, unpacked, half-configured, config-files (removed, its
# settings kept) and not-installed (purged) ones are missing, as is one only of another
# architecture. (dpkg-query reads the status from $DPKG_ADMINDIR where that is set.)
missing_packages() {
  local package native status
  native=$(dpkg --print-architecture)
  for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$package" 2>/dev/null) ||
      true
    grep -qxE "(installed|triggers-pending|triggers-awaited) ($native|all)" <<<"$status" ||
      echo "$package"
  done
}

ensure_packages() {
  local missing apt
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]} > 0)) || return 0
  if [[ $(id -u) == 0 ]]; then
    apt=(apt-get)
  elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [[ -t 0 ]]; }; then
    apt=(sudo apt-get)
  else
    echo "clockwatch needs packages that are not installed. Install them as root with:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  "${apt[@]}" update
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}

configured() { [[ -f build/$1/CMakeCache.txt ]]; }

# Sourced, by its tests, it only defines the lists and functions above.
[[ ${BASH_SOURCE[0]} == "$0" ]] || return 0

cmd=${1:-}
case $cmd in
  test)
    ensure_packages "${build_packages[@]}" "${package_packages[@]}" "${e2e_packages[@]}" \
      "${bench_packages[@]}"
    export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
    cmake --workflow --preset default
    cmake --workflow --preset asan
    ;;
  run)
    ensure_packages "${build_packages[@]}"
    configured default || cmake --preset default
    cmake --build --preset default
    exec build/default/ui/clockwatch
    ;;
  package)
    ensure_packages "${build_packages[@]}" "${package_packages[@]}"
    cmake --workflow --preset package
    ;;
  bench)
    shift
    ensure_packages "${build_packages[@]}" "${bench_packages[@]}"
    configured release || cmake --preset release
    cmake --build --preset release
    exec /usr/bin/python3 bench/run.py build/release "$@"
    ;;
  *) usage ;;
esac
