#!/usr/bin/env bash
# Proves the README's two commands on a new machine.  Makes a new Debian 12
# system with debootstrap (minbase, plus only the tools such a machine
# comes with: cmake, make, g++, git and python3) from this machine's package
# sources, clones this repository's HEAD into it, and runs the two commands
# of the README's "Two commands" section exactly as the README writes them,
# read from its text, each twice, as root from the clone's top folder:
#
#   - before anything is installed, command one run by a user who is not
#     root and has no sudo must stop with one line naming the packages;
#   - command one must exit 0 and end with the example's report exactly as
#     the README's example session shows it;
#   - command two must exit 0;
#   - the second run of each must exit 0 again and install nothing (the
#     system's package list is the same before and after).
#
# The base system is kept between runs on the same machine, exactly as
# debootstrap made it, in $ITERSOLVE_BASE_CACHE (default
# /var/cache/itersolve/debian-12-base), and made again when it is missing;
# every run works on a copy of it, so every run proves the installs.  Where
# no base can be made (debootstrap fails, or takes more than
# $ITERSOLVE_BASE_TIME_LIMIT seconds, default 2400), the proof says so and
# falls back to this machine: it removes the packages the two commands are
# meant to install and runs the commands in a clone here, which must put
# them back.  ITERSOLVE_FRESH_SYSTEM=this-machine asks for that fallback.
#
#   bash tests/fresh_system.sh      (as root, from the repository's top folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
suite=bookworm
base_tools=(cmake make g++ git python3)
cache=${ITERSOLVE_BASE_CACHE:-/var/cache/itersolve/debian-12-base}
base_time_limit=${ITERSOLVE_BASE_TIME_LIMIT:-2400}
where=${ITERSOLVE_FRESH_SYSTEM:-new-system}

fail() {
  echo "fresh system: $*" >&2
  exit 1
}
part_start=0
part() {
  part_start=$(date +%s%N)
  echo "== $*"
}
part_done() {
  local ms=$((($(date +%s%N) - part_start) / 1000000))
  printf '== %s: %d.%01d s\n' "$1" $((ms / 1000)) $((ms % 1000 / 100))
}

[ "$(id -u)" -eq 0 ] || fail "making and entering a new system needs root"
case $where in new-system | this-machine) ;; *) fail "ITERSOLVE_FRESH_SYSTEM must be new-system or this-machine, not \"$where\"" ;; esac

# The README's two commands: the one-line sh blocks of its "Two commands"
# section, in order.  The example's report: the block after "then holds:"
# in its example session.
mapfile -t commands < <(awk '
  /^## / { section = ($0 == "## Two commands") }
  section && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; next }
  block { print }' README.md)
[ "${#commands[@]}" -eq 2 ] ||
  fail "README.md: the section \"## Two commands\" must hold two sh blocks of one line each; found ${#commands[@]} lines"
work=$(mktemp -d /var/tmp/itersolve-fresh-system.XXXXXX)
# On this machine, whatever apt removed with the packages (packages that
# depend on them) is put back however the proof ends.
restore_host_packages() {
  [ -f "$work/packages-before" ] || return 0
  local lost
  mapfile -t lost < <(awk '$3 ~ /^ii/ { print $1 }' "$work/packages-before" |
    grep -vxF -f <(host_packages | awk '$3 ~ /^ii/ { print $1 }') || true)
  if [ "${#lost[@]}" -gt 0 ]; then
    echo "== putting back what apt removed with them: ${lost[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${lost[@]}" >/dev/null
  fi
}
trap 'restore_host_packages; rm -rf --one-file-system "$work"' EXIT
awk '/then holds:$/ { after = 1; next }
     after && /^```$/ { if (block) exit; block = 1; next }
     block { print }' README.md >"$work/expected-report"
[ -s "$work/expected-report" ] || fail "README.md: no example report (a block after \"then holds:\")"
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh system: note: uncommitted changes are not part of the proof, which clones $commit"
echo "== proving on $where, commit $commit"
echo "== command one: ${commands[0]}"
echo "== command two: ${commands[1]}"

bash setup/install-packages.sh fresh-system

# --- running commands on the new system --------------------------------------

# in_new_system USER FOLDER COMMAND: runs the shell command in FOLDER of the
# new system as USER, with a new login's environment.  The system's mounts
# (proc, sys, dev, this repository read-only at /mnt/origin) live in a mount
# namespace of their own, so they end with the command and nothing outside
# ever sees them.
in_new_system() {
  local user=$1 folder=$2 command=$3 home=/root
  [ "$user" = root ] || home=/nonexistent
  unshare --mount --propagation private -- /bin/bash -c '
    set -e
    root=$1 origin=$2 user=$3 home=$4 folder=$5 command=$6
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root/mnt/origin"
    mount --bind "$origin" "$root/mnt/origin"
    mount -o remount,bind,ro "$root/mnt/origin"
    exec chroot --userspec="$user" "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" \
      SHELL=/bin/bash PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd \"\$1\" && eval \"\$2\"" in-new-system "$folder" "$command"
  ' in-new-system "$work/root" "$repo" "$user" "$home" "$folder" "$command"
}

# One line per package a system knows: name, version and status (ii when
# installed); on the new system and on this machine.
package_query="dpkg-query -W -f='\${Package} \${Version} \${db:Status-Abbrev}\n'"
installed_packages() { in_new_system root / "$package_query"; }
host_packages() { eval "$package_query"; }

# make_base: debootstrap into $cache, unless the base there was made from the
# same suite, mirror and tools.  Fails when debootstrap fails or runs out of
# time; the previous base, if any, is then gone.
make_base() {
  local mirror stamp
  mirror=$(apt-cache policy 2>/dev/null | awk -v s="$suite/main" '$3 == s && $2 ~ /^https?:/ { print $2; exit }')
  mirror=${mirror:-http://deb.debian.org/debian}
  stamp="$suite $mirror ${base_tools[*]}"
  mkdir -p "$(dirname "$cache")"
  exec 9>"$cache.lock"
  flock 9
  if [ -f "$cache.made" ] && [ "$(cat "$cache.made")" = "$stamp" ] && [ -d "$cache" ]; then
    echo "== base: reused $cache ($stamp)"
    flock -u 9
    return 0
  fi
  echo "== base: debootstrap --variant=minbase $suite from $mirror, with ${base_tools[*]}"
  rm -rf --one-file-system "$cache" "$cache.made" "$cache.new"
  local tools
  tools=$(IFS=,; echo "${base_tools[*]}")
  if ! timeout "$base_time_limit" debootstrap --variant=minbase --include="$tools" \
        "$suite" "$cache.new" "$mirror" >"$cache.log" 2>&1; then
    tail -n 20 "$cache.log" >&2
    rm -rf --one-file-system "$cache.new"
    return 1
  fi
  mv "$cache.new" "$cache"
  echo "$stamp" >"$cache.made"
  flock -u 9
}

# The new system: a copy of the base, with this machine's package sources,
# the settings its apt reaches them with, and its name resolution.
prepare_new_system() {
  local root=$work/root
  cp -a "$cache" "$root"
  rm -rf "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d"
  mkdir -p "$root/etc/apt/sources.list.d"
  [ ! -f /etc/apt/sources.list ] || cp /etc/apt/sources.list "$root/etc/apt/"
  find /etc/apt/sources.list.d -maxdepth 1 \( -name '*.list' -o -name '*.sources' \) -exec cp {} "$root/etc/apt/sources.list.d/" \;
  for keys in /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d /etc/apt/keyrings; do
    [ ! -e "$keys" ] || cp -a "$keys" "$root/etc/apt/"
  done
  grep -l '^[[:space:]]*Acquire' /etc/apt/apt.conf.d/* 2>/dev/null | xargs -r cp -t "$root/etc/apt/apt.conf.d/"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# --- the proof ----------------------------------------------------------------

# check_command_one LOG STATUS: exit 0 and the example's report at the end.
check_command_one() {
  [ "$2" -eq 0 ] || fail "command one exited with status $2"
  tail -c "$(wc -c <"$work/expected-report")" "$1" | cmp -s - "$work/expected-report" ||
    fail "command one did not end with the example's report as the README shows it"
}

# run_command NAME RUN-FUNCTION COMMAND: runs it, its output shown and kept
# in $work/NAME.log; sets $status.
run_command() {
  part "$1: $3"
  set +e
  "$2" "$3" 2>&1 | tee "$work/$1.log"
  status=${PIPESTATUS[0]}
  set -e
  part_done "$1 (status $status)"
}

prove() {
  local run=$1 packages_before
  run_command "command one, first run" "$run" "${commands[0]}"
  check_command_one "$work/command one, first run.log" "$status"
  run_command "command two, first run" "$run" "${commands[1]}"
  [ "$status" -eq 0 ] || fail "command two exited with status $status"

  packages_before=$("$list_packages")
  run_command "command one, second run" "$run" "${commands[0]}"
  check_command_one "$work/command one, second run.log" "$status"
  run_command "command two, second run" "$run" "${commands[1]}"
  [ "$status" -eq 0 ] || fail "command two exited with status $status on its second run"
  [ "$("$list_packages")" = "$packages_before" ] || fail "the second runs installed or removed packages"
  ! grep -q '^installing Debian packages' "$work"/*second\ run.log || fail "a second run installed packages"
}

on_new_system() { in_new_system root /srv/itersolve "$1"; }
on_this_machine() { (cd "$work/itersolve" && bash -c "$1"); }

if [ "$where" = new-system ]; then
  part "base system"
  if make_base; then
    part_done "base system"
  else
    part_done "base system (failed)"
    echo "== NO NEW SYSTEM could be made (see above); proving the two commands on this machine instead"
    where=this-machine
  fi
fi

if [ "$where" = new-system ]; then
  part "new system: copy of the base, clone of $commit"
  prepare_new_system
  in_new_system root / "git -c safe.directory='*' clone -q /mnt/origin /srv/itersolve &&
    cd /srv/itersolve && git -c advice.detachedHead=false checkout -q $commit"
  part_done "new system"

  part "command one by a user without root or sudo, before any install"
  set +e
  refusal=$(in_new_system nobody:nogroup /srv/itersolve "${commands[0]}" 2>&1)
  status=$?
  set -e
  echo "$refusal"
  [ "$status" -ne 0 ] || fail "command one without root or sudo exited 0"
  [ "$(printf '%s\n' "$refusal" | grep -c 'libcli11-dev')" -eq 1 ] ||
    fail "command one without root or sudo did not end with one line naming the packages to install"
  part_done "refusal (status $status)"

  list_packages=installed_packages
  prove on_new_system
else
  # The packages the two commands install, removed from this machine; the
  # commands must put them back.  Whatever else apt removes with them is put
  # back when the proof ends (restore_host_packages).
  mapfile -t to_remove < <(bash setup/install-packages.sh --list programs tests | grep -vxF -f <(printf '%s\n' "${base_tools[@]}" gzip))
  host_packages >"$work/packages-before"
  part "removing from this machine: ${to_remove[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${to_remove[@]}"
  part_done "removal"
  git clone -q "$repo" "$work/itersolve"
  git -C "$work/itersolve" -c advice.detachedHead=false checkout -q "$commit"
  list_packages=host_packages
  prove on_this_machine
fi
echo "== the README's two commands hold on $where"
