#!/usr/bin/env bash
# install_test.sh SOURCE_DIR TQ_HOST TQ_CALL_DEB TQ_PLUGINS_DEB TQ_SERVER_DEB
#
# Each package as a studio installs it on Debian 12: `apt-get install ./x.deb`,
# its programs run from where they land (TQ Call headless, the plug-ins in
# tq-host from /usr/lib/vst3 and /usr/lib/lv2, tq-bridge on a JACK server,
# tq-studio-server on loopback), then `apt-get remove` and `purge` leave the
# system's files as they were before the install.
#
# All of it happens in a throw-away copy of this machine: an overlay whose
# lower layer is / (never written) and whose upper layer is a tmpfs, entered
# with chroot, in the mount namespace tests/support/isolated gives the test.
# dpkg's database, /usr and /etc change only in the tmpfs, which goes with
# the namespace; the machine's own package list is compared before and after.
# The copy is the very Debian 12 the packages were built on, with what they
# depend on installed (deps/*.txt). apt is given no package sources, so it
# installs from the file and what is installed alone, without a network (the
# test has loopback only): a dependency missing here fails the test, with
# apt naming it as unmet.
#
# The source folders of the pages are hidden in the copy, so the installed
# programs can only find the pages the packages put in /usr/share.
#
# Needs root (dpkg, chroot, an overlay of /): skipped (77) otherwise.
set -euo pipefail

if [ "$(id -u)" != 0 ]; then
  echo "install_test: skipped, installing packages needs root" >&2
  exit 77
fi
src=$1 host=$2 call_deb=$3 plugins_deb=$4 server_deb=$5
for deb in "$call_deb" "$plugins_deb" "$server_deb"; do
  [ -f "$deb" ] || { echo "install_test: no package $deb" >&2; exit 1; }
done

installed() { dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort; }
machine_before=$(installed)

work=$(mktemp -d /tmp/tq-packages.XXXXXX)
root=$work/root
pids=()
# A program left running inside (chroot and env exec it, so its id is $!).
spawn() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
    XDG_RUNTIME_DIR=/dev/shm/run "$@" >/dev/null 2>&1 &
  pids+=($!)
}
# Stops them, the latest first (tq-bridge before its jackd).
stop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
finish() {
  stop
  umount -R -l "$work" 2>/dev/null || true
  rmdir "$work" 2>/dev/null || true
}
trap finish EXIT

mount -t tmpfs -o mode=755 tq-packages "$work"
mkdir "$work/upper" "$work/work" "$root"
mount -t overlay tq-packages -o lowerdir=/,upperdir="$work/upper",workdir="$work/work" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tq-tmp "$root/tmp"
# A build under /tmp (a clean clone there) is hidden by that fresh /tmp:
# the files the test runs are carried into it at the same paths.
for file in "$host" "$call_deb" "$plugins_deb" "$server_deb"; do
  [ -e "$root$file" ] && continue
  mkdir -p "$root$(dirname "$file")"
  touch "$root$file"
  mount --bind "$file" "$root$file"
done
# So is a source tree there, and its pages with it.
for hidden in "$src/server/www" "$src/app/studio"; do
  [ -d "$root$hidden" ] || continue
  mount -t tmpfs -o mode=755,ro tq-hidden "$root$hidden"
done

inside() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive XDG_RUNTIME_DIR=/dev/shm/run "$@"
}
fail() { echo "FAIL: $*" >&2; exit 1; }
# Which of the package's paths exist, and dpkg's own files of it: after
# removal, the package's files and its folders that were not there before
# are gone, and dpkg keeps nothing of it.
present() {
  local path
  dpkg-deb --fsys-tarfile "$1" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e '/^$/d' |
    while read -r path; do [ -e "$root$path" ] && echo "$path"; done
  ls "$root/var/lib/dpkg/info/$2".* 2>/dev/null || true
}
# Waits up to a minute for a command to succeed (a server coming up on a busy machine).
until_ok() {
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
mkdir -p "$root/tmp/home"

check_call() {
  for f in /usr/bin/tq-call /usr/share/tq-call/studio/index.html /usr/share/applications/tq-call.desktop \
           /usr/share/icons/hicolor/scalable/apps/tq-call.svg /usr/share/man/man1/tq-call.1.gz; do
    [ -f "$root$f" ] || fail "tq-call did not install $f"
  done
  grep -qx 'Exec="tq-call"' "$root/usr/share/applications/tq-call.desktop" || fail "desktop entry's Exec"
  local out
  out=$(printf '{"t":"getSessions"}\n' | inside tq-call --headless) || fail "tq-call --headless failed"
  grep -q '^window.tqSessions && tqSessions({' <<<"$out" || fail "tq-call --headless did not answer getSessions: $out"
}

check_plugins() {
  local bundle param
  for bundle in /usr/lib/vst3/TQReceive.vst3:Source /usr/lib/vst3/TQSend.vst3:Destination \
                /usr/lib/lv2/TQReceive.lv2:Source /usr/lib/lv2/TQSend.lv2:Destination; do
    param=${bundle#*:} bundle=${bundle%:*}
    [ -d "$root$bundle" ] || fail "tq-plugins did not install $bundle"
    inside "$host" "$bundle" --seconds 0.2 --list >"$root/tmp/list" 2>&1 || fail "tq-host $bundle: $(cat "$root/tmp/list")"
    cut -f2 "$root/tmp/list" | grep -qx "$param" || fail "tq-host $bundle lists no $param: $(cat "$root/tmp/list")"
  done
  spawn jackd --no-realtime -d dummy -r 48000 -p 256
  until_ok inside jack_lsp || fail "jackd did not start"
  spawn tq-bridge --channels 1
  bridge_up() { inside jack_lsp 2>/dev/null | grep -q '^TQBridge_1:'; }
  until_ok bridge_up ||
    fail "/usr/bin/tq-bridge brought up no TQBridge_1"
  stop
}

check_server() {
  local www=/usr/share/tq-studio-server
  for f in /usr/bin/tq-studio-server $www/www/call/index.html $www/studio/index.html \
           /lib/systemd/system/tq-studio-server.service /usr/share/man/man1/tq-studio-server.1.gz; do
    [ -f "$root$f" ] || fail "tq-studio-server did not install $f"
  done
  [ "$(stat -c '%a %U' "$root/etc/tq-studio-server.ini")" = "600 root" ] || fail "the settings are not root's alone"
  inside dpkg-query -W -f='${Conffiles}' tq-studio-server | grep -q '^ /etc/tq-studio-server.ini ' ||
    fail "the settings are not a conffile"
  ! ls "$root"/etc/systemd/system/*.wants/tq-studio-server.service >/dev/null 2>&1 || fail "the unit was enabled"
  inside systemd-analyze verify /lib/systemd/system/tq-studio-server.service || fail "systemd finds fault with the unit"
  spawn tq-studio-server --listen 127.0.0.1 --port 18473 --studio $www/studio
  get() { inside python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())' "$1"; }
  until_ok get http://127.0.0.1:18473/call/ || fail "tq-studio-server did not answer on loopback"
  cmp -s <(get http://127.0.0.1:18473/call/) "$root$www/www/call/index.html" || fail "/call/ is not the installed guests' page"
  cmp -s <(get http://127.0.0.1:18473/call/studio) "$root$www/studio/index.html" || fail "/call/studio is not the installed studio page"
  stop
}

# package, its file, its check, what stays after `remove` (a conffile)
cases=(
  "tq-call $call_deb check_call -"
  "tq-plugins $plugins_deb check_plugins -"
  "tq-studio-server $server_deb check_server /etc/tq-studio-server.ini"
)
for c in "${cases[@]}"; do
  read -r package deb check kept <<<"$c"
  start=$SECONDS
  files_before=$(present "$deb" "$package")
  inside apt-get install -y --no-install-recommends -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts=/dev/null "$deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install $deb (a dependency missing on this machine?):
$(cat "$work/apt.log")"
  inside dpkg-query -W -f='${Status} ${Version}\n' "$package" | grep -q '^install ok installed ' ||
    fail "$package is not installed after apt-get install"
  "$check"
  inside apt-get remove -y "$package" >"$work/apt.log" 2>&1 || fail "apt-get remove $package: $(cat "$work/apt.log")"
  # A package with a conffile keeps it until purged; one without is gone.
  if [ "$kept" != - ]; then
    [ -f "$root$kept" ] || fail "apt-get remove $package removed the conffile $kept"
    inside dpkg-query -W -f='${Status}\n' "$package" | grep -q '^deinstall ok config-files' ||
      fail "$package after remove: not config-files only"
    inside apt-get purge -y "$package" >"$work/apt.log" 2>&1 || fail "apt-get purge $package: $(cat "$work/apt.log")"
    [ ! -e "$root$kept" ] || fail "apt-get purge $package left $kept"
  fi
  case $(inside dpkg-query -W -f='${Status}' "$package" 2>/dev/null) in
    "" | *not-installed) ;;
    *) fail "$package is still known to dpkg after it was removed" ;;
  esac
  diff <(echo "$files_before") <(present "$deb" "$package") >"$work/diff" || fail "$package left changes behind:
$(cat "$work/diff")"
  echo "$package: installed, ran and removed cleanly in $((SECONDS - start)) s"
done

[ "$(installed)" = "$machine_before" ] || fail "this machine's installed packages changed"
echo "this machine's installed packages are as they were"
