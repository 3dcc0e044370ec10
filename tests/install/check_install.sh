#!/usr/bin/env bash
# Checks what clockwatch installs: `tree` is a plain install into a prefix, as a user makes one,
# `deb` builds the Debian package; each must hold exactly the expected files (the Debian-only ones
# in the package alone), the launcher and metainfo must validate and say what they were designed
# to, and the manual page must format without a warning and name the release. The package must
# also pass lintian --pedantic, and its changelog's newest entry must be of the release.
# Usage: check_install.sh tree|deb BUILD_DIR SCRATCH_DIR APP_ID VERSION RELEASE_DATE ICON_SIZE...
set -euo pipefail
mode=$1 build=$2 scratch=$3 id=$4 version=$5 release_date=$6
shift 6
icon_sizes=("$@")

expected=(
  usr/bin/clockwatch
  "usr/share/applications/$id.desktop"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  usr/share/man/man1/clockwatch.1.gz
  "usr/share/metainfo/$id.metainfo.xml"
)
for size in "${icon_sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${size}x$size/apps/$id.png")
done
debian_only=(
  usr/share/doc/clockwatch/changelog.gz
  usr/share/doc/clockwatch/copyright
  usr/share/lintian/overrides/clockwatch
)

# Every line of the launcher, as designed.
desktop_entry=(
  "[Desktop Entry]"
  "Type=Application"
  "Name=時計"
  "Name[en]=Clock"
  "GenericName=時計とストップウォッチ"
  "GenericName[en]=Clock and stopwatch"
  "Comment=今の時刻を秒まで表示し、ストップウォッチで秒を数えます"
  "Comment[en]=Shows the local time to the second, and counts seconds as a stopwatch"
  "Exec=clockwatch"
  "Icon=$id"
  "Terminal=false"
  "Categories=Utility;Clock;"
  "Keywords=clock;time;stopwatch;timer;時計;時刻;ストップウォッチ;"
  "StartupNotify=true"
  "StartupWMClass=clockwatch"
)

fail() { echo "FAIL: $*" >&2; exit 1; }

# The commands the metainfo names, one `binary NAME` line each, then `release VERSION DATE`.
read_metainfo() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree
component = ElementTree.parse(sys.argv[1]).getroot()
for binary in component.iterfind("provides/binary"):
    print("binary", binary.text)
release = component.find("releases/release")
print("release", release.get("version"), release.get("date"))
EOF
}

# Where the validators differ, kept to pedantic hints, so that --strict still fails anything else:
# - the project has no homepage to name, and AppStream 1.0 warns of a missing one;
# - AppStream before 1.0 (Debian 12's) does not know the developer element yet. The 1.0
#   validator checks every element, unknown ones included.
appstream_version=$(appstreamcli --version | awk '{ print $NF }')
if dpkg --compare-versions "$appstream_version" ge 1.0; then
  appstream_overrides=(--override url-homepage-missing=pedantic)
else
  appstream_overrides=(--override unknown-tag=pedantic)
fi

check_tree() {
  local root=$1
  shift
  diff -u <(printf '%s\n' "$@" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) ||
    fail "the installed files differ from the expected ones"
  desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop entry"
  # Validates the metainfo together with the desktop entry and icon it points to: anything above
  # a pedantic hint fails.
  appstreamcli validate-tree --pedantic --strict --no-net "${appstream_overrides[@]}" "$root" ||
    fail "AppStream metainfo"
  diff -u <(printf '%s\n' "${desktop_entry[@]}" | sort) \
    <(sort "$root/usr/share/applications/$id.desktop") || fail "the desktop entry's lines"
  [[ -x $root/usr/bin/clockwatch ]] || fail "the program is not executable"
  local line binaries=0
  while read -r line; do
    case $line in
      "binary "*)
        [[ -f $root/usr/bin/${line#binary } && -x $root/usr/bin/${line#binary } ]] ||
          fail "the metainfo names ${line#binary }, which is not an installed command"
        binaries=$((binaries + 1))
        ;;
      *)
        [[ $line == "release $version $release_date" ]] ||
          fail "the metainfo's $line is not the release $version of $release_date"
        ;;
    esac
  done < <(read_metainfo "$root/usr/share/metainfo/$id.metainfo.xml")
  ((binaries > 0)) || fail "the metainfo names no command"
  # It links only the system's libraries; a run path would have the dynamic loader look for each of
  # them in the program's own directories first.
  if readelf -d "$root/usr/bin/clockwatch" | grep -E '\((RUNPATH|RPATH)\)' >/dev/null; then
    fail "the program has a run path"
  fi
  local row locale shown absent warnings page
  # In a UTF-8 locale the window's texts are in Japanese; in one whose output has no Japanese
  # characters they are spelt in Latin letters.
  for row in "C.UTF-8 時計 tokei" "C tokei 時計"; do
    read -r locale shown absent <<<"$row"
    warnings=$(LC_ALL=$locale man --warnings -l "$root/usr/share/man/man1/clockwatch.1.gz" 2>&1 \
      >/dev/null) || fail "the manual page does not format"
    [[ -z $warnings ]] || fail "the manual page has warnings in $locale: $warnings"
    page=$(LC_ALL=$locale MANWIDTH=80 man -l "$root/usr/share/man/man1/clockwatch.1.gz")
    [[ $(head -n 1 <<<"$page") =~ ^CLOCKWATCH\(1\)\ +User\ Commands\ +CLOCKWATCH\(1\)$ ]] ||
      fail "the manual page's header in $locale: $(head -n 1 <<<"$page")"
    [[ $(tail -n 1 <<<"$page") =~ ^clockwatch\ "$version"\ +"$release_date"\ +CLOCKWATCH\(1\)$ ]] ||
      fail "the manual page's footer in $locale, for $version of $release_date:" \
        "$(tail -n 1 <<<"$page")"
    [[ $page == *"$shown"* && $page != *"$absent"* ]] ||
      fail "the manual page in $locale does not show $shown in place of $absent"
  done
}

rm -rf "$scratch"
mkdir -p "$scratch"
case $mode in
  tree)
    # The prefix is named usr only so that both modes check the same paths.
    cmake --install "$build" --prefix "$scratch/root/usr" >/dev/null
    for file in "${debian_only[@]}"; do
      [[ ! -e $scratch/root/$file ]] || fail "a plain install puts the Debian-only $file in place"
    done
    check_tree "$scratch/root" "${expected[@]}"
    ;;
  deb)
    (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
    debs=("$scratch"/out/clockwatch_*.deb)
    [[ -f ${debs[0]} ]] || fail "no package was built"
    deb=${debs[0]}
    dpkg-deb -x "$deb" "$scratch/root"
    check_tree "$scratch/root" "${expected[@]}" "${debian_only[@]}"
    [[ $(dpkg-deb -f "$deb" Package) == clockwatch ]] || fail "Package"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version: $(dpkg-deb -f "$deb" Version)"
    # The changelog's newest entry, as dpkg reads it, is of the release, on its date in UTC.
    zcat "$scratch/root/usr/share/doc/clockwatch/changelog.gz" >"$scratch/changelog"
    entry="$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)"
    entry+=" $(date --utc --date="@$(dpkg-parsechangelog -l "$scratch/changelog" -S Timestamp)" +%F)"
    [[ $entry == "$version $release_date" ]] ||
      fail "the changelog's newest entry is of $entry, not of the release $version of $release_date"
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-ipafont-gothic; do
      [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
    done
    [[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"
    lintian --pedantic --fail-on error,warning,info,pedantic "$deb" || fail "lintian"
    echo "$(basename "$deb"): Depends: $depends"
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "installed files as expected"
