#!/usr/bin/env bash
# Measures how fast mirabold-server takes an upload: curl posts N chunks of
# 4 MiB as multipart requests on one keep-alive HTTPS connection, the way
# the client sends them. Prints MB/s and the CPU seconds of server and curl.
#   server/measure-upload.sh <path to mirabold-server> [chunks (default 256)]
set -euo pipefail
server=${1:?path to mirabold-server}
chunks=${2:-256}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

chunk_size=$((4 * 1024 * 1024))
head -c "$chunk_size" /dev/urandom > "$work/chunk"
chunk_md5=$(md5sum "$work/chunk" | cut -d' ' -f1)
file_md5=$(for _ in $(seq "$chunks"); do cat "$work/chunk"; done | md5sum | cut -d' ' -f1)
total=$((chunk_size * chunks))

"$server" --data-dir "$work/data" --ready-file "$work/ready" --account bench@mirabold.test:bench-password 2>/dev/null &
pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.05; done
port=$(sed 's/.*"https_port":\([0-9]*\).*/\1/' "$work/ready")
base="https://127.0.0.1:$port/client"
ca="$work/data/ca.pem"

curl -sf --cacert "$ca" -c "$work/jar" -d 'email=bench%40mirabold.test&password=bench-password&' "$base/login" > /dev/null
upload_id=$(curl -sf --cacert "$ca" -b "$work/jar" \
    -d "files[0][md5]=$file_md5&files[0][name]=big.bin&files[0][size]=$total&number_of_files=1&total_size=$total&" \
    "$base/call_api/uploader/init.xml" | sed -n 's:.*<data>\(.*\)</data>.*:\1:p')

config="$work/curl.conf"
: > "$config"
for i in $(seq "$chunks"); do
    [ "$i" -gt 1 ] && echo "next" >> "$config"
    cat >> "$config" <<CONF
url = "$base/call_api/uploader/upload.xml"
cacert = "$ca"
cookie = "$work/jar"
silent
output = "/dev/null"
form = "chunk=@$work/chunk;filename=mirabold_chunk;type=text/plain"
form = "chunk_id=$i"
form = "chunk_md5=$chunk_md5"
form = "chunk_size=$chunk_size"
form = "file_id=0"
form = "upload_id=$upload_id"
header = "Expect:"
CONF
done

cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
ticks=$(getconf CLK_TCK)
before=$(cpu)
start=$(date +%s.%N)
curl_times=$( { /usr/bin/time -f '%U %S' curl -K "$config" > /dev/null; } 2>&1 )
end=$(date +%s.%N)
after=$(cpu)

state=$(curl -sf --cacert "$ca" -b "$work/jar" "$base/call_api/uploader/get_state.xml?upload_id=$upload_id")
case "$state" in
*"<calculated_md5>$file_md5</calculated_md5>"*) ;;
*) echo "upload did not complete intact: $state" >&2; exit 1 ;;
esac

awk -v s="$start" -v e="$end" -v b="$total" -v sb="$before" -v sa="$after" -v t="$ticks" -v c="$curl_times" 'BEGIN {
    split(c, ct, " ");
    printf "bytes %d\nseconds %.2f\nMB_per_s %.1f\nserver_cpu_s %.2f\ncurl_cpu_s %.2f\n",
        b, e - s, b / 1048576 / (e - s), (sa - sb) / t, ct[1] + ct[2] }'
