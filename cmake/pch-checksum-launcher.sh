#!/bin/sh
# Compiler launcher of the targets that precompile headers: runs the compile it is given and,
# when that compile writes a precompiled header (-o *.gch), writes its checksum beside it
# (<header>.gch.sum). The compiler cache hashes that small file in place of the header
# (pch_external_checksum): a precompiled header here is about 400 MB, and reading it whole for
# every file that includes it made even a build served entirely from the cache take minutes.
# The checksum is written in the same step as the header, so no compile can see one without
# the other; an old checksum is removed first, so a failed compile leaves none behind.
out=
prev=
for arg in "$@"; do
    [ "$prev" = "-o" ] && out=$arg
    prev=$arg
done
case $out in
*.gch) ;;
*) exec "$@" ;;
esac
rm -f "$out.sum" || exit 1
"$@" || exit
md5sum <"$out" >"$out.sum.tmp" && mv -f "$out.sum.tmp" "$out.sum"
