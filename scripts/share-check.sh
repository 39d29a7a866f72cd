#!/usr/bin/env bash
# Batch renames on a real share with two clients: one server folder mounted twice over sshfs
# (loopback, an sshd of its own on a spare port), one client renaming, the other showing the
# folder at random moments as the window does. Run as root after scripts/test.sh has built the
# tests:
#
#   bash scripts/share-check.sh [runs] [pause ms] [--no-links]
#
# `runs` renames go while the folder is shown, then as many wait `pause ms` at every second call
# of the file layer, then a tenth as many (or KILLS) are killed at a random moment and shown through
# the other client; --no-links mounts without hard links, so that every move reserves its name.
# Last, STOPS renames (10 unless set; 0 for none) are stopped for longer than a watch before calls
# spread over the first half of their first phase, once with their process stopped 12 s and once
# with their client's share stalled 15 s, while the other client shows the folder; then let go.
# Prints each run that did not end whole and the totals; for the stops a table: runs, taken over
# by the other client, and files lost, photos hidden under passing names, batches split, files
# left over, and runs whose words were not true.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
pause=${2:-40}
links=()
[ "${3:-}" = "--no-links" ] && links=(-o disable_hardlink)
check=$PWD/build-test/tests/orvid_rename_share_check
[ -x "$check" ] || { echo "build the tests first (scripts/test.sh)"; exit 1; }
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
    out=$("$check" show "$top/c2/$dir")
    shows=$((shows + 1))
    case "$out" in *"put right 0"*) ;; *) right=$((right + 1)); echo "run $n: a show put right a run that went: $out";; esac
  done
  wait "$pid" || { failed=$((failed + 1)); echo "run $n: $(cat "$top/run.out")"; }
  # What a run that failed left is put right by the next show; then every photo must be whole.
  "$check" show "$top/c2/$dir" >/dev/null
  if ! out=$("$check" check "$top/server/$dir" "$photos"); then
    bad=$((bad + 1))
    echo "run $n: $out"
  fi
  rm -rf "${top:?}/server/$dir"
}
for ((i = 1; i <= runs; ++i)); do one "$i" 0; done
echo "shown while going: $runs runs, $shows shows, $failed failed, $right put right while going, $bad not whole"
bad=0 failed=0 shows=0 right=0
for ((i = 1; i <= runs; ++i)); do one "$i" "$pause"; done
echo "paused ${pause} ms at every second call: $runs runs, $shows shows, $failed failed, $right put right while going, $bad not whole"

# Killed at a random moment: the other client sees the note unchanged for a whole watch and puts
# the run right.
bad=0 settled=0 kills=${KILLS:-$(((runs + 9) / 10))}
for ((i = 1; i <= kills; ++i)); do
  dir="kill$i"
  "$check" make "$top/c1/$dir" "$photos" >/dev/null
  "$check" run "$top/c1/$dir" "$photos" "$pause" >/dev/null 2>&1 &
  pid=$!
  sleep "$((RANDOM % 3)).$((RANDOM % 10))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  out=$("$check" show "$top/c2/$dir")
  case "$out" in *"put right 1"*) settled=$((settled + 1));; esac
  if ! out=$("$check" check "$top/server/$dir" "$photos"); then
    bad=$((bad + 1))
    echo "kill $i: $out"
  fi
  rm -rf "${top:?}/server/$dir"
done
echo "killed at a random moment: $kills runs, $settled put right by the other client, $bad not whole"

# Stopped for longer than a watch (10 s) in the first phase: the other client takes the run over
# and puts it back; the call the run had begun lands when it is let go.
points=${STOPS:-10}
if [ "$points" -gt 0 ]; then
  "$check" make "$top/c1/dry" "$photos" >/dev/null
  total=$("$check" stop "$top/c1/dry" "$photos" 1000000 "$top/mark-dry" process 2>&1 >/dev/null |
    sed -n 's/^first phase calls //p')
  rm -rf "${top:?}/server/dry"
  c1pid=$(pgrep -f "sshfs .*$top/c1\$" | head -1)
  echo "| case | runs | taken over | lost | hidden | split | left | false messages |"
  echo "|---|---|---|---|---|---|---|---|"
  for mode in process share; do
    n=0 taken=0 lost=0 hidden=0 split=0 left=0 wrong=0
    for ((i = 0; i < points; ++i)); do
      at=$((i * total / (2 * points)))
      dir="stop-$mode-$i" mark="$top/mark-$mode-$i"
      "$check" make "$top/c1/$dir" "$photos" >/dev/null
      "$check" stop "$top/c1/$dir" "$photos" "$at" "$mark" "$mode" >"$top/stop.out" 2>&1 &
      pid=$!
      for ((w = 0; w < 300; ++w)); do [ -e "$mark" ] && break; sleep 0.1; done
      if [ ! -e "$mark" ]; then
        echo "stop $mode $i: the run never reached call $at"
        kill -CONT "$pid" 2>/dev/null || true
        wait "$pid" || true
        rm -rf "${top:?}/server/$dir"
        continue
      fi
      n=$((n + 1))
      [ "$mode" = share ] && kill -STOP "$c1pid"
      "$check" show "$top/c2/$dir" >"$top/show.out" &
      showpid=$!
      if [ "$mode" = share ]; then sleep 15; kill -CONT "$c1pid"; else sleep 12; kill -CONT "$pid"; fi
      wait "$showpid" || true
      case "$(cat "$top/show.out")" in *"put right 0"*) ;; *) taken=$((taken + 1));; esac
      wait "$pid" || true
      said=$(grep '^said' "$top/stop.out" | tail -1)
      # A last show of the folder, as the user would make it.
      "$check" show "$top/c2/$dir" >/dev/null
      out=$("$check" check "$top/server/$dir" "$photos" "$said") || true
      case "$out" in
        "whole: "*"FALSE WORDS"*) wrong=$((wrong + 1)); echo "stop $mode at $at: $out; $said";;
        "whole: "*) ;;
        *)
          echo "stop $mode at $at: $out; $said"
          set -- $(echo "$out" | sed -n 's/^NOT WHOLE: lost \([0-9]*\) hidden \([0-9]*\) split \([0-9]*\) numbered [0-9]* left \([0-9]*\).*/\1 \2 \3 \4/p')
          lost=$((lost + ${1:-0})) hidden=$((hidden + ${2:-0})) split=$((split + ${3:-0})) left=$((left + ${4:-0}))
          case "$out" in *"FALSE WORDS"*) wrong=$((wrong + 1));; esac;;
      esac
      rm -rf "${top:?}/server/$dir" "$mark"
    done
    what="process stopped 12 s"
    [ "$mode" = share ] && what="share stalled 15 s"
    echo "| $what (of $total first-phase calls) | $n | $taken | $lost | $hidden | $split | $left | $wrong |"
  done
fi

# The run stopped at its turn (every file under a passing name) and taken over by the other
# client, which is itself killed, or stopped, at a call of its putting back: the run, let go,
# stands down and puts the groups back under the claims the taker left; a stopped taker, let go
# after it, moves nothing against them. TAKES points (4 unless set; 0 for none) spread over the
# taker's calls, each killed and each stopped. Then the run killed for good and the taker killed,
# or stopped, at the same points while a second sweep from the run's client shows the folder.
# With ORVID_CHECK_BEAT_MS (default here 300) the watches are shorter than the program's ten seconds.
takes=${TAKES:-4}
if [ "$takes" -gt 0 ]; then
  export ORVID_CHECK_BEAT_MS=${ORVID_CHECK_BEAT_MS:-300}
  take_one() {  # dir, taker's call or a large number for none, mark; leaves the pids
    "$check" make "$top/c1/$1" "$photos" >/dev/null
    "$check" stop "$top/c1/$1" "$photos" -1 "$3.run" process >"$top/stop.out" 2>&1 &
    runpid=$!
    for ((w = 0; w < 300; ++w)); do [ -e "$3.run" ] && break; sleep 0.1; done
    "$check" take "$top/c2/$1" "$2" "$3" >"$top/take.out" 2>&1 &
    takepid=$!
    for ((w = 0; w < 600; ++w)); do { [ -e "$3" ] || ! kill -0 "$takepid" 2>/dev/null; } && break; sleep 0.1; done
  }
  take_one dry 1000000 "$top/mark-take-dry"
  wait "$takepid" || true
  kill -CONT "$runpid" 2>/dev/null || true
  wait "$runpid" || true
  ttotal=$(sed -n 's/^taker calls \([0-9]*\).*/\1/p' "$top/take.out")
  rm -rf "${top:?}/server/dry" "$top"/mark-take-dry*
  links_said="with hard links"
  [ ${#links[@]} -gt 0 ] && links_said="without hard links"
  echo "| taker $links_said (of ${ttotal:-?} put-back calls) | runs | taken over | lost | hidden | split | \"(2)\" | left | false words |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for mode in kill stop sweep-kill sweep-stop; do
    n=0 taken=0 lost=0 hidden=0 split=0 numbered=0 left=0 wrong=0
    for ((i = 0; i < takes; ++i)); do
      at=$((i * ${ttotal:-8} / takes))
      dir="take-$mode-$i" mark="$top/mark-take-$mode-$i"
      take_one "$dir" "$at" "$mark"
      if [ ! -e "$mark" ]; then
        echo "take $mode $i: the taker never reached call $at: $(cat "$top/take.out")"
        kill -CONT "$runpid" 2>/dev/null || true
        wait "$takepid" 2>/dev/null || true
        wait "$runpid" 2>/dev/null || true
        rm -rf "${top:?}/server/$dir" "$mark"*
        continue
      fi
      n=$((n + 1))
      case "$mode" in
        kill | stop)
          [ "$mode" = kill ] && kill -9 "$takepid" 2>/dev/null
          kill -CONT "$runpid"
          wait "$runpid" || true
          grep -q "stood down" "$top/stop.out" && taken=$((taken + 1))
          said=$(grep '^said' "$top/stop.out" | tail -1);;
        *)
          # The run is gone for good; a second sweep, from the run's own client, meets the
          # taker's claim while the taker is dead or stopped.
          kill -9 "$runpid" 2>/dev/null || true
          wait "$runpid" 2>/dev/null || true
          [ "$mode" = sweep-kill ] && kill -9 "$takepid" 2>/dev/null
          "$check" show "$top/c1/$dir" >"$top/show2.out" 2>&1 || true
          case "$(cat "$top/show2.out")" in *"put right 0"*) ;; *) taken=$((taken + 1));; esac
          said="";;
      esac
      if [ "$mode" = stop ] || [ "$mode" = sweep-stop ]; then
        kill -CONT "$takepid"
        wait "$takepid" || true
        case "$(cat "$top/take.out")" in *"words FALSE"*) wrong=$((wrong + 1)); echo "take $mode at $at: taker: $(cat "$top/take.out")";; esac
      else
        wait "$takepid" 2>/dev/null || true
      fi
      # A last show of the folder, as the user would make it.
      "$check" show "$top/c2/$dir" >/dev/null
      out=$("$check" check "$top/server/$dir" "$photos" "$said") || true
      case "$out" in
        "whole: "*"FALSE WORDS"*) wrong=$((wrong + 1)); echo "take $mode at $at: $out; $said";;
        "whole: "*) ;;
        *)
          echo "take $mode at $at: $out; $said"
          set -- $(echo "$out" | sed -n 's/^NOT WHOLE: lost \([0-9]*\) hidden \([0-9]*\) split \([0-9]*\) numbered \([0-9]*\) left \([0-9]*\).*/\1 \2 \3 \4 \5/p')
          lost=$((lost + ${1:-0})) hidden=$((hidden + ${2:-0})) split=$((split + ${3:-0}))
          numbered=$((numbered + ${4:-0})) left=$((left + ${5:-0}))
          case "$out" in *"FALSE WORDS"*) wrong=$((wrong + 1));; esac;;
      esac
      rm -rf "${top:?}/server/$dir" "$mark"*
    done
    case "$mode" in
      kill) what="taker killed";;
      stop) what="taker stopped until the run ended";;
      sweep-kill) what="run gone, taker killed, a second sweep";;
      *) what="run gone, taker stopped through a second sweep";;
    esac
    echo "| $what | $n | $taken | $lost | $hidden | $split | $numbered | $left | $wrong |"
  done
fi
