#!/usr/bin/env bash
# scripts/release --selftest, and the ctest test release_selftest: makes the release of HEAD, a rebuild with
# the same version numbers but another version text (as two untagged commits are), and a newer one (the
# next patch version), all of the same commit, and checks what an administrator relies on:
#   - the zip holds exactly the expected files, and its SHA256SUMS matches them;
#   - the programs carry a valid signature, and without it are the release's unsigned programs;
#   - the unpacked programs start and carry the version (tests/release's release_tests.exe run against them);
#   - in a Wine prefix of its own: the MSI installs silently into a chosen folder, the installed smssend reads
#     the settings of the data folder; the rebuild and then the newer MSI, without INSTALLDIR, each replace
#     the installed one in the same folder; the older one then refuses to go over it; uninstalling leaves no
#     folder, no registration and the data folder as it was.
# Ends with "N passed, M failed" and fails when a check did.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/winenv.sh"
winenv_without_aslr "$0" "$@"
build=${SMS_BUILD_DIR:-$root/build}
work=$(mktemp -d /tmp/smsselftest.XXXXXX)
trap 'winenv_stop; rm -rf "$work"' EXIT
trap "exit 130" INT TERM

# Every Windows program here ends within seconds; one that hangs is stopped here, not by ctest's time-out.
WINE_BOUND_S=300
passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
# check "what" command...: one check, passed when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
not() { ! "$@"; }
same_text() {  # same_text "what" expected actual
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1"; diff <(echo "$2") <(echo "$3") | sed 's/^/     /'; fi
}

# --- the two releases
SMS_DIST_DIR=$work/old bash "$root/scripts/release" 2>"$work/release-old.log" || { cat "$work/release-old.log"; exit 1; }
read -r _ version numeric < <(head -1 "$work/old/BUILDINFO.txt" | tr -d '()')
IFS=. read -r x y z _ <<<"$numeric"
newer=$x.$y.$((z + 1)) rebuild=$x.$y.$z-rebuild
SMS_RELEASE_VERSION=$rebuild SMS_DIST_DIR=$work/rebuild bash "$root/scripts/release" 2>"$work/release-rebuild.log" ||
  { cat "$work/release-rebuild.log"; exit 1; }
SMS_RELEASE_VERSION=$newer SMS_DIST_DIR=$work/new bash "$root/scripts/release" 2>"$work/release-new.log" ||
  { cat "$work/release-new.log"; exit 1; }
echo "releases: $version ($numeric), $rebuild and $newer"
zip=$work/old/SMS-$version.zip old_msi=$work/old/SMS-$version.msi new_msi=$work/new/SMS-$newer.msi

# --- the zip
expected="LIESMICH.txt
Lizenzen/GCC-Laufzeitbibliotheken.txt
Lizenzen/GPL-3.txt
Lizenzen/mingw-w64.txt
Lizenzen/nlohmann-json.txt
SHA256SUMS
SMS.exe
smssend.exe"
same_text "the zip lists exactly the expected files" "$expected" "$(unzip -Z1 "$zip")"
unpacked=$work/unpacked
mkdir -p "$unpacked" && unzip -q "$zip" -d "$unpacked"
check "SHA256SUMS matches every file of the zip" bash -c "cd '$unpacked' && sha256sum --check --strict --quiet SHA256SUMS"
same_text "SHA256SUMS names every other file" "$(grep -vx SHA256SUMS <<<"$expected")" \
  "$(sed 's/^[0-9a-f]\{64\}  //' "$unpacked/SHA256SUMS")"
check "dist's SHA256SUMS matches the zip and the MSI" bash -c "cd '$work/old' && sha256sum --check --strict --quiet SHA256SUMS"
check "LIESMICH.txt names the version" grep -q "SMS senden $version" "$unpacked/LIESMICH.txt"
for f in SMS.exe smssend.exe; do
  check "$f in the zip has a signature that verifies" \
    bash -c "osslsigncode verify -CAfile '$work/old/test-ca.pem' -in '$unpacked/$f' >'$work/verify.log' 2>&1"
  osslsigncode remove-signature -in "$unpacked/$f" -out "$work/$f.nosig" >/dev/null 2>&1 || true
  check "$f without its signature is the unsigned program" cmp -s "$work/$f.nosig" "$work/old/unsigned/$f"
done
check "the MSI has a signature that verifies" \
  bash -c "osslsigncode verify -CAfile '$work/old/test-ca.pem' -in '$old_msi' >'$work/verify.log' 2>&1"

# --- Wine: the programs, then the installer
winenv_start
winpath() { command wine winepath.exe -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { command wine winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
tests_exe=$build/tests/release/release_tests.exe
[ -f "$tests_exe" ] || bash "$root/scripts/build" "$build" release_tests >/dev/null
if SMS_PROGRAM_DIR=$(winpath "$unpacked") SMS_EXPECT_VERSION=$version SMS_EXPECT_VERSION_NUMERIC=$numeric \
  timeout "$WINE_BOUND_S" wine "$tests_exe" --gtest_brief=1 >"$work/release_tests.log" 2>&1; then
  ok "the zip's programs start and carry version $version (release_tests)"
else
  fail "the zip's programs start and carry version $version (release_tests)"
  grep -v '^[0-9a-f]\{4\}:' "$work/release_tests.log" | sed 's/^/     /'
fi

# The data folder smssend uses when no suite answers; its settings name an account, which --list-providers
# marks. A log entry beside them: both must outlive the uninstall.
data=$(unixpath 'C:\users\Public\Documents')/KV-ClientRoot/default
mkdir -p "$data/SMS Setup" "$data/SMS Gesendete Objekte/0"
printf 'AccountName=smstrade API\r\nFrom=Praxis\r\n' >"$data/SMS Setup/sms.txt"
printf 'Text=Hallo\r\nNumber=491711234567\r\nTime=01.02.2024 09:00\r\nAccount=smstrade API\r\n' \
  >"$data/SMS Gesendete Objekte/0/1.txt"
data_before=$(cd "$data" && find . -type f -exec sha256sum {} + | sort)

installdir='C:\Programme Test\SMS senden'
installed=$(unixpath "$installdir")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }'; }
registered() { wine reg.exe query "$uninstall_key\\$1" >/dev/null 2>&1; }
smssend() { timeout "$WINE_BOUND_S" wine "$installdir\\smssend.exe" "$@" 2>/dev/null | tr -d '\r'; }
msiexec() { timeout "$WINE_BOUND_S" wine msiexec.exe "$@" >/dev/null 2>&1; }
same_files() {  # the installed folder holds the payload of the zip in $1, byte for byte
  local f
  for f in $(grep -vx SHA256SUMS <<<"$expected"); do cmp -s "$1/$f" "$installed/$f" || return 1; done
}
rebuild_msi=$work/rebuild/SMS-$rebuild.msi
old_code=$(product_code "$old_msi") rebuild_code=$(product_code "$rebuild_msi") new_code=$(product_code "$new_msi")
three_products() {
  local codes
  codes=$(printf '%s\n' "$old_code" "$rebuild_code" "$new_code")
  [ "$(grep -c '^{[0-9A-F-]\{36\}}$' <<<"$codes")" = 3 ] && [ "$(sort -u <<<"$codes" | wc -l)" = 3 ]
}
check "the three versions are three products" three_products

check "msiexec /i /qn INSTALLDIR=... installs $version" msiexec /i "$(winpath "$old_msi")" /qn "INSTALLDIR=$installdir"
check "the chosen folder holds the zip's files" same_files "$unpacked"
list=$(smssend --list-providers)
same_text "the installed smssend lists ten providers, the configured one marked" \
  "10 * smstrade API" "$(wc -l <<<"$list") $(grep '^\*' <<<"$list")"
same_text "the installed smssend is $version" "smssend $version" "$(smssend --version)"
check "$version is registered" registered "$old_code"

check "msiexec /i /qn replaces it with $rebuild, of the same numbers" msiexec /i "$(winpath "$rebuild_msi")" /qn
same_text "the replacing smssend in the same folder is $rebuild" "smssend $rebuild" "$(smssend --version)"
check "$version is no longer registered" not registered "$old_code"

new_unpacked=$work/new-unpacked
mkdir -p "$new_unpacked" && unzip -q "$work/new/SMS-$newer.zip" -d "$new_unpacked"
check "msiexec /i /qn (no INSTALLDIR) upgrades to $newer" msiexec /i "$(winpath "$new_msi")" /qn
same_text "the upgraded smssend in the same folder is $newer" "smssend $newer" "$(smssend --version)"
check "the folder holds the newer files" same_files "$new_unpacked"
check "$rebuild is no longer registered" not registered "$rebuild_code"
check "$newer is registered" registered "$new_code"
check "nothing went to the default folder" test ! -e "$(unixpath 'C:\Program Files\SMS senden')"
check "the older MSI refuses to go over the newer" not msiexec /i "$(winpath "$old_msi")" /qn
same_text "after the refused downgrade smssend is still $newer" "smssend $newer" "$(smssend --version)"

check "msiexec /x /qn uninstalls" msiexec /x "$(winpath "$new_msi")" /qn
check "the install folder is gone" test ! -e "$installed"
check "$newer is no longer registered" not registered "$new_code"
remembered() { wine reg.exe query 'HKLM\Software\Kvn\SMS senden' /v InstallDir >/dev/null 2>&1; }
check "the remembered folder is gone from the registry" not remembered
same_text "settings and log in the data folder are untouched" "$data_before" \
  "$(cd "$data" && find . -type f -exec sha256sum {} + | sort)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
