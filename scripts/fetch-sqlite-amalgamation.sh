#!/usr/bin/env bash
# Puts SQLite's amalgamation (sqlite3.c and sqlite3.h) into DEST_DIR for the Windows build.
#
# Debian has no MinGW build of SQLite, so the Windows build compiles the amalgamation itself. It
# comes from SQLite's own release archive, which the npm package sqlite3 carries unchanged. Both
# the package version and the archive's SHA-256 are pinned here; the archive is checked before
# anything is taken out of it. The files are never committed: DEST_DIR belongs under build/ or
# in a cache outside the repository.
#
# Usage: scripts/fetch-sqlite-amalgamation.sh DEST_DIR
# Running it again with the files already in place does nothing.
set -euo pipefail

readonly npm_package="sqlite3@5.1.7"
readonly archive_name="sqlite-autoconf-3440200"  # SQLite 3.44.2
readonly archive_sha256="1c6719a148bc41cf0f2bbbe3926d7ce3f5ca09d878f1246fcc20767b175bb407"

if [[ $# -ne 1 || -z "$1" ]]; then
    echo "usage: $0 DEST_DIR" >&2
    exit 2
fi
dest="$1"
stamp="$dest/SHA256"

if [[ -f "$dest/sqlite3.c" && -f "$dest/sqlite3.h" && -f "$stamp" ]] &&
    [[ "$(cat "$stamp")" == "$archive_sha256" ]]; then
    exit 0
fi

for tool in npm tar sha256sum; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is required" >&2
        exit 1
    fi
done

mkdir -p "$(dirname "$dest")"
work="$(mktemp -d "$(dirname "$dest")/.fetch-sqlite.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "-- fetching $archive_name from npm package $npm_package"
(cd "$work" && npm pack "$npm_package" --silent >/dev/null)
package_tarball="$(find "$work" -maxdepth 1 -name 'sqlite3-*.tgz' -print -quit)"
if [[ -z "$package_tarball" ]]; then
    echo "$0: npm pack $npm_package produced no package archive" >&2
    exit 1
fi
tar --no-same-owner -xzf "$package_tarball" -C "$work" "package/deps/$archive_name.tar.gz"
archive="$work/package/deps/$archive_name.tar.gz"

actual_sha256="$(sha256sum "$archive" | cut -d' ' -f1)"
if [[ "$actual_sha256" != "$archive_sha256" ]]; then
    echo "$0: SHA-256 mismatch for $archive_name.tar.gz from $npm_package" >&2
    echo "  expected $archive_sha256" >&2
    echo "  got      $actual_sha256" >&2
    exit 1
fi

tar --no-same-owner -xzf "$archive" -C "$work" "$archive_name/sqlite3.c" "$archive_name/sqlite3.h"
mkdir -p "$dest"
mv -f "$work/$archive_name/sqlite3.c" "$work/$archive_name/sqlite3.h" "$dest/"
# Written last, so an interrupted run is never mistaken for a finished one.
echo "$archive_sha256" >"$stamp"
echo "-- SQLite amalgamation verified and extracted to $dest"
