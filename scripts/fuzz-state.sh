#!/bin/sh
# Fuzzes the readers of plugin states and preset files with libFuzzer, ASan
# and UBSan, each for a bounded time: the VST2 state reader and the
# .fxp/.fxb reader (fuzz/fuzz_vst2state, fuzz/fuzz_fxb), the VST3 state blob
# reader (fuzz/fuzz_vst3state) and the .vstpreset reader with its windows
# (fuzz/fuzz_vstpreset). Not part of the normal test run.
#
#   sh scripts/fuzz-state.sh [seconds per target, default 60] [build dir, default build/fuzz-state] [targets]
#
# targets: any of vst2state fxb vst3state vstpreset (default: all four).
# Configures a clang tree with PELORIN_FUZZ=ON, builds the targets, seeds
# each corpus with a few small well-formed inputs, and runs each target. A
# crash, leak, hang (-timeout, 10 s) or, for the VST3 readers, a single
# allocation of 16 MB or more (-malloc_limit_mb; inputs are at most 64 KB)
# stops the script with status 1 and leaves its input as
# <build dir>/findings/<target>-*; the corpus grows in <build dir>/corpus.
set -eu
cd "$(dirname "$0")/.."
TIME="${1:-60}"
BUILD="${2:-build/fuzz-state}"
TARGETS="${3:-vst2state fxb vst3state vstpreset}"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_FUZZ=ON -DPELORIN_SANITIZE= >/dev/null
cmake --build "$BUILD" --target fuzz_vst2state fuzz_fxb fuzz_vst3state fuzz_vstpreset

# Seeds. State inputs start with two bytes that choose the plugin model
# (see fuzz_vst2state.cpp): 0x04 0x0B is KeepEdits on, 3 parameters, 1 program.
seeds="$BUILD/corpus/vst2state"
mkdir -p "$seeds"
# version -9, flags, ChunkSize 0, Program 0, 3 values, 1 name
printf '\004\013\367\377\377\377\001\000\000\000\000\000\000\000\000\003\000\000\000\000\000\200\077\000\000\000\077\000\000\200\076\001\000\000\000Lead\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' > "$seeds/v9-values"
# version -9 of a chunk plugin: ChunkSize 4, Program 0, chunk
printf '\001\013\367\377\377\377\010\004\000\000\000\000\000\000\000abcd' > "$seeds/v9-chunk"
# version 0: two values, no names; version -5 with a trailing program; the empty state
printf '\000\012\002\000\000\000\000\000\200\077\000\000\000\077' > "$seeds/v0"
printf '\000\012\373\377\377\377\000\000\000\000\001\000\000\000\000\000\200\077\000\000\000\000\000\000\000\000' > "$seeds/v5"
printf '\000\012\100\342\001\000' > "$seeds/empty"

seeds="$BUILD/corpus/fxb"
mkdir -p "$seeds"
# a program of one value, an opaque program of size 0, a bank of one program
printf 'CcnK\000\000\000\064FxCk\000\000\000\001PtPg\000\000\000\001\000\000\000\001Lead\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\077\200\000\000' > "$seeds/fxck"
printf 'CcnK\000\000\000\064FPCh\000\000\000\001PtCk\000\000\000\001\000\000\000\001Name\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000chunk' > "$seeds/fpch"
{
  printf 'CcnK\000\000\000\230FxBk\000\000\000\001PtPg\000\000\000\001\000\000\000\001'
  head -c 128 /dev/zero
  cat "$BUILD/corpus/fxb/fxck"
} > "$seeds/fxbk"

# VST3 state blobs: a first byte that chooses the model (bit 0 a controller,
# bit 1 one object for both, bit 2 Properties flag 2), then the blob.
seeds="$BUILD/corpus/vst3state"
mkdir -p "$seeds"
{
  printf '\001\001\000\000\000\001\000\000\000\100\000\000\000\000\000\000\000'
  head -c 64 /dev/zero
  printf '\003\000\000\000\010\000\000\000\000\000\000\000ABCDEFGH'
  printf '\002\000\000\000\004\000\000\000\000\000\000\000ctrl'
} > "$seeds/three-chunks"
# version 0, a wrapper around a component chunk, then a chunk of another ID
printf '\003\000\000\000\000\000\000\000\000\020\000\000\000\000\000\000\000\003\000\000\000\004\000\000\000\000\000\000\000wrap\011\000\000\000\001\000\000\000\000\000\000\000x' > "$seeds/wrapped"
printf '\005\001\000\000\000' > "$seeds/version-only"

# .vstpreset files: a first byte that chooses the model (bit 0 a controller,
# then three 2-bit answers), eight bytes of seek and read pattern, then the
# file: the class of our instrument, "Comp" (8 bytes at 48), "Cont" (4 bytes
# at 56), the list at 60.
seeds="$BUILD/corpus/vstpreset"
mkdir -p "$seeds"
preset() {
  printf 'VST3\001\000\000\00050454C4F52494E3253594E3000000002\074\000\000\000\000\000\000\000'
  printf 'compdatactrlList\002\000\000\000'
  printf 'Comp\060\000\000\000\000\000\000\000\010\000\000\000\000\000\000\000'
  printf 'Cont\070\000\000\000\000\000\000\000\004\000\000\000\000\000\000\000'
}
{ printf '\001\000\004\010\014\021\045\067\377'; preset; } > "$seeds/comp-cont"
{ printf '\000\023\142\005\210\044\300\001\016'; preset; } > "$seeds/comp-only"

mkdir -p "$BUILD/findings"
for target in $TARGETS; do
  limit=""
  case "$target" in
    vst3state|vstpreset) limit="-malloc_limit_mb=16" ;;
  esac
  echo "== fuzz_$target for $TIME s"
  "$BUILD/fuzz/fuzz_$target" -max_total_time="$TIME" -max_len=65536 -timeout=10 -rss_limit_mb=1024 $limit \
    -print_final_stats=1 -artifact_prefix="$BUILD/findings/$target-" "$BUILD/corpus/$target"
done
