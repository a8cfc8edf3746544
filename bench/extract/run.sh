#!/usr/bin/env bash
# Builds the corpus and the extraction benchmark, then times our extraction and readability
# on the same pages. usage: bench/extract/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
corpus="$build/bench-extract-corpus"
python3 "$here/make_corpus.py" "$corpus"
cmake --build "$build" --target extract_bench >/dev/null
echo "== extraction computation (C++)"
"$build/bench/extract/extract_bench" "$corpus" 25
echo "== readability Document(html).summary() (Python)"
/usr/bin/python3 "$here/readability_bench.py" "$corpus" 3
