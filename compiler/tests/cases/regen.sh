#!/bin/sh
# Regenerates the .out (and .dump) files of the named cases from the built compiler; review the
# differences before committing them.
set -e
here=$(cd "$(dirname "$0")" && pwd)
quillet=${QUILLET:-$here/../../../build-compiler/compiler/Quillet}
target=$here/../data/target.xml
for name in "$@"; do
  work=$(mktemp -d)
  cp "$here/$name.st" "$work/"
  args=$(sed -n '1s/^(\* ARGS:\(.*\)\*).*/\1/p' "$here/$name.st")
  dump=""
  [ -f "$here/$name.dump" ] && dump="-x"
  (cd "$work" && set +e; "$quillet" $args $dump -i "$target" "$name.st"; echo "exit: $?") > "$here/$name.out"
  [ -n "$dump" ] && cp "$work/$name.st.xml" "$here/$name.dump"
  rm -rf "$work"
done
