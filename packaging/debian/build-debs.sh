#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages from a built tree configured for /usr (the deb
# preset): each install component into its own folder, its binaries
# stripped as dh_strip does, the control file completed with what
# dpkg-shlibdeps finds they need and the installed size, md5sums, then
# dpkg-deb. Prints the paths of the packages made.
# Usage: build-debs.sh BUILD_DIR [OUT_DIR (default BUILD_DIR)]
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
debian=$build/debian
[ -f "$debian/packages" ] || { echo "$build has no debian/packages: not a Linux build tree" >&2; exit 1; }
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr ] || { echo "$build installs to $prefix: the packages need a build for /usr (cmake --preset deb)" >&2; exit 1; }
architecture=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every package staged first, so that dpkg-shlibdeps sees the libraries of
# the others.
while read -r component package; do
  stage=$work/stage/$package
  DESTDIR=$stage cmake --install "$build" --component "$component" >/dev/null
  cp -r "$debian/$package/DEBIAN" "$stage/" 2>/dev/null || mkdir -p "$stage/DEBIAN"
done <"$debian/packages"

while read -r component package; do
  stage=$work/stage/$package
  elves=()
  while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then elves+=("$file"); fi
  done < <(find "$stage" -path "$stage/DEBIAN" -prune -o -type f -print0)
  for file in "${elves[@]}"; do
    case $file in
      *.so.*) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
      *) strip --remove-section=.comment --remove-section=.note "$file" ;;
    esac
  done

  cp "$debian/$package/control-fields" "$work/control"
  if [ ${#elves[@]} -gt 0 ]; then
    # dpkg-shlibdeps wants a debian/control naming the package.
    mkdir -p "$work/src/debian"
    printf 'Source: korvane\n\nPackage: %s\nArchitecture: any\n' "$package" >"$work/src/debian/control"
    needs=$(cd "$work/src" && dpkg-shlibdeps -O -S"$work/stage" "${elves[@]}" | sed -n 's/^shlibs:Depends=//p')
    if [ -n "$needs" ]; then
      if grep -q '^Depends:' "$work/control"; then
        sed -i "s/^Depends: .*/&, $needs/" "$work/control"
      else
        sed -i "/^Multi-Arch:/a Depends: $needs" "$work/control"
      fi
    fi
  fi
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  sed -i "/^Version:/a Architecture: $architecture\nInstalled-Size: $size" "$work/control"
  mv "$work/control" "$stage/DEBIAN/control"
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum |
     sed 's| \./| |' >DEBIAN/md5sums)
  [ -s "$stage/DEBIAN/md5sums" ] || rm "$stage/DEBIAN/md5sums"
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod go-w {} +
  chmod 0644 "$stage"/DEBIAN/*
  for script in postinst postrm; do [ -f "$stage/DEBIAN/$script" ] && chmod 0755 "$stage/DEBIAN/$script"; done
  deb=$out/${package}_$(sed -n 's/^Version: //p' "$stage/DEBIAN/control")_$architecture.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb"
done <"$debian/packages"
