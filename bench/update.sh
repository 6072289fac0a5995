#!/usr/bin/env bash
# Measures the update download: a random installer of 10 MB and of 100 MB,
# signed with a throwaway minisign key (pre-hashed form, minisign's default),
# served from loopback by node; the update_install path downloads, hashes and
# verifies it while curl writes the same file in the same run.
# Needs minisign (apt-get install minisign) and curl. RUNS sets the runs per size.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v minisign >/dev/null || { echo "bench/update.sh needs minisign (apt-get install minisign)" >&2; exit 1; }
runs=${RUNS:-5}
out=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$out"' EXIT

g++ -std=c++20 -O2 -Idesktop/src -DBRIMVALE_VERSION='"0.2.0"' -DBRIMVALE_SERVICE_URL='"http://127.0.0.1:9"' \
  -DBRIMVALE_UPDATE_PUBKEY='"unused"' \
  bench/update_download.cpp desktop/src/updater.cpp desktop/src/update_feed.cpp desktop/src/minisign.cpp \
  desktop/src/core/text.cpp desktop/src/platform/http.cpp desktop/src/platform/download_file.cpp \
  desktop/src/platform/process.cpp desktop/src/platform/lines.cpp \
  -o "$out/update_download" -pthread -lcurl -lsodium

minisign -G -W -p "$out/bench.pub" -s "$out/bench.key" >/dev/null
key=$(sed -n 2p "$out/bench.pub")
for mb in 10 100; do
  head -c "$((mb * 1000000))" /dev/urandom > "$out/installer-$mb"
  minisign -S -s "$out/bench.key" -m "$out/installer-$mb" -x "$out/installer-$mb.minisig" >/dev/null
done
rm -f "$out/bench.key"

node -e '
  const http = require("http"), fs = require("fs"), path = require("path");
  const dir = process.argv[1];
  const srv = http.createServer((req, res) => {
    const file = path.join(dir, path.basename(req.url));
    let st;
    try { st = fs.statSync(file); } catch { res.writeHead(404); return res.end(); }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": st.size });
    fs.createReadStream(file, { highWaterMark: 1 << 20 }).pipe(res);
  });
  srv.listen(0, "127.0.0.1", () => console.log(srv.address().port));
' "$out" > "$out/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")

for mb in 10 100; do
  "$out/update_download" measure "http://127.0.0.1:$port/installer-$mb" "$out/installer-$mb.minisig" "$key" \
    "$(command -v curl)" "$runs" "$((mb * 1000000))" 2> >(grep -v 'progress events' >&2)
done
