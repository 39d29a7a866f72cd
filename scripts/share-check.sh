#!/usr/bin/env bash
# Batch renames on a real share with two clients: one server folder mounted twice over sshfs
# (loopback, an sshd of its own on a spare port). Client 1 renames; client 2 is another computer:
# it runs in its own mount and PID namespace (unshare -m -p -f --mount-proc) with another boot id
# bound over /proc/sys/kernel/random/boot_id, and shows the folder as the window does. Run as
# root after the tests are built (build-rel, or BUILD=dir):
#
#   bash scripts/share-check.sh [runs] [pause ms] [--no-links]
#
# `runs` renames go while client 2 shows the folder; as many wait `pause ms` at every second call
# of the file layer. Then POINTS runs (4 unless set) are stopped at points over both phases: the
# process stopped 12 s, the share stalled 15 s, the process killed, and the process stopped while
# client 2 takes the run over (the photographer's click) and then let go; client 2 shows the folder
# all the while (MODES picks some of: process share kill take). Prints a table: runs, moved by
# another computer, lost, hidden, split, "(2)", left,
# false words.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
pause=${2:-40}
links=()
[ "${3:-}" = "--no-links" ] && links=(-o disable_hardlink)
check=$PWD/${BUILD:-build-rel}/tests/orvid_rename_share_check
[ -x "$check" ] || { echo "build the tests first (cmake --build build-rel --target orvid_rename_share_check)"; exit 1; }
command -v sshfs >/dev/null && command -v sshd >/dev/null || \
  { apt-get update -y && apt-get install -y --no-install-recommends sshfs openssh-server; }

top=$(mktemp -d /tmp/share-check.XXXXXX)
mkdir -p "$top/server" "$top/c1" "$top/c2" /run/sshd
ssh-keygen -q -t ed25519 -N "" -f "$top/key"
ssh-keygen -q -t ed25519 -N "" -f "$top/host"
cp "$top/key.pub" "$top/authorized"
port=$((20000 + RANDOM % 20000))
/usr/sbin/sshd -p "$port" -h "$top/host" -o "AuthorizedKeysFile=$top/authorized" -o PermitRootLogin=prohibit-password \
  -o ListenAddress=127.0.0.1 -o StrictModes=no -o PidFile="$top/sshd.pid"
cleanup() {
  fusermount -u "$top/c1" 2>/dev/null || true
  fusermount -u "$top/c2" 2>/dev/null || true
  kill "$(cat "$top/sshd.pid" 2>/dev/null)" 2>/dev/null || true
  rm -rf "$top"
}
trap cleanup EXIT
sleep 0.5
for c in c1 c2; do
  sshfs -p "$port" -o "IdentityFile=$top/key,IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" "${links[@]}" \
    "root@127.0.0.1:$top/server" "$top/$c"
done

# Client 2, another computer: its own namespaces, another boot id.
echo "0badc0de-0000-4000-8000-$(printf '%012d' $$)" >"$top/boot2"
other() { unshare -m -p -f --mount-proc sh -c 'mount --bind "$0" /proc/sys/kernel/random/boot_id && exec "$@"' "$top/boot2" "$check" "$@"; }
export ORVID_CHECK_WATCH_MS=${ORVID_CHECK_WATCH_MS:-3000}

photos=6
bad=0 failed=0 shows=0 right=0
one() {  # one run: its number and its pause
  # A folder name of its own: a client goes on showing names another removed for some 20 s.
  local n=$1 wait=$2 dir="run$1-$2"
  "$check" make "$top/c1/$dir" "$photos" >/dev/null
  "$check" run "$top/c1/$dir" "$photos" "$wait" >"$top/run.out" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep "0.$((RANDOM % 10))"
    out=$(other show "$top/c2/$dir")
    shows=$((shows + 1))
    case "$out" in *"moves 0,"*) ;; *) right=$((right + 1)); echo "run $n: another computer moved files of a run: $out";; esac
  done
  wait "$pid" || { failed=$((failed + 1)); echo "run $n: $(cat "$top/run.out")"; }
  # What a run that failed left is put right by its own computer's next show.
  "$check" show "$top/c1/$dir" >/dev/null
  if ! out=$("$check" check "$top/server/$dir" "$photos"); then
    bad=$((bad + 1))
    echo "run $n: $out"
  fi
  rm -rf "${top:?}/server/$dir"
}
for ((i = 1; i <= runs; ++i)); do one "$i" 0; done
echo "shown while going: $runs runs, $shows shows, $failed failed, $right moved by another computer, $bad not whole"
bad=0 failed=0 shows=0 right=0
for ((i = 1; i <= runs; ++i)); do one "$i" "$pause"; done
echo "paused ${pause} ms at every second call: $runs runs, $shows shows, $failed failed, $right moved by another computer, $bad not whole"

# Stopped at points over both phases while client 2 shows the folder every second.
points=${POINTS:-4}
"$check" make "$top/c1/dry" "$photos" >/dev/null
total=$("$check" stop "$top/c1/dry" "$photos" 1000000 "$top/mark-dry" process 2>&1 >/dev/null | sed -n 's/^run calls //p')
rm -rf "${top:?}/server/dry"
c1pid=$(pgrep -f "sshfs .*$top/c1\$" | head -1)
echo
echo "| case (of ${total:-?} calls from the note on) | runs | moved by another computer | lost | hidden | split | \"(2)\" | left | false words |"
echo "|---|---|---|---|---|---|---|---|---|"
for mode in ${MODES:-process share kill take}; do
  n=0 moved=0 lost=0 hidden=0 split=0 numbered=0 left=0 wrong=0
  for ((i = 0; i < points; ++i)); do
    at=$(((2 * i + 1) * total / (2 * points)))
    dir="stop-$mode-$i" mark="$top/mark-$mode-$i"
    "$check" make "$top/c1/$dir" "$photos" >/dev/null
    how=process
    [ "$mode" = share ] && how=share
    "$check" stop "$top/c1/$dir" "$photos" "$at" "$mark" "$how" >"$top/stop.out" 2>&1 &
    pid=$!
    for ((w = 0; w < 300; ++w)); do [ -e "$mark" ] && break; sleep 0.1; done
    if [ ! -e "$mark" ]; then
      echo "$mode $i: the run never reached call $at"
      kill -CONT "$pid" 2>/dev/null || true
      wait "$pid" || true
      rm -rf "${top:?}/server/$dir"
      continue
    fi
    n=$((n + 1))
    [ "$mode" = kill ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
    [ "$mode" = share ] && kill -STOP "$c1pid"
    long=12
    [ "$mode" = share ] && long=15
    [ "$mode" = kill ] && long=4
    [ "$mode" = take ] && long=5
    for ((t = 0; t < long; ++t)); do
      out=$(other show "$top/c2/$dir" 2>&1) || true
      case "$out" in *"moves 0,"*) ;; *) moved=$((moved + 1)); echo "$mode at $at: another computer moved: $out";; esac
      case "$out" in *"words FALSE"*) wrong=$((wrong + 1)); echo "$mode at $at: $out";; esac
      sleep 1
    done
    if [ "$mode" = take ]; then
      out=$(other take "$top/c2/$dir" 2>&1) || true
      case "$out" in *"taken over 1"*) ;; *) echo "$mode at $at: $out";; esac
      # The owner, let go, must move nothing more.
      before=$(cd "$top/server/$dir" && ls -a | sort | tr '\n' ' ')
      kill -CONT "$pid"
      wait "$pid" || true
      after=$(cd "$top/server/$dir" && ls -a | sort | tr '\n' ' ')
      # The one call it was stopped in may land (a move on its way); nothing after it.
      [ "$before" = "$after" ] || echo "take at $at: the call the owner was stopped in landed: $before -> $after"
      grep -q "stood down" "$top/stop.out" || { echo "take at $at: the owner did not say it was let go"; wrong=$((wrong + 1)); }
    else
      [ "$mode" = share ] && kill -CONT "$c1pid"
      [ "$mode" = process ] && kill -CONT "$pid"
      [ "$mode" = kill ] || wait "$pid" || true
    fi
    said=""
    [ "$mode" = kill ] || [ "$mode" = take ] || said=$(grep '^said' "$top/stop.out" | tail -1)
    # The owner's computer shows the folder (a killed run is put right there), then client 2; and
    # both again after a watch, when a file a late call left under a passing name goes back.
    for ((t = 0; t < 2; ++t)); do
      "$check" show "$top/c1/$dir" >/dev/null
      other show "$top/c2/$dir" >/dev/null
      [ "$t" = 0 ] && sleep $((ORVID_CHECK_WATCH_MS / 1000 + 1))
    done
    out=$("$check" check "$top/server/$dir" "$photos" "$said") || true
    case "$out" in
      "whole: "*"FALSE WORDS"*) wrong=$((wrong + 1)); echo "$mode at $at: $out; $said";;
      "whole: "*) ;;
      *)
        echo "$mode at $at: $out; $said"
        set -- $(echo "$out" | sed -n 's/^NOT WHOLE: lost \([0-9]*\) hidden \([0-9]*\) split \([0-9]*\) numbered \([0-9]*\) left \([0-9]*\).*/\1 \2 \3 \4 \5/p')
        lost=$((lost + ${1:-0})) hidden=$((hidden + ${2:-0})) split=$((split + ${3:-0}))
        numbered=$((numbered + ${4:-0})) left=$((left + ${5:-0}))
        case "$out" in *"FALSE WORDS"*) wrong=$((wrong + 1));; esac;;
    esac
    rm -rf "${top:?}/server/$dir" "$mark"
  done
  case "$mode" in
    process) what="process stopped 12 s";;
    share) what="share stalled 15 s";;
    kill) what="process killed";;
    *) what="process stopped, taken over on client 2, let go";;
  esac
  echo "| $what | $n | $moved | $lost | $hidden | $split | $numbered | $left | $wrong |"
done
