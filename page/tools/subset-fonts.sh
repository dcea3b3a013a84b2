#!/usr/bin/env bash
# Makes the page's two fonts, fonts/Geist.woff2 and fonts/GeistMono.woff2, from the variable fonts
# of the npm package geist: the weight axis cut to 400–600, the characters to those the page
# writes. Run by hand when the fonts change; the results are committed with the package's licence
# (OFL.txt).
#
#   bash tools/subset-fonts.sh                 fetch geist, subset, check, write fonts/
#   bash tools/subset-fonts.sh --check FONT…   only check fonts (weight range and characters)
#
# Needs Debian's python3-fonttools and python3-brotli (called through /usr/bin/python3, so that
# another python on PATH does not hide them).
set -euo pipefail
page=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
geist=geist@1.10.0

# What pyftsubset keeps: printable ASCII, Latin-1, the general punctuation block up to U+2027,
# the minus sign, almost-equal and infinity. Geist lacks part of that block (U+2010–2012,
# U+2015–2017, U+201B, U+201F, U+2023–2025, U+2027) and the soft hyphen, so the check below asks
# for the characters that the page writes rather than for the whole ranges.
unicodes="U+0020-007E,U+00A0-00FF,U+2010-2027,U+2212,U+2248,U+221E"

check() {  # check FONT…: fails naming every font whose weights or characters fall short
  "$python" - "$@" <<'PY'
import sys
from fontTools.ttLib import TTFont

required = set(range(0x20, 0x7F)) | (set(range(0xA0, 0x100)) - {0xAD})
required |= {ord(c) for c in "‘’“”–—…•−≈∞"}
failed = False
for path in sys.argv[1:]:
    font = TTFont(path)
    problems = []
    axes = font["fvar"].axes if "fvar" in font else []
    weights = [(a.minValue, a.maxValue) for a in axes if a.axisTag == "wght"]
    if weights != [(400, 600)]:
        problems.append(f"weight axis {weights} is not 400–600")
    missing = sorted(required - set(font.getBestCmap()))
    if missing:
        problems.append("missing " + " ".join(f"U+{c:04X}" for c in missing))
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    failed = failed or bool(problems)
sys.exit(1 if failed else 0)
PY
}

if [[ ${1:-} == --check ]]; then
  shift
  check "$@"
  exit
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm pack, not a dependency: the package's peer dependency on next would break npm ci.
(cd "$work" && npm pack "$geist" --silent >/dev/null && tar -xzf geist-*.tgz)
for family in Geist GeistMono; do
  source=$(find "$work/package" -name "$family-Variable.woff2")
  "$python" -m fontTools.varLib.instancer -q "$source" wght=400:600 -o "$work/$family.ttf"
  "$python" -m fontTools.subset "$work/$family.ttf" --unicodes="$unicodes" --drop-tables+=meta \
    --flavor=woff2 --output-file="$work/$family.woff2"
done
check "$work/Geist.woff2" "$work/GeistMono.woff2"
cp "$work/Geist.woff2" "$work/GeistMono.woff2" "$page/fonts/"
cp "$work/package/LICENSE.txt" "$page/fonts/OFL.txt"
wc -c "$page/fonts/"*.woff2
