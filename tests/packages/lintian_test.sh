#!/bin/sh
# lintian_test.sh DEB...: lintian's verdict on the packages. Any error fails;
# the warnings that remain are printed (the README says why each stays).
set -eu
out=$(lintian --no-tag-display-limit "$@" 2>&1) || true
printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q '^E: '; then
  echo "FAIL: lintian reports errors" >&2
  exit 1
fi
