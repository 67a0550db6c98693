#!/bin/bash
# Builds encoding_rs_rival (bench/encoding_rs_rival) offline against the
# distribution's copy of encoding_rs (apt-get install librust-encoding-rs-dev),
# four ways, into OUT_DIR (default build/release/bench/encoding_rs, where
# icvkit_bench looks):
#   libencoding_rs_rival_default.so              default features
#   libencoding_rs_rival_fast_hangul.so          feature fast-hangul-encode
#   libencoding_rs_rival_native.so               -C target-cpu=native
#   libencoding_rs_rival_native_fast_hangul.so   both
# usage: bench/build_encoding_rs.sh [OUT_DIR [REGISTRY_DIR]]
# CARGO picks the cargo (default: the one on PATH, else ~/.cargo/bin/cargo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build/release/bench/encoding_rs}
registry=${2:-/usr/share/cargo/registry}
cargo=${CARGO:-$(command -v cargo || echo "$HOME/.cargo/bin/cargo")}
if [ ! -x "$cargo" ]; then
  echo "build_encoding_rs.sh: no cargo (set CARGO or install cargo and rustc)" >&2
  exit 1
fi
if ! ls -d "$registry"/encoding_rs-0.8.* >/dev/null 2>&1; then
  echo "build_encoding_rs.sh: no encoding_rs sources in $registry" \
    "(apt-get install librust-encoding-rs-dev)" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The crate is copied into the build tree so that its lock file and target
# directories stay out of the source tree.
rm -rf "$out/crate"
mkdir -p "$out/crate"
cp -r "$here/encoding_rs_rival/Cargo.toml" "$here/encoding_rs_rival/src" "$out/crate/"
cat >"$out/cargo-config.toml" <<CFG
[source.crates-io]
replace-with = "distribution"

[source.distribution]
directory = "$registry"

[net]
offline = true
CFG
build() { # name, features, rustflags
  local name=$1 features=$2 flags=$3
  echo "build_encoding_rs.sh: $name"
  (cd "$out/crate" &&
    RUSTFLAGS="$flags" CARGO_TARGET_DIR="$out/target-$name" "$cargo" build --release --offline \
      --config "$out/cargo-config.toml" ${features:+--features "$features"} --quiet)
  cp "$out/target-$name/release/libencoding_rs_rival.so" "$out/libencoding_rs_rival_$name.so"
}
build default "" ""
build fast_hangul fast-hangul-encode ""
build native "" "-C target-cpu=native"
build native_fast_hangul fast-hangul-encode "-C target-cpu=native"
echo "build_encoding_rs.sh: four builds in $out"
