#!/usr/bin/env bash
# The release archive as scripts/package makes it from a built tree: its name
# and layout, a digest file that matches the relay it holds, and, with a
# certificate made here, an Authenticode signature that osslsigncode accepts;
# the signing password never shows in the output.
# Usage: check-package.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
set -euo pipefail
src=$1 build=$2 work=$3 version=$4
name=quarnel_updater-$version-windows-x86_64
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The layout docs/shipping.md states, file by file.
cat >want.txt <<LIST
$name/
$name/bin/
$name/bin/quarnel_updater.exe
$name/bin/quarnel_updater.exe.sha256
$name/bin/quarnel_updater_launch.dll
$name/bin/quarnel_updater_launcher.exe
$name/include/
$name/include/quarnel_updater/
$name/include/quarnel_updater/launch.h
$name/include/quarnel_updater/launch_c.h
$name/include/quarnel_updater/outcome.h
$name/lib/
$name/lib/cmake/
$name/lib/cmake/quarnel_updater/
$name/lib/cmake/quarnel_updater/quarnel_updaterConfig.cmake
$name/lib/cmake/quarnel_updater/quarnel_updaterConfigVersion.cmake
$name/lib/cmake/quarnel_updater/quarnel_updaterTargets-release.cmake
$name/lib/cmake/quarnel_updater/quarnel_updaterTargets.cmake
$name/lib/libquarnel_updater_launch.a
$name/lib/libquarnel_updater_launch.dll.a
$name/lib/quarnel_updater_launch.lib
$name/share/
$name/share/doc/
$name/share/doc/quarnel_updater/
$name/share/doc/quarnel_updater/LICENSE
$name/share/doc/quarnel_updater/LICENSE.zlib
$name/share/quarnel_updater/
$name/share/quarnel_updater/quarnel-updater-$version.tgz
$name/share/quarnel_updater/embed-keys
$name/share/quarnel_updater/sign-update
LIST

# Unpacks $1's archive into $1/x and checks its layout and digest file.
check_archive() {
  local zip=$1/$name.zip
  [ -f "$zip" ] || fail "no $zip"
  zipinfo -1 "$zip" | sort >"$1/got.txt"
  [ -f "$1/quarnel-updater-$version.tgz" ] || fail "no npm package beside $zip"
  diff -u <(sort want.txt) "$1/got.txt" || fail "archive layout differs from the one in docs/shipping.md"
  unzip -q "$zip" -d "$1/x"
  (cd "$1/x/$name/bin" && sha256sum -c --quiet quarnel_updater.exe.sha256) ||
    fail "the digest file does not match the relay in the archive"
  cmp -s "$1/x/$name/share/doc/quarnel_updater/LICENSE" "$src/LICENSE" || fail "LICENSE differs"
}

# Unsigned: the relay is the built one, byte for byte, and carries no signature.
env -u QU_SIGN_PFX "$src/scripts/package" --prebuilt "$build" plain >plain.log 2>&1 ||
  { cat plain.log; fail "package without signing"; }
check_archive plain
cmp -s "plain/x/$name/bin/quarnel_updater.exe" "$build/quarnel_updater.exe" ||
  fail "unsigned archive holds another relay than the build's"
if osslsigncode verify -in "plain/x/$name/bin/quarnel_updater.exe" >plain-verify.log 2>&1; then
  fail "an unsigned relay passed verification"
fi

# A code-signing certificate and its PKCS#12 file, made on the spot.
password="pw $RANDOM$RANDOM with spaces"
printf '%s' "$password" >password
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=quarnel_updater test publisher" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" >openssl.log 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.pfx -passout file:password \
  >>openssl.log 2>&1

QU_SIGN_PFX=$work/signer.pfx QU_SIGN_PFX_PASSWORD=$password \
  "$src/scripts/package" --prebuilt "$build" signed >signed.log 2>&1 ||
  { cat signed.log; fail "package with signing"; }
cat signed.log
grep -qF "$password" signed.log && fail "the password was printed"
check_archive signed
exe=signed/x/$name/bin/quarnel_updater.exe
cmp -s "$exe" "$build/quarnel_updater.exe" && fail "the signed relay is the unsigned one"
osslsigncode verify -CAfile cert.pem -in "$exe" >verify.log 2>&1 ||
  { cat verify.log; fail "osslsigncode verify refused the signed relay"; }
grep -q "Signature verification: ok" verify.log || { cat verify.log; fail "no verified signature"; }
grep -q "quarnel_updater test publisher" verify.log || { cat verify.log; fail "another signer"; }

# A wrong password: no archive, an error, and still no password in the output.
if QU_SIGN_PFX=$work/signer.pfx QU_SIGN_PFX_PASSWORD="not $password" \
  "$src/scripts/package" --prebuilt "$build" wrong >wrong.log 2>&1; then
  fail "signing with a wrong password succeeded"
fi
grep -qF "$password" wrong.log && fail "the password was printed"
[ ! -e "wrong/$name.zip" ] || fail "an archive was made although signing failed"
# A PKCS#12 file without a password, and no password given.
openssl pkcs12 -export -inkey key.pem -in cert.pem -out nopass.pfx -passout pass: >>openssl.log 2>&1
env -u QU_SIGN_PFX_PASSWORD QU_SIGN_PFX=$work/nopass.pfx \
  "$src/scripts/package" --prebuilt "$build" nopass >nopass.log 2>&1 ||
  { cat nopass.log; fail "package with a certificate without password"; }
check_archive nopass
osslsigncode verify -CAfile cert.pem -in "nopass/x/$name/bin/quarnel_updater.exe" >nopass-verify.log 2>&1 ||
  { cat nopass-verify.log; fail "osslsigncode verify refused the relay signed without password"; }

# Publisher keys: put in by the package step before signing, and by a
# publisher into the released relay with the shipped script alone; either
# way the Authenticode signature covers them and verifies.
openssl ecparam -name prime256v1 -genkey -noout -out publisher.pem 2>>openssl.log
openssl pkey -in publisher.pem -pubout -out publisher.pub 2>>openssl.log
QU_PUBLISHER_KEYS=$work/publisher.pub QU_SIGN_PFX=$work/nopass.pfx \
  "$src/scripts/package" --prebuilt "$build" keyed >keyed.log 2>&1 ||
  { cat keyed.log; fail "package with publisher keys"; }
check_archive keyed
exe=keyed/x/$name/bin/quarnel_updater.exe
"$src/scripts/embed-keys" --show "$exe" | grep -q "^key 1: sha256 " ||
  fail "the packaged relay carries no key"
osslsigncode verify -CAfile cert.pem -in "$exe" >keyed-verify.log 2>&1 ||
  { cat keyed-verify.log; fail "the signature of the relay with keys does not verify"; }

embed=plain/x/$name/share/quarnel_updater/embed-keys
cp "plain/x/$name/bin/quarnel_updater.exe" publisher.exe
"$embed" publisher.exe publisher.pub >/dev/null || fail "embed-keys on the released relay"
"$embed" --show publisher.exe | grep -q "^key 1: " || fail "the released relay took no key"
osslsigncode sign -pkcs12 nopass.pfx -h sha256 -in publisher.exe -out publisher-signed.exe \
  >>keyed-verify.log 2>&1 || fail "signing the relay with keys"
osslsigncode verify -CAfile cert.pem -in publisher-signed.exe >>keyed-verify.log 2>&1 ||
  { cat keyed-verify.log; fail "the publisher's signature does not verify"; }
# Keys put into a signed relay would break its signature: refused.
if "$embed" publisher-signed.exe publisher.pub >embed-signed.log 2>&1; then
  fail "embed-keys changed a signed relay"
fi
grep -q "already Authenticode-signed" embed-signed.log || { cat embed-signed.log; fail "no reason"; }
echo "release archive $name.zip: layout, digest and signature ok"
