#!/usr/bin/env bash
# Makes tessaron_<version>_amd64.deb from a built tree with Debian's own tools:
# `cmake --install` into a staging folder, dpkg-shlibdeps over every program
# and on-demand module, dpkg-deb to pack it.
#
#   package.sh SOURCE BUILD [--version V] [--output DIR]
#
# Prints the path of the package on its last line.
set -euo pipefail
ROOT="$1"; BUILD="$2"; shift 2
VERSION=""
OUTPUT="$BUILD/package"
while [ $# -gt 0 ]; do
  case "$1" in
    --version) VERSION="$2"; shift 2 ;;
    --output) OUTPUT="$2"; shift 2 ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$VERSION" ]; then
  VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
fi
[ -n "$VERSION" ] || { echo "package: no version in $BUILD/CMakeCache.txt" >&2; exit 1; }
ARCH=$(dpkg --print-architecture)
# Laid out as debhelper does, so that dpkg-shlibdeps finds the package of each file.
STAGE="$OUTPUT/debian/tessaron"
rm -rf "$STAGE"
mkdir -p "$STAGE" "$OUTPUT"

DESTDIR="$STAGE" cmake --install "$BUILD" --prefix /usr >"$OUTPUT/install.log"
# Files of the install that are copies of Debian packages' files (fonts,
# KaTeX) become links to them; their packages join Depends.
declare -A copied_from=()
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  for system in /usr/share/fonts/truetype/*/"$name" /usr/share/fonts/opentype/*/"$name" \
                /usr/share/javascript/katex/"${file#"$STAGE"/usr/share/tessaron/Math/}"; do
    [ -f "$system" ] && [ ! -L "$system" ] || continue
    cmp -s "$file" "$system" || continue
    owner=$(dpkg-query -S "$system" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || continue
    ln -sf "$system" "$file"
    copied_from[$owner]=1
    break
  done
done < <(find "$STAGE/usr/share/tessaron/Fonts" "$STAGE/usr/share/tessaron/Math" -type f -print0 2>/dev/null)

# Links into the system are relative, as Debian lays them out.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case "$target" in /*) ;; *) continue ;; esac
  place="/${link#"$STAGE"/}"
  ln -sfn "$(realpath -ms --relative-to="$(dirname "$place")" "$target")" "$link"
done < <(find "$STAGE" -type l -print0)

# Programs and modules: no debug sections or notes, as dh_strip leaves them.
mapfile -t elves < <(find "$STAGE" -type f -exec sh -c 'head -c4 "$1" | grep -q "^.ELF"' _ {} \; -print | sort)
for file in "${elves[@]}"; do
  case "$file" in
    *.so|*.so.*) strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file" ;;
    *) strip --remove-section=.comment --remove-section=.note "$file" ;;
  esac
  chmod 0755 "$file"
done
# The on-demand modules and the PDF reader module are loaded, never run.
find "$STAGE/usr/lib/tessaron" -type f -name '*.so' -exec chmod 0644 {} +

# The package names whoever builds it as its maintainer, as Debian's own tools
# do (DEBFULLNAME and DEBEMAIL or EMAIL, else git's identity, else
# the user at this host): the tree holds no address of its own.
maintainer_name="${DEBFULLNAME:-$(git -C "$ROOT" config user.name 2>/dev/null || true)}"
maintainer_mail="${DEBEMAIL:-${EMAIL:-$(git -C "$ROOT" config user.email 2>/dev/null || true)}}"
[ -n "$maintainer_mail" ] || maintainer_mail="$(id -un)@$(hostname -f 2>/dev/null || hostname)"
# An address on a reserved domain reaches nobody: say so, so that whoever
# publishes the package sets DEBEMAIL to a real one first.
case "$maintainer_mail" in
  *@example | *@example.com* | *@example.net* | *@example.org* | *.example | *.example">"* | *.invalid* | *.test | \
    *.test">"*)
    echo "package: the maintainer address $maintainer_mail is on a reserved domain and reaches nobody;" \
      "set DEBEMAIL (and DEBFULLNAME) before publishing this package" >&2 ;;
esac
case "$maintainer_mail" in
  *"<"*">"*) maintainer="$maintainer_mail" ;;
  *) maintainer="${maintainer_name:-$(id -un)} <$maintainer_mail>" ;;
esac

DOC="$STAGE/usr/share/doc/tessaron"
mkdir -p "$DOC"
install -m 0644 "$ROOT/cmake/packaging/copyright" "$DOC/copyright"
install -D -m 0644 "$ROOT/cmake/packaging/lintian-overrides" "$STAGE/usr/share/lintian/overrides/tessaron"
{
  echo "tessaron ($VERSION) stable; urgency=medium"
  echo
  echo "  * Tessaron $VERSION as a Debian package."
  echo
  echo " -- $maintainer  $(date -R -u -d @"${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}")"
} | gzip -9n > "$DOC/changelog.gz"
find "$STAGE/usr/share/man" -type f -name '*.1' -exec gzip -9nf {} +
# Folders 0755, files 0644 but for the programs.
find "$STAGE" -type d -exec chmod 0755 {} +
find "$STAGE/usr/share" -type f -exec chmod 0644 {} +

# Depends: the libraries of every program and module (the on-demand modules
# name the libraries loaded on first use), the programs it starts and the
# data it reads.
printf 'Source: tessaron\n\nPackage: tessaron\nArchitecture: %s\n' "$ARCH" > "$OUTPUT/debian/control"
shlibs=$(cd "$OUTPUT" && dpkg-shlibdeps -O -xtessaron -l"$STAGE/usr/lib/tessaron" "${elves[@]#"$OUTPUT"/}" 2>"$OUTPUT/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { cat "$OUTPUT/shlibdeps.log" >&2; echo "package: dpkg-shlibdeps gave no dependencies" >&2; exit 1; }
# Packed relocations (the application's library) load from glibc 2.36 on; the
# file asks for it by a version mark without a symbol, which dpkg-shlibdeps
# does not read.
versions=$(for file in "${elves[@]}"; do readelf -V "$file" 2>/dev/null || true; done)
if grep -q 'Name: GLIBC_ABI_DT_RELR' <<<"$versions"; then
  libc=$(echo "$shlibs" | sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p')
  if [ -n "$libc" ] && dpkg --compare-versions "$libc" lt 2.36; then
    shlibs=$(echo "$shlibs" | sed 's/libc6 (>= [^)]*)/libc6 (>= 2.36)/')
  fi
fi
# Qt's plugins are not linked but loaded: the X11 platform, SVG icons, the
# web engine's helper process and the FFmpeg media backend.
extra="qt6-qpa-plugins, libqt6svg6, libqt6multimedia6, libqt6webenginecore6-bin, bubblewrap, tesseract-ocr,"
extra+=" tesseract-ocr-eng, tesseract-ocr-chi-sim, tesseract-ocr-chi-tra, tesseract-ocr-jpn, tesseract-ocr-osd"
for owner in "${!copied_from[@]}"; do extra+=", $owner"; done
# A package dpkg-shlibdeps named already keeps its version constraint.
depends=$( (echo "$shlibs" | tr ',' '\n'; echo "$extra" | tr ',' '\n') | sed 's/^ *//;s/ *$//' |
  awk 'NF { name = $1; if (!(name in seen)) { seen[name] = 1; print } }' | sort | paste -sd, | sed 's/,/, /g')
# The OCR program carries archives of other packages inside; Debian names
# their sources so that their code can be found and rebuilt with it.
built_using=""
if [ -f "$BUILD/ocr-archives.txt" ]; then
  built_using=$(while IFS= read -r archive; do
      [ -n "$archive" ] || continue
      owner=$(dpkg-query -S "$(realpath "$archive")" 2>/dev/null | head -1 | cut -d: -f1) || true
      [ -n "$owner" ] || continue
      dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "$owner" 2>/dev/null || true
    done < "$BUILD/ocr-archives.txt" | sort -u | paste -sd, | sed 's/,/, /g')
fi
recommends="xdg-utils, xdg-desktop-portal, pulseaudio | pipewire-pulse, qt6-wayland, qt6-image-formats-plugins, packagekit, at-spi2-core, gnome-keyring | keepassxc"
installed_size=$(du -sk --apparent-size "$STAGE" | cut -f1)

mkdir -p "$STAGE/DEBIAN"
cat > "$STAGE/DEBIAN/control" <<EOF
Package: tessaron
Version: $VERSION
Architecture: $ARCH
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Recommends: $recommends
${built_using:+Built-Using: $built_using
}Section: graphics
Priority: optional
Description: screen capture, text recognition and a knowledge folder
 Tessaron takes screenshots, scrolling screenshots, recordings and text
 selections, recognises the text in them and keeps image and text in a
 local library. It turns captures into Markdown notes in a knowledge
 folder, lets you ask an AI about them, summarise them into cards, write
 articles, translate, annotate images and videos, lock items in an
 encrypted vault and share them on the local network.
 .
 Text recognition runs on the machine, with neural models or Tesseract.
EOF
(cd "$STAGE" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$STAGE/DEBIAN/control" "$STAGE/DEBIAN/md5sums"

deb="$OUTPUT/tessaron_${VERSION}_${ARCH}.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz -z6 --build "$STAGE" "$deb" >/dev/null
echo "$deb"
