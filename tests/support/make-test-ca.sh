#!/usr/bin/env bash
# Makes a throwaway certificate authority and a server certificate it signed for 127.0.0.1 and
# localhost, valid for a day: <folder>/ca.pem, <folder>/server.pem (the chain) and
# <folder>/server.key.
# Usage: make-test-ca.sh <folder>
set -euo pipefail
folder=$1
mkdir -p "$folder"
cd "$folder"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=Talvo test authority" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
  -extfile server.ext -out server.crt 2>/dev/null
cat server.crt ca.pem >server.pem
chmod 600 ca.key server.key
