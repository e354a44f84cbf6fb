#!/usr/bin/env bash
# Cross C++ toolchains for musl targets, built from Debian's gcc-12-source
# against Debian's musl and kept in a cache outside the repo. Debian ships a
# musl C library but no musl C++ compiler or libstdc++; the module needs the
# compiler and the libstdc++ headers, and Bun's musl builds need libstdc++.so.6
# and libgcc_s.so.1 at run time.
#
# Usage:
#   scripts/setup/toolchains.sh <triple>   print the toolchain's root, building
#                                          it first if it is not cached
#                                          (x86_64-linux-musl, aarch64-linux-musl)
#   scripts/setup/toolchains.sh all        the same for both, "triple root" lines
#   scripts/setup/toolchains.sh --cached <triple>
#                                          print the root if the toolchain is
#                                          cached, else exit 1; never builds
#
# A root holds bin/<triple>-g++ (and -gcc, -strip, ...), sysroot/ (musl's
# headers and libraries, the kernel headers, and the loader at
# sysroot/lib/ld-musl-<arch>.so.1 for qemu -L) and <triple>/lib64/ with
# libstdc++.so.6 and libgcc_s.so.1.
#
# Needs (Debian): gcc-12-source, musl musl-dev (x86_64), binutils,
# binutils-aarch64-linux-gnu and linux-libc-dev-arm64-cross (aarch64), patchelf,
# libgmp-dev libmpfr-dev libmpc-dev, make, patch, xz-utils. musl for arm64 is taken
# from Debian's archive with apt-get download into a private apt state, so the
# machine's own package lists and architectures stay as they are.
#
# Cache root: ${HANDOVER_TOOLCHAIN_CACHE:-$HOME/.cache/handover-toolchains}.
# Each toolchain is built in a temporary directory in the cache and moved into
# place when complete, under a lock, so a half-built one is never used.
set -euo pipefail

GCC_TARBALL=/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
GFDL_PATCH=/usr/src/gcc-12/patches/gcc-gfdl-build.diff
# Bumped whenever the recipe below changes what a toolchain holds.
RECIPE=1
CACHE_ROOT="${HANDOVER_TOOLCHAIN_CACHE:-${HOME:-/tmp}/.cache/handover-toolchains}"
JOBS="${HANDOVER_TOOLCHAIN_JOBS:-$(nproc)}"

log() { printf 'toolchains.sh: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

usage() {
  echo 'usage: scripts/setup/toolchains.sh [--cached] x86_64-linux-musl | aarch64-linux-musl | all' >&2
}

# arch-specific facts: musl's arch name, the binutils to use, kernel headers.
describe() {
  case $1 in
    x86_64-linux-musl)
      ARCH=x86_64 BINUTILS_PREFIX= KERNEL_HEADERS=(/usr/include/linux /usr/include/asm-generic /usr/include/x86_64-linux-gnu/asm) ;;
    aarch64-linux-musl)
      ARCH=aarch64 BINUTILS_PREFIX=aarch64-linux-gnu- KERNEL_HEADERS=(/usr/aarch64-linux-gnu/include/linux /usr/aarch64-linux-gnu/include/asm-generic /usr/aarch64-linux-gnu/include/asm) ;;
    *) usage; exit 2 ;;
  esac
}

ready() { [ -x "$1/bin/$2-g++" ] && [ -f "$1/$2/lib64/libstdc++.so.6" ] && [ -f "$1/COMPLETE" ]; }

# musl's files for ARCH, unpacked under DIR as the Debian packages lay them out.
musl_files() {
  local arch=$1 dir=$2
  if [ "$arch" = x86_64 ]; then
    [ -f /usr/lib/x86_64-linux-musl/crt1.o ] && [ -f /lib/x86_64-linux-musl/libc.so ] ||
      die "musl for x86_64 is missing: apt-get install musl musl-dev"
    mkdir -p "$dir/usr/include" "$dir/usr/lib" "$dir/lib"
    cp -a /usr/include/x86_64-linux-musl "$dir/usr/include/"
    cp -a /usr/lib/x86_64-linux-musl "$dir/usr/lib/"
    cp -a /lib/x86_64-linux-musl "$dir/lib/"
    return
  fi
  local apt="$dir/.apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
  local opts=(-q -o APT::Architecture=arm64 -o APT::Architectures::=arm64
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o Dir::State::status=/dev/null -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update >&2 || die "apt-get update for arm64 failed"
  (cd "$apt/debs" && apt-get "${opts[@]}" download musl musl-dev >&2) ||
    die "apt-get download musl:arm64 musl-dev:arm64 failed"
  local deb
  for deb in "$apt"/debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  rm -rf "$apt"
}

# sysroot at DIR/sysroot: headers in usr/include, libraries in usr/lib, the
# loader in lib/. libc.so takes Alpine's soname, libc.musl-<arch>.so.1, so that
# what links against it needs that name, as Alpine's own binaries do.
make_sysroot() {
  local triple=$1 root=$2 raw="$2/.musl" sys="$2/sysroot"
  musl_files "$ARCH" "$raw"
  mkdir -p "$sys/usr/include" "$sys/usr/lib" "$sys/lib"
  cp -a "$raw/usr/include/$triple/." "$sys/usr/include/"
  cp -a "$raw/usr/lib/$triple/." "$sys/usr/lib/"
  # The loader that runs programs is musl's file as it is: patchelf's
  # rewrite of the dynamic section is for the linker's copy only, and a
  # loader so rewritten crashes as it relocates itself.
  cp -L "$raw/lib/$triple/libc.so" "$sys/lib/ld-musl-$ARCH.so.1"
  cp -L "$raw/lib/$triple/libc.so" "$sys/usr/lib/libc.so"
  patchelf --set-soname "libc.musl-$ARCH.so.1" "$sys/usr/lib/libc.so"
  ln -s "ld-musl-$ARCH.so.1" "$sys/lib/libc.musl-$ARCH.so.1"
  local h
  for h in "${KERNEL_HEADERS[@]}"; do
    [ -d "$h" ] || die "kernel headers $h are missing (linux-libc-dev, linux-libc-dev-arm64-cross)"
    cp -a "$h" "$sys/usr/include/"
  done
  rm -rf "$raw"
}

# The target's binutils, under the names and in the place gcc looks for them.
link_binutils() {
  local triple=$1 root=$2 tool
  mkdir -p "$root/bin" "$root/$triple/bin"
  for tool in as ld ar nm ranlib strip objcopy objdump readelf; do
    local real
    real=$(command -v "${BINUTILS_PREFIX}$tool") || die "${BINUTILS_PREFIX}$tool is missing (binutils)"
    ln -sf "$real" "$root/bin/$triple-$tool"
    ln -sf "$real" "$root/$triple/bin/$tool"
  done
}

build() {
  local triple=$1 root=$2 work="$2/.work"
  [ -f "$GCC_TARBALL" ] || die "$GCC_TARBALL is missing: apt-get install gcc-12-source"
  command -v patchelf >/dev/null || die "patchelf is missing: apt-get install patchelf"
  log "building gcc 12 for $triple in $root ($JOBS jobs)"
  make_sysroot "$triple" "$root"
  link_binutils "$triple" "$root"
  mkdir -p "$work/obj"
  tar -xJf "$GCC_TARBALL" -C "$work"
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'gcc-*')
  # The tarball has no GFDL documentation; Debian's own patch makes the build
  # stop checking the hook documentation against it.
  patch -s -d "$src" -p2 <"$GFDL_PATCH" || die "$GFDL_PATCH does not apply"
  # Only the C and C++ compilers, libgcc and libstdc++: no bootstrap, no
  # sanitizers, OpenMP, LTO or precompiled headers.
  # No debug information in the compiler or the target libraries: a
  # quarter less to compile.
  (cd "$work/obj" && CFLAGS=-O2 CXXFLAGS=-O2 CFLAGS_FOR_TARGET=-O2 CXXFLAGS_FOR_TARGET=-O2 \
      "$src/configure" --target="$triple" --prefix="$root" \
      --with-sysroot="$root/sysroot" --enable-languages=c,c++ \
      --disable-multilib --disable-bootstrap --disable-nls --disable-werror \
      --disable-libsanitizer --disable-libgomp --disable-libquadmath --disable-libssp \
      --disable-libitm --disable-libvtv --disable-libatomic --disable-lto --disable-plugin \
      --disable-libstdcxx-pch --enable-shared --enable-threads=posix \
      --enable-__cxa_atexit --enable-default-pie >"$work/configure.log" 2>&1) ||
    { tail -n 40 "$work/configure.log" >&2; die "configure of gcc for $triple failed"; }
  (cd "$work/obj" && make -j"$JOBS" all-gcc all-target-libgcc all-target-libstdc++-v3 \
      >"$work/make.log" 2>&1) ||
    { tail -n 60 "$work/make.log" >&2; die "building gcc for $triple failed (log: $work/make.log)"; }
  # Installing checks this stamp of the documentation too.
  touch "$work/obj/gcc/s-tm-texi"
  (cd "$work/obj" && make install-gcc install-target-libgcc install-target-libstdc++-v3 \
      >"$work/install.log" 2>&1) ||
    { tail -n 40 "$work/install.log" >&2; die "installing gcc for $triple failed"; }
  rm -rf "$work"
  touch "$root/COMPLETE"
}

ensure() {
  local triple=$1 lockfd
  describe "$triple"
  local root="$CACHE_ROOT/gcc-12-$triple-r$RECIPE"
  if ready "$root" "$triple"; then printf '%s\n' "$root"; return; fi
  mkdir -p "$CACHE_ROOT"
  exec {lockfd}>"$CACHE_ROOT/.$triple.lock"
  flock "$lockfd"
  if ready "$root" "$triple"; then exec {lockfd}>&-; printf '%s\n' "$root"; return; fi
  # Built in a temporary directory beside its final place and moved there
  # whole: gcc finds its own parts, and a sysroot under its prefix, relative
  # to where the driver is, so the move keeps it working.
  local tmp
  tmp=$(mktemp -d "$CACHE_ROOT/.tmp-$triple.XXXXXX")
  chmod 755 "$tmp"
  SECONDS=0
  if ! (build "$triple" "$tmp"); then
    exec {lockfd}>&-
    die "the $triple toolchain was not built; its build is left in $tmp"
  fi
  rm -rf "$root"
  mv "$tmp" "$root"
  ready "$root" "$triple" || die "$root is incomplete after the build"
  exec {lockfd}>&-
  log "$triple toolchain ready: $root (${SECONDS}s)"
  printf '%s\n' "$root"
}

main() {
  if [ "${1:-}" = --cached ] && [ $# -eq 2 ]; then
    describe "$2"
    local root="$CACHE_ROOT/gcc-12-$2-r$RECIPE"
    ready "$root" "$2" || exit 1
    printf '%s\n' "$root"
    return
  fi
  [ $# -eq 1 ] || { usage; exit 2; }
  case $1 in
    all)
      local t
      for t in x86_64-linux-musl aarch64-linux-musl; do
        printf '%s %s\n' "$t" "$(ensure "$t")"
      done ;;
    -h|--help|help) usage ;;
    *) ensure "$1" ;;
  esac
}

main "$@"
