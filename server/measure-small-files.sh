#!/usr/bin/env bash
# Measures what an upload of many small files costs mirabold-server: curl
# announces N files of 1-8 KiB, then for each file posts its one chunk and
# reads the upload state, as the client does, on one keep-alive HTTPS
# connection, and sends the upload. Prints the seconds taken and the CPU
# seconds of the server for init, chunks, states and send.
#   server/measure-small-files.sh <path to mirabold-server> [files (default 1000)]
set -euo pipefail
server=${1:?path to mirabold-server}
count=${2:-1000}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir "$work/files"
RANDOM=1
for i in $(seq 0 $((count - 1))); do
    head -c $((1024 + RANDOM % (7 * 1024 + 1))) /dev/urandom > "$work/files/$i"
done
# One line per file: id, size, digest.
(cd "$work/files" && for i in $(seq 0 $((count - 1))); do echo "$i"; done | xargs stat -c '%n %s' \
    | paste -d' ' - <(for i in $(seq 0 $((count - 1))); do echo "$i"; done | xargs md5sum | cut -d' ' -f1)) \
    > "$work/list"
total=$(awk '{ t += $2 } END { print t }' "$work/list")
form="$work/init.form"
awk '{ printf "files[%d][md5]=%s&files[%d][name]=f%d.bin&files[%d][size]=%d&", $1, $3, $1, $1, $1, $2 }' \
    "$work/list" > "$form"
printf 'number_of_files=%d&total_size=%d&' "$count" "$total" >> "$form"

"$server" --data-dir "$work/data" --ready-file "$work/ready" --account bench@mirabold.test:bench-password 2>/dev/null &
pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.05; done
port=$(sed 's/.*"https_port":\([0-9]*\).*/\1/' "$work/ready")
base="https://127.0.0.1:$port/client"
ca="$work/data/ca.pem"

curl -sf --cacert "$ca" -c "$work/jar" -d 'email=bench%40mirabold.test&password=bench-password&' "$base/login" > /dev/null

# Written before the clock starts; the upload id goes in once known.
config="$work/curl.conf"
: > "$config"
first=1
while read -r i size md5; do
    [ "$first" = 1 ] || echo "next" >> "$config"
    first=0
    cat >> "$config" <<CONF
url = "$base/call_api/uploader/upload.xml"
cacert = "$ca"
cookie = "$work/jar"
silent
output = "/dev/null"
form = "chunk=@$work/files/$i;filename=mirabold_chunk;type=text/plain"
form = "chunk_id=1"
form = "chunk_md5=$md5"
form = "chunk_size=$size"
form = "file_id=$i"
form = "upload_id=@UPLOAD_ID@"
header = "Expect:"
next
url = "$base/call_api/uploader/get_state.xml?upload_id=@UPLOAD_ID@"
cacert = "$ca"
cookie = "$work/jar"
silent
output = "$work/state.xml"
CONF
done < "$work/list"

cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
ticks=$(getconf CLK_TCK)
before=$(cpu)
start=$(date +%s.%N)

upload_id=$(curl -sf --cacert "$ca" -b "$work/jar" --data-binary "@$form" "$base/call_api/uploader/init.xml" \
    | sed -n 's:.*<data>\(.*\)</data>.*:\1:p')
[ -n "$upload_id" ] || { echo "init failed" >&2; exit 1; }

sed -i "s/@UPLOAD_ID@/$upload_id/" "$config"
curl_times=$( { /usr/bin/time -f '%U %S' curl -K "$config" > /dev/null; } 2>&1 )

sent=$(curl -sf --cacert "$ca" -b "$work/jar" \
    -d "message=&recipients=a%40example.com&subject=bench&upload_id=$upload_id&" "$base/call_api/exchange/send.xml")
end=$(date +%s.%N)
after=$(cpu)

case "$sent" in
*"<status>1</status>"*) ;;
*) echo "the upload was not sent: $sent" >&2; exit 1 ;;
esac
finished=$(grep -o '<is_finished>1</is_finished>' "$work/state.xml" | wc -l)
[ "$finished" -eq "$count" ] || { echo "only $finished of $count files finished" >&2; exit 1; }

awk -v s="$start" -v e="$end" -v n="$count" -v b="$total" -v sb="$before" -v sa="$after" -v t="$ticks" \
    -v c="$curl_times" 'BEGIN {
    split(c, ct, " ");
    printf "files %d\nbytes %d\nseconds %.2f\nserver_cpu_s %.2f\ncurl_cpu_s %.2f\n",
        n, b, e - s, (sa - sb) / t, ct[1] + ct[2] }'
