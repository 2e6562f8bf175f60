#!/usr/bin/env bash
# Formats the C++ sources with the project's .clang-format, or with --check
# lists the files that do not match it and fails.
#   scripts/format.sh            rewrites every file that does not match
#   scripts/format.sh --check    changes nothing; exit 1 when a file does not match
#   scripts/format.sh FILE...    rewrites only these files
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian 12's clang-format (14); another version may format a few lines differently.
clang_format="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
[ -n "$clang_format" ] || { echo "clang-format is not installed (apt-get install clang-format)" >&2; exit 2; }

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
  else  # an unpacked source archive
    mapfile -t files < <(find bench core tests tools ui -name '*.cpp' -o -name '*.h' | sort)
  fi
fi

if [ "$check" -eq 0 ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted with .clang-format (run scripts/format.sh ${bad[*]}):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "all ${#files[@]} C++ files match .clang-format"
