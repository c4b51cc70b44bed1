#!/usr/bin/env bash
# Relays that carry publisher keys, and signatures made by openssl, for the
# end-to-end signature tests.  Usage: make_signed_fixtures.sh RELAY FIXTURES OUT
#   OUT/relay-a.exe    the relay with key a, by scripts/embed-keys
#   OUT/relay-ab.exe   with keys a and b
#   OUT/good.zip.sig.a, OUT/good.zip.sig.b   FIXTURES/good.zip signed by a, by b
#                                             (scripts/sign-update, openssl dgst)
#   OUT/other.sig.a    another archive's signature by a
set -euo pipefail
relay=$1 fixtures=$2 out=$3
root=$(cd "$(dirname "$0")/../../../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
for k in a b; do
  openssl ecparam -name prime256v1 -genkey -noout -out "$out/$k.pem"
  openssl pkey -in "$out/$k.pem" -pubout -out "$out/$k.pub"
done
cp "$relay" "$out/relay-a.exe"
cp "$relay" "$out/relay-ab.exe"
"$root/scripts/embed-keys" "$out/relay-a.exe" "$out/a.pub" >/dev/null
"$root/scripts/embed-keys" "$out/relay-ab.exe" "$out/a.pub" "$out/b.pub" >/dev/null
"$root/scripts/sign-update" "$out/a.pem" "$fixtures/good.zip" "$out/good.zip.sig.a" >/dev/null
# The documented command line alone.
openssl dgst -sha256 -sign "$out/b.pem" -out "$out/good.zip.sig.b" "$fixtures/good.zip"
"$root/scripts/sign-update" "$out/a.pem" "$fixtures/refused.zip" "$out/other.sig.a" >/dev/null
