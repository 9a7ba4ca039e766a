#!/usr/bin/env bash
# Counts of wiring through globals, each one grep over the tracked sources
# (tests and benchmarks left out), so a change in the wiring shows as a number.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

skip=(':!*/tests/*' ':!*/bench/*')

count() { grep -c . || true; }
# A pattern that no longer matches anything counts as zero, not as a failure.
g() { git grep "$@" || true; }

# Header lines that store or pass a callable.
functions=$(g 'std::function<' -- '*.h' "${skip[@]}" | count)
# Service and hook tables.
tables=$(g -E '\bstruct \w*(Services|Hooks)\b' -- '*.h' '*.cpp' "${skip[@]}" | { grep -v ';$' || true; } | count)
# Free or static setters and installers declared in headers.
setters=$( {
    g -E '^\s*static [^=(]*\b(set|install)[A-Z]\w*\(' -- '*.h' "${skip[@]}"
    g -E '^(\w[^=(]*\s)?(set|install)[A-Z]\w*\(' -- '*.h' "${skip[@]}"
} | count)
# Setters registered for the launch check.
launchHooks=$(g -E 'core::LaunchHook \w+(\[\])?\s*[{=]' -- '*.cpp' "${skip[@]}" | count)
# Process-wide instances reached by name.
shared=$(g -E 'static .*&\s*shared\(\)' -- '*.h' "${skip[@]}" | count)

printf '%-34s %s\n' "std::function< in headers" "$functions" \
    "*Services/*Hooks structs" "$tables" \
    "free or static set*/install*" "$setters" \
    "launch-hook registrations" "$launchHooks" \
    "static ... &shared()" "$shared"
