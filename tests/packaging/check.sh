#!/usr/bin/env bash
# What a user and Debian's tools see of the reader as packaged.
#   check.sh cli <korvelin executable> <version>
#     --version prints the version; --help names the FILE arguments.
#   check.sh deb <build folder> <version>
#     cpack packs the build into a scratch folder; the .deb holds Debian's
#     copyright file and the AppStream metainfo, which names the release and
#     which appstreamcli accepts where it is installed.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

case $1 in
cli)
  bin=$2 version=$3
  out=$("$bin" --version 2>&1) || fail "--version exited with $?: $out"
  [ "$out" = "Korvelin $version" ] || fail "--version printed: $out"
  out=$("$bin" --help 2>&1) || fail "--help exited with $?: $out"
  grep -q '\[FILE…\]' <<<"$out" || fail "--help does not name the FILE arguments: $out"
  grep -q -- '--version' <<<"$out" || fail "--help does not list --version: $out"
  ;;
deb)
  build=$2 version=$3
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # Without dpkg-shlibdeps, which takes most of the time and adds only the
  # library dependencies, which this does not check.
  cpack --config "$build/CPackConfig.cmake" -B "$scratch" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
    >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; fail "cpack failed"; }
  debs=("$scratch"/*.deb)
  [ -f "${debs[0]}" ] || { cat "$scratch/cpack.log"; fail "cpack made no .deb"; }
  deb=${debs[0]}
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version)"
  contents=$(dpkg-deb -c "$deb")
  for file in ./usr/bin/korvelin ./usr/share/doc/korvelin/copyright \
      ./usr/share/metainfo/app.korvelin.reader.metainfo.xml ./usr/share/applications/app.korvelin.reader.desktop; do
    grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
  done
  dpkg-deb -x "$deb" "$scratch/root"
  head -n1 "$scratch/root/usr/share/doc/korvelin/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in Debian's machine-readable format"
  grep -q "<release version=\"$version\"" "$scratch/root/usr/share/metainfo/app.korvelin.reader.metainfo.xml" \
    || fail "the metainfo names no release $version"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/app.korvelin.reader.metainfo.xml" \
      || fail "appstreamcli rejects the metainfo"
  else
    echo "appstreamcli is not installed: the metainfo is not validated"
  fi
  ;;
*) fail "unknown check: $1" ;;
esac
