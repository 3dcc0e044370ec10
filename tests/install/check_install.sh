#!/usr/bin/env bash
# Checks what clockwatch installs: `tree` installs into a scratch prefix, `deb` builds the Debian
# package; each must hold exactly the expected files, the launcher and metainfo must validate, and
# the manual page must format without a warning. The package must also pass lintian --pedantic.
# Usage: check_install.sh tree|deb BUILD_DIR SCRATCH_DIR APP_ID
set -euo pipefail
mode=$1 build=$2 scratch=$3 id=$4

expected=(
  usr/bin/clockwatch
  "usr/share/applications/$id.desktop"
  usr/share/doc/clockwatch/changelog.gz
  usr/share/doc/clockwatch/copyright
  "usr/share/icons/hicolor/16x16/apps/$id.png"
  "usr/share/icons/hicolor/32x32/apps/$id.png"
  "usr/share/icons/hicolor/48x48/apps/$id.png"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  usr/share/lintian/overrides/clockwatch
  usr/share/man/man1/clockwatch.1.gz
  "usr/share/metainfo/$id.metainfo.xml"
)

fail() { echo "FAIL: $*" >&2; exit 1; }

check_tree() {
  local root=$1
  diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) ||
    fail "the installed files differ from the expected ones"
  desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop entry"
  # Validates the metainfo together with the desktop entry and icon it points to.
  appstreamcli validate-tree --no-net "$root" || fail "AppStream metainfo"
  grep -qx "Exec=clockwatch" "$root/usr/share/applications/$id.desktop" || fail "Exec"
  grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "Icon"
  [[ -x $root/usr/bin/clockwatch ]] || fail "the program is not executable"
  # It links only the system's libraries; a run path would have the dynamic loader look for each of
  # them in the program's own directories first.
  if readelf -d "$root/usr/bin/clockwatch" | grep -E '\((RUNPATH|RPATH)\)' >/dev/null; then
    fail "the program has a run path"
  fi
  local locale warnings
  # In a UTF-8 locale, and in one whose output has no Japanese characters.
  for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale man --warnings -l "$root/usr/share/man/man1/clockwatch.1.gz" 2>&1 \
      >/dev/null) || fail "the manual page does not format"
    [[ -z $warnings ]] || fail "the manual page has warnings in $locale: $warnings"
  done
}

rm -rf "$scratch"
mkdir -p "$scratch"
case $mode in
  tree)
    DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
    check_tree "$scratch/root"
    ;;
  deb)
    (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
    debs=("$scratch"/out/clockwatch_*.deb)
    [[ -f ${debs[0]} ]] || fail "no package was built"
    deb=${debs[0]}
    dpkg-deb -x "$deb" "$scratch/root"
    check_tree "$scratch/root"
    [[ $(dpkg-deb -f "$deb" Package) == clockwatch ]] || fail "Package"
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-ipafont-gothic; do
      [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
    done
    [[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"
    lintian --pedantic --fail-on error,warning "$deb" || fail "lintian"
    echo "$(basename "$deb"): Depends: $depends"
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "installed files as expected"
