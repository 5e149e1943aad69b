#!/bin/sh
# Sets up the sample node in a directory of its own and runs zamp on it.
#
# The node's configuration (zamp.cfg, squish.cfg, areas.bbs, echotoss.log,
# beside this script) is copied into DIR (default: ./zamp-sample-node), its
# message bases are written there afresh with "zampmsg post" from the texts
# in texts/, zamp collects the mail for John Doe from the areas that
# echotoss.log names (plus the forced LOCAL.* areas), and zampmsg shows the
# personal area afterwards. Run it again and the node is made anew.
#
# Usage: sample-node.sh [DIR]
# The programs are zamp and zampmsg on the PATH, or those in the directory
# ZAMP_BIN names. A Windows build (zamp.exe) runs through the program named
# by ZAMP_RUNNER, for example ZAMP_RUNNER=/usr/lib/wine/wine64.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-zamp-sample-node}
runner=${ZAMP_RUNNER:-}

program() {
  if [ -n "${ZAMP_BIN:-}" ]; then
    if [ -e "$ZAMP_BIN/$1.exe" ] && [ ! -e "$ZAMP_BIN/$1" ]; then
      echo "$ZAMP_BIN/$1.exe"
    else
      echo "$ZAMP_BIN/$1"
    fi
  else
    command -v "$1" || echo "$1"
  fi
}
zamp=$(program zamp)
zampmsg=$(program zampmsg)
for p in "$zamp" "$zampmsg"; do
  if [ ! -x "$p" ]; then
    echo "sample-node.sh: $p is missing (install zamp, or set ZAMP_BIN)" >&2
    exit 2
  fi
done

# DIR is emptied first, but only when it is a sample node made before.
if [ -e "$dir" ] && [ ! -e "$dir/.zamp-sample-node" ] && [ -n "$(ls -A "$dir")" ]; then
  echo "sample-node.sh: $dir is not empty and no sample node; give another directory" >&2
  exit 2
fi
rm -rf "$dir"
mkdir -p "$dir"
: >"$dir/.zamp-sample-node"
cp "$here/zamp.cfg" "$here/squish.cfg" "$here/areas.bbs" "$here/echotoss.log" "$dir/"
cd "$dir"

run() { $runner "$@"; }

# post AREA TYPE TAG FROM TO SUBJECT TEXTFILE
post() {
  run "$zampmsg" post "$1" "$2" --area-tag "$3" --from "$4" --to "$5" --subject "$6" \
    --text-file "$here/texts/$7" >/dev/null
}

echo "== Writing the sample message bases in $dir"
post msgbase/general --squish FIDO.GENERAL "Alice Smith" "All" "Welcome to FIDO.GENERAL" welcome.txt
post msgbase/general --squish FIDO.GENERAL "Bob Miller" "John Doe" "Your question about points" points.txt
post msgbase/general --squish FIDO.GENERAL "Carol White" "Alice Smith" "Re: Welcome to FIDO.GENERAL" thanks.txt
post msgbase/general --squish FIDO.GENERAL "Dave Brown" "john doe" "Meeting on Saturday" meeting.txt
post msgbase/sysop --squish FIDO.SYSOP "Eve Black" "John Doe" "Not scanned in this run" sysop.txt
post msgbase/netdev --msg NET.DEV "Frank Green" "J. Doe" "Patch for the nodelist compiler" patch.txt
post msgbase/netdev --msg NET.DEV "Grace Hall" "All" "Release schedule" release.txt
post msgbase/chat --msg LOCAL.CHAT "Heidi King" "John Doe" "Coffee?" coffee.txt
post msgbase/bad --squish MAIL.BAD "Mallory" "John Doe" "Bad mail is excluded" bad.txt
for area in msgbase/general msgbase/sysop msgbase/netdev msgbase/chat msgbase/bad; do
  run "$zampmsg" list "$area" | head -n 1
done

echo
echo "== Running zamp -Czamp.cfg -Fechotoss.log"
status=0
run "$zamp" -Czamp.cfg -Fechotoss.log || status=$?
# 1: new personal mail; 2 and 3: something failed (standard error says what).
if [ "$status" -gt 1 ]; then
  echo "sample-node.sh: zamp failed with exit status $status" >&2
  exit "$status"
fi

echo
echo "== The personal area: zampmsg list msgbase/personal"
run "$zampmsg" list msgbase/personal
echo
echo "== Its first message: zampmsg show msgbase/personal 1"
run "$zampmsg" show msgbase/personal 1
echo
echo "== The source area, its personal mail now marked received: zampmsg list msgbase/general"
run "$zampmsg" list msgbase/general
echo
echo "== Both bases are consistent: zampmsg check"
run "$zampmsg" check msgbase/personal
run "$zampmsg" check msgbase/general
echo
echo "== A second run of the same command copies nothing (exit status 0)"
status=0
run "$zamp" -Czamp.cfg -Fechotoss.log || status=$?
echo "zamp exit status: $status"
run "$zampmsg" list msgbase/personal | head -n 1
[ "$status" -eq 0 ]
