#!/bin/sh
# Writes the expected files of the named golden cases from the built Assembler (ASSEMBLER=path to use
# another build); review the differences before committing them.
set -e
here=$(cd "$(dirname "$0")" && pwd)
assembler=${ASSEMBLER:-$here/../../../build/assembler/Assembler}
shipped=$(cd "$here/../../../data/targets" && pwd)/Compiler.xml
for name in "$@"; do
  work=$(mktemp -d)
  cp "$here/$name.asm" "$work/"
  [ -f "$here/$name.in.dbi" ] && cp "$here/$name.in.dbi" "$work/$name.dbi"
  args="-i $shipped"
  if [ -f "$here/$name.target.xml" ]; then
    cp "$here/$name.target.xml" "$work/target.xml"
    args="-i target.xml"
  fi
  [ -f "$here/$name.args" ] && args=$(sed "s|{shipped}|$shipped|g" "$here/$name.args")
  set +e
  (cd "$work" && "$assembler" "$name.asm" $args > "$work/stdout" 2> "$work/stderr")
  code=$?
  set -e
  rm -f "$here/$name.code" "$here/$name.bin" "$here/$name.nobin" "$here/$name.out" "$here/$name.dbi"
  [ "$code" -ne 0 ] && echo "$code" > "$here/$name.code"
  cp "$work/stderr" "$here/$name.err"
  cp "$work/stdout" "$here/$name.stdout"
  [ -f "$work/$name.out" ] && cp "$work/$name.out" "$here/$name.out"
  if [ -f "$work/$name.bin" ]; then cp "$work/$name.bin" "$here/$name.bin"; else : > "$here/$name.nobin"; fi
  [ -f "$here/$name.in.dbi" ] && [ -f "$work/$name.dbi" ] && cp "$work/$name.dbi" "$here/$name.dbi"
  rm -rf "$work"
done
