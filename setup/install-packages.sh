#!/usr/bin/env bash
# Installs the Debian packages that the named uses of this repository need
# and the machine lacks, from the one list beside this script
# (setup/debian-packages).
#
#   bash setup/install-packages.sh USE...     (programs, tests, benchmarks,
#                                              fresh-system)
#   bash setup/install-packages.sh --list USE...   (only print their packages)
#
# When every package is there it prints nothing and installs nothing.
# Otherwise it runs one `apt-get update` and one `apt-get install -y` of the
# missing packages, as root or through sudo; where neither can be done, or
# apt fails, it ends with one line naming the packages to install and exit
# status 1.
set -euo pipefail
list=$(dirname "$0")/debian-packages
known_uses=" programs tests benchmarks fresh-system "
use_names=$(echo $known_uses | sed 's/ /, /g')
list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi

if [ "$#" -eq 0 ]; then
  echo "usage: bash setup/install-packages.sh [--list] USE... ($use_names)" >&2
  exit 2
fi
for use in "$@"; do
  if [[ $known_uses != *" $use "* ]]; then
    echo "setup/install-packages.sh: no such use: \"$use\" ($use_names)" >&2
    exit 2
  fi
done

# The tests' builds also build the programs.
uses=" $* "
[[ $uses == *" tests "* ]] && uses+="programs "

wanted=()
while read -r package needed_by; do
  case $package in '' | \#*) continue ;; esac
  for use in $needed_by; do
    if [[ $uses == *" $use "* ]]; then
      wanted+=("$package")
      break
    fi
  done
done <"$list"

if $list_only; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "this machine has no dpkg: install the equivalents of these Debian packages: ${wanted[*]}" >&2
  exit 1
fi
missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

refuse() {
  echo "cannot install the missing Debian packages ($1): ${missing[*]}; as root, run: apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
}
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  refuse "not root, and no sudo"
fi
echo "installing Debian packages: ${missing[*]}" >&2
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
"${apt[@]}" update >/dev/null || refuse "apt-get update failed"
"${apt[@]}" install -y "${missing[@]}" >/dev/null || refuse "apt-get install failed"
