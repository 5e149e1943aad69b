#!/usr/bin/env bash
# Packs the Windows release: zamp.exe and zampmsg.exe (stripped), the manual
# pages rendered as plain text (zamp.txt, zampmsg.txt), README.txt (the
# README for Windows), LICENSE.txt, and the sample node in sample-node\ (its
# configuration, the texts of its messages and sample-node.cmd, which writes
# its bases with zampmsg.exe and runs zamp.exe), every text file with CR LF
# line ends.
#
# Usage: cmake/windows-zip.sh BUILD VERSION   (make windows-zip calls it)
# Writes BUILD/zamp-VERSION-win64.zip. The zip is written by cmake; the
# manual pages are rendered by groff, else mandoc, else left as source.
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
top=$(cd "$(dirname "$0")/.." && pwd)
name="zamp-$version-win64"
stage="$build/zip/$name"
zip="$build/$name.zip"

for program in zamp.exe zampmsg.exe; do
  if [[ ! -e $build/$program ]]; then
    echo "windows-zip.sh: $build/$program is missing (make windows)" >&2
    exit 2
  fi
done

rm -rf "$build/zip" "$zip"
mkdir -p "$stage/sample-node/texts"

strip=$(command -v x86_64-w64-mingw32-strip || true)
for program in zamp.exe zampmsg.exe; do
  cp "$build/$program" "$stage/"
  if [[ -n $strip ]]; then "$strip" "$stage/$program"; fi
done

# Text for Windows: CR LF line ends (a CR already there is kept single).
crlf() { sed -e 's/\r$//' -e 's/$/\r/'; }

# A manual page as plain ASCII text (readable in any Windows code page): no
# bold, underline or colour escapes, no hyphenation.
render() {
  if command -v groff >/dev/null; then
    groff -t -man -rHY=0 -Tascii -P-cbou "$1" 2>/dev/null
  elif command -v mandoc >/dev/null; then
    mandoc -Tascii "$1" | col -b
  else
    echo "windows-zip.sh: neither groff nor mandoc; $1 is packed as source" >&2
    cat "$1"
  fi
}
for page in zamp zampmsg; do
  render "$top/man/$page.1" | crlf >"$stage/$page.txt"
done

crlf <"$top/cmake/windows-readme.txt" >"$stage/README.txt"
crlf <"$top/LICENSE" >"$stage/LICENSE.txt"
for f in zamp.cfg squish.cfg areas.bbs echotoss.log sample-node.cmd; do
  crlf <"$top/examples/$f" >"$stage/sample-node/$f"
done
for f in "$top"/examples/texts/*.txt; do
  crlf <"$f" >"$stage/sample-node/texts/$(basename "$f")"
done

(cd "$build/zip" && cmake -E tar cf "$zip" --format=zip "$name")
rm -rf "$build/zip"
echo "$zip"
