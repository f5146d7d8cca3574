#!/usr/bin/env bash
# Builds the Windows client's compiled dependencies (zstd, the QR encoder, fmt, spdlog, cpp-httplib,
# GoogleTest) from Debian's
# source packages with the mingw-w64 cross compiler, once per package version and architecture.
#   scripts/windows-deps.sh <i686|x86_64> <cache folder>
# Prints the prefix to use (<cache>/<arch>) on stdout. Header-only libraries are linked into the
# prefix from the Debian -dev packages, so the cross compiler never sees the host's other headers.
set -euo pipefail
arch=$1
cache=$2
root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$cache/$arch"
triplet="$arch-w64-mingw32"
toolchain="$root/cmake/toolchains/mingw-w64-$arch.cmake"
# The toolchain file searches this prefix, so a library built here finds the ones built before it.
export KESTRUNE_WINDOWS_DEPS="$prefix"

log() { printf '==> %s\n' "$*" >&2; }

# Debian's source index, needed by `apt-get source`; the same archive as the binary packages.
ensure_source_index() {
  local list=/etc/apt/sources.list.d/kestrune-deb-src.sources
  [[ -n ${SOURCE_INDEX_READY:-} ]] && return 0
  SOURCE_INDEX_READY=1
  if [[ ! -f $list ]] && ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    log "adding Debian's source index"
    $sudo tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $sudo apt-get update -qq
  fi
}

# The source versions to try, best first: the one matching the Linux build's -dev package, then
# the others the archive lists (a security update's source may not be served where its binary is).
source_versions() { # <source package> <binary -dev package>
  local installed
  installed=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || true)
  [[ -n $installed ]] && echo "$installed"
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | while read -r v; do
    [[ $v != "$installed" ]] && echo "$v"
  done | sort -r -V
}

# fetch <source package> <version> <work folder>: downloads and unpacks into <work folder>/src.
# The Debian packaging part is not needed for a cross build: when only the upstream tarball of the
# source package can be fetched, that is unpacked alone.
fetch() {
  local package=$1 version=$2 work=$3
  (cd "$work" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1) || true
  (cd "$work" && dpkg-source --no-check -x ./*.dsc src >/dev/null 2>&1) && return 0
  rm -rf "$work/src"
  local orig
  orig=$(find "$work" -maxdepth 1 -name "*_${version%%-*}.orig.tar.*" ! -name '*.asc' | head -1)
  orig=${orig:-$(find "$work" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -1)}
  [[ -n $orig ]] || return 1
  mkdir "$work/src" && tar -xf "$orig" -C "$work/src" --strip-components=1
}

# build <name> <source package> <binary -dev package> <cmake source subfolder> <cmake args...>
build() {
  local name=$1 package=$2 dev=$3 subdir=$4
  shift 4
  ensure_source_index
  local version stamp src="" work
  # A version already built or unpacked is used as it is.
  for version in $(source_versions "$package" "$dev"); do
    stamp="$prefix/stamps/$name-$version"
    [[ -f $stamp ]] && return 0
    [[ -d "$cache/src/$name-$version" ]] && src="$cache/src/$name-$version" && break
  done
  if [[ -z $src ]]; then
    work=$(mktemp -d)
    for version in $(source_versions "$package" "$dev"); do
      if fetch "$package" "$version" "$work"; then
        src="$cache/src/$name-$version"
        mkdir -p "$cache/src"
        rm -rf "$src"
        mv "$work/src" "$src"
        break
      fi
      rm -rf "${work:?}"/*
    done
    rm -rf "$work"
    [[ -n $src ]] || { log "no source of $package could be fetched"; exit 1; }
  fi
  stamp="$prefix/stamps/$name-$version"
  log "building $name $version for $triplet (cached in $cache)"
  local build="$cache/build/$arch/$name"
  rm -rf "$build"
  cmake -S "$src/$subdir" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j "${JOBS:-2}" >/dev/null
  cmake --install "$build" >/dev/null
  rm -rf "$build"
  mkdir -p "$prefix/stamps"
  rm -f "$prefix/stamps/$name-"*
  touch "$stamp"
}

mkdir -p "$prefix/include"
build zstd libzstd libzstd-dev build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
build qrencode qrencode libqrencode-dev . -DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=ON
# Compiled once here: in header-only form every source file of the client would compile them again.
build fmt fmtlib libfmt-dev . -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
build spdlog spdlog libspdlog-dev . -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF \
  -DSPDLOG_INSTALL=ON
# Debian's header declares what its compiled library defines: the same split build for Windows.
build httplib cpp-httplib libcpp-httplib-dev . -DHTTPLIB_COMPILE=ON -DHTTPLIB_REQUIRE_OPENSSL=OFF \
  -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
# Only the x86_64 build runs the unit tests (under Wine).
if [[ $arch == x86_64 ]]; then
  build googletest googletest libgtest-dev . -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
fi

# Header-only libraries, exactly the folders the client includes.
for entry in nlohmann asio asio.hpp; do
  ln -sfn "/usr/include/$entry" "$prefix/include/$entry"
done
echo "$prefix"
