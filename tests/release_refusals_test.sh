#!/usr/bin/env bash
# release_refusals_test.sh: scripts/release.sh in a clone of the repository refuses, with one
# line naming the file and status 1, a commit whose changelog, metainfo or manual page says
# another version than CMakeLists.txt's project(), and a working tree that differs from the
# commit; dist/ stays as it was. Needs root, as the release does, and a git checkout.
# Usage: release_refusals_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root, as scripts/release.sh does: skipped"; exit 77; }
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null ||
  { echo "not a git checkout: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# what to change | how (a sed script) | commit it? | the line must name
cases=(
  "packaging/changelog|1s/(1\.0\.0)/(1.0.1)/|yes|packaging/changelog says version '1.0.1'"
  "packaging/org.example.lumevra.metainfo.xml|s/release version=\"1\.0\.0\"/release version=\"1.1.0\"/|yes|metainfo.xml says version '1.1.0'"
  "packaging/lumevra.6|1s/Lumevra 1\.0\.0/Lumevra 2.0.0/|yes|lumevra.6 says version '2.0.0'"
  "README.md|1s/\$/ changed/|no|the working tree differs from the commit"
)
for case in "${cases[@]}"; do
  IFS='|' read -r file edit commit expected <<<"$case"
  clone=$work/clone
  rm -rf "$clone"
  git clone -q "$source_dir" "$clone"
  version=$(sed -n 's/^project(Lumevra VERSION \([0-9.]*\).*/\1/p' "$clone/CMakeLists.txt")
  expected=${expected//1.0.0/$version}
  sed -i "$edit" "$clone/$file"
  git -C "$clone" diff --quiet && { fail "$file: the edit changed nothing"; continue; }
  if [ "$commit" = yes ]; then
    git -C "$clone" -c user.name=test -c user.email=test@example.org commit -qam "another version"
  fi
  mkdir "$clone/dist"
  echo "an earlier release" >"$clone/dist/SHA256SUMS"
  status=0
  timeout 120 bash "$clone/scripts/release.sh" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ $status -eq 1 ] || fail "$file: status $status, not 1"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$file: not one line: $(cat "$work/err")"
  grep -qF -- "$expected" "$work/err" || fail "$file: the line does not say \"$expected\": $(cat "$work/err")"
  [ "$(ls "$clone/dist")" = SHA256SUMS ] && [ "$(cat "$clone/dist/SHA256SUMS")" = "an earlier release" ] ||
    fail "$file: dist/ changed"
  [ ! -e "$clone/build-release" ] || fail "$file: it started building"
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases passed"
exit $((failures > 0))
