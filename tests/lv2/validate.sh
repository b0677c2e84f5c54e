#!/usr/bin/env bash
# The installed bundle against the LV2 specification's schemas (lv2_validate,
# with sordi), then as lilv lists it (lv2info): every port of the plugin,
# its four presets.
#   validate.sh BUNDLES MAKE_TTL     BUNDLES: the prefix's lib/lv2
set -euo pipefail
bundles=$(realpath "$1")
make_ttl=$2
bundle=$bundles/subsynth.lv2
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || { echo "$report"; exit 1; }
grep -q '^Found 0 errors' <<<"$report" || { echo "$report"; exit 1; }
# sordi reads every file as Turtle, with no error.
for ttl in "$bundle"/*.ttl; do
    sordi "$ttl" "file://$ttl" >/dev/null || { echo "sordi refuses $ttl"; exit 1; }
done
listing=$(LV2_PATH=$bundles lv2info urn:subsynth:synth)
status=0
while read -r symbol; do
    if ! grep -q "Symbol:[[:space:]]*$symbol\$" <<<"$listing"; then
        echo "lv2info lists no port $symbol"
        status=1
    fi
done < <("$make_ttl" --symbols)
for preset in lowsaw sweepsaw droptom twinsaw; do
    grep -q "^[[:space:]]*$preset\$" <<<"$listing" || { echo "lv2info lists no preset $preset"; status=1; }
done
[[ $status -eq 0 ]] && echo "validate: the bundle is valid and lv2info lists every port"
exit $status
