#!/usr/bin/env bash
# Runs zamp on the bundled sample node.
#
# The node's configuration (zamp.cfg, squish.cfg, areas.bbs, echotoss.log) is
# copied into a scratch directory, BUILD/demo-node, wiped first; its message
# bases are written there afresh with "zampmsg post", zamp collects the mail
# for John Doe from the areas that echotoss.log names (plus the forced LOCAL.*
# areas), and "zampmsg list" shows the personal area afterwards.
#
# Usage: examples/run-demo.sh [BUILD]   (default build/release)
# A Windows build (zamp.exe) runs through the program named by ZAMP_RUNNER,
# for example ZAMP_RUNNER=/usr/lib/wine/wine64.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
exe=""
if [[ ! -e $build/zamp && -e $build/zamp.exe ]]; then exe=.exe; fi
zamp="$build/zamp$exe"
zampmsg="$build/zampmsg$exe"
runner=(${ZAMP_RUNNER:-})
for program in "$zamp" "$zampmsg"; do
  if [[ ! -x $program ]]; then
    echo "run-demo.sh: $program is missing; build first (make release)" >&2
    exit 2
  fi
done

node="$build/demo-node"
shown="${1:-build/release}/demo-node"
rm -rf "$node"
mkdir -p "$node"
cp "$examples/zamp.cfg" "$examples/squish.cfg" "$examples/areas.bbs" \
   "$examples/echotoss.log" "$node/"
cd "$node"

# post AREA TAG FROM TO SUBJECT [zampmsg options]; the text comes on stdin.
post() {
  local area=$1 tag=$2 from=$3 to=$4 subject=$5
  shift 5
  "${runner[@]}" "$zampmsg" post "$area" "$@" --area-tag "$tag" --from "$from" --to "$to" \
    --subject "$subject" --text-file - >/dev/null
}

echo "== Writing the sample message bases in $shown"
post msgbase/general FIDO.GENERAL "Alice Smith" "All" "Welcome to FIDO.GENERAL" --squish <<'TEXT'
Hello everybody,

this is the general chat area of the sample node.
TEXT
post msgbase/general FIDO.GENERAL "Bob Miller" "John Doe" "Your question about points" --squish <<'TEXT'
Hi John,

a point address is written zone:net/node.point, for example 2:250/999.1.
TEXT
post msgbase/general FIDO.GENERAL "Carol White" "Alice Smith" "Re: Welcome to FIDO.GENERAL" --squish <<'TEXT'
Thanks, Alice!
TEXT
post msgbase/general FIDO.GENERAL "Dave Brown" "john doe" "Meeting on Saturday" --squish <<'TEXT'
John, are you coming to the meeting on Saturday?
TEXT
post msgbase/sysop FIDO.SYSOP "Eve Black" "John Doe" "Not scanned in this run" --squish <<'TEXT'
FIDO.SYSOP is neither in echotoss.log nor forced, so this one waits for a full scan.
TEXT
post msgbase/netdev NET.DEV "Frank Green" "J. Doe" "Patch for the nodelist compiler" --msg <<'TEXT'
Here is the patch we talked about.
TEXT
post msgbase/netdev NET.DEV "Grace Hall" "All" "Release schedule" --msg <<'TEXT'
The next release is due next month.
TEXT
post msgbase/chat LOCAL.CHAT "Heidi King" "John Doe" "Coffee?" --msg <<'TEXT'
Coffee in the club room at ten?
TEXT
post msgbase/bad MAIL.BAD "Mallory" "John Doe" "Bad mail is excluded" --squish <<'TEXT'
This message sits in an excluded area and is never copied.
TEXT
for area in msgbase/general msgbase/sysop msgbase/netdev msgbase/chat msgbase/bad; do
  "${runner[@]}" "$zampmsg" list "$area" | head -n 1
done

echo
echo "== Running zamp -Czamp.cfg -Fechotoss.log"
status=0
"${runner[@]}" "$zamp" -Czamp.cfg -Fechotoss.log || status=$?
# zamp exits with 1 when it found personal mail.
if [[ $status -gt 1 ]]; then
  echo "run-demo.sh: zamp failed with exit status $status" >&2
  exit "$status"
fi

echo
echo "== The personal area: zampmsg list msgbase/personal"
"${runner[@]}" "$zampmsg" list msgbase/personal
echo
echo "== Its first message: zampmsg show msgbase/personal 1"
"${runner[@]}" "$zampmsg" show msgbase/personal 1
echo
echo "== The source area, its personal mail now marked received: zampmsg list msgbase/general"
"${runner[@]}" "$zampmsg" list msgbase/general
echo
echo "== Both bases are consistent: zampmsg check"
"${runner[@]}" "$zampmsg" check msgbase/personal
"${runner[@]}" "$zampmsg" check msgbase/general
echo
echo "== A second run of the same command copies nothing"
"${runner[@]}" "$zamp" -Czamp.cfg -Fechotoss.log || true
"${runner[@]}" "$zampmsg" list msgbase/personal | head -n 1
