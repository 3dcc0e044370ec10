#!/usr/bin/env bash
# Checks which packages build.sh finds missing, against a dpkg status file of its own that holds a
# package in each state dpkg can leave one in.
# Usage: missing_packages_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2

native=$(dpkg --print-architecture)
foreign=$([[ $native == i386 ]] && echo amd64 || echo i386)

# package | its entries in the status file (state, architecture; several for Multi-Arch: same) |
# whether build.sh must install it
cases=(
  "p-installed|installed $native|no"
  "p-all|installed all|no"
  "p-triggers-pending|triggers-pending $native|no"
  "p-triggers-awaited|triggers-awaited $native|no"
  "p-purged|not-installed $native|yes"
  "p-half-installed|half-installed $native|yes"
  "p-unpacked|unpacked $native|yes"
  "p-half-configured|half-configured $native|yes"
  "p-config-files|config-files $native|yes"
  "p-multiarch|installed $native,config-files $foreign|no"
  "p-foreign-only|installed $foreign|yes"
  "p-unknown||yes"
)

rm -rf "$scratch"
mkdir -p "$scratch/info" "$scratch/updates"
packages=() expected=()
for case in "${cases[@]}"; do
  IFS='|' read -r package entries install <<<"$case"
  packages+=("$package")
  [[ $install == yes ]] && expected+=("$package")
  IFS=, read -ra entries <<<"$entries"
  for entry in "${entries[@]}"; do
    read -r state arch <<<"$entry"
    case $state in
      installed | triggers-*) want=install ;;
      not-installed) want=purge ;;
      config-files) want=deinstall ;;
      *) want=install ;;
    esac
    cat >>"$scratch/status" <<EOF
Package: $package
Status: $want ok $state
Priority: optional
Maintainer: nobody <nobody@example.org>
Architecture: $arch
Version: 1
Description: a package in state $state
EOF
    [[ $arch == all ]] || echo "Multi-Arch: same" >>"$scratch/status"
    [[ $state == triggers-pending ]] && echo "Triggers-Pending: p-trigger" >>"$scratch/status"
    [[ $state == triggers-awaited ]] && echo "Triggers-Awaited: p-triggers-pending" \
      >>"$scratch/status"
    echo >>"$scratch/status"
  done
done

# shellcheck source=../../build.sh
source "$source_dir/build.sh"
mapfile -t missing < <(DPKG_ADMINDIR=$scratch missing_packages "${packages[@]}")

if [[ ${missing[*]} != "${expected[*]}" ]]; then
  echo "FAIL: build.sh finds missing: ${missing[*]}" >&2
  echo "      it should find missing:  ${expected[*]}" >&2
  exit 1
fi
echo "build.sh finds exactly these missing: ${missing[*]}"
