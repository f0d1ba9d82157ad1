#!/usr/bin/env bash
# Every performance figure of kivo next to its reference, measured in one run
# on this machine, written as a table at the top of bench/README.md.
#
#   bench/run.sh <build dir> [README]
#
# Needs: <build dir>/kivo, <build dir>/bench/list_bench,
# <build dir>/bench/photo_maker, <build dir>/bench/library_maker and
# <build dir>/bench/nodes_bench, and curl, wrk, nginx (with the WebDAV
# module), sqlite3, node and vipsthumbnail on the PATH, Chromium at
# /usr/bin/chromium with node's playwright-core and s3rver in node_modules,
# and a PostgreSQL server under /usr/lib/postgresql (`make bench` installs
# them). Starts its own kivo servers, one nginx, and for the row of two
# nodes one PostgreSQL (on a Unix socket) and one s3rver, each on a free
# loopback port with its own directory under one work directory on the disk
# of the build directory (BENCH_DIR overrides the parent); everything started
# is stopped, and the work directory removed, on every way out.
#
# Only ratios mean much: client, servers and anything else running share the
# machine's cores. Each row's method is in its function below and in the
# paragraph of the README that follows the table.
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/run.sh <build dir> [README]}" && pwd)
README=${2:-$(dirname "$0")/README.md}
KIVO=$BUILD/kivo
LIST_BENCH=$BUILD/bench/list_bench
PHOTO_MAKER=$BUILD/bench/photo_maker
LIBRARY_MAKER=$BUILD/bench/library_maker
NODES_BENCH=$BUILD/bench/nodes_bench
S3_SERVER=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/s3_server.cjs
GALLERY_BENCH=$(cd "$(dirname "$0")" && pwd)/gallery_bench.mjs

# Load settings, in one place so that the README can quote them.
WRK_LOAD=(-t2 -c50 -d5s)    # rows 4 and 5: request rates
WRK_PROBE=(-t1 -c1 -d5s)    # row 8: latency of one client at a time
UPLOAD_MIB=1023             # rows 1 and 2
FILE_MIB=256                # rows 3 and 8
ROUNDS=5                    # best of this many, for the timed single requests
LIST_TIMEOUT=240            # seconds a listing may take before it counts as no answer
GALLERY_PHOTOS=150          # rows 9 and 10: one gallery view of this many photos,
GALLERY_SIZE=(4000 3000)    #   each this large,
BROWSER_CONNECTIONS=6       #   fetched over this many connections at most, as a browser does
BIG_PHOTOS=20               # row 11: thumbnails made from this many photos,
BIG_SIZE=(6000 4000)        #   each of 24 megapixels
THUMB_EDGE=512              # the long edge of kivo's thumbnails
LIBRARY_SIZES=(10000 100000 1000000)  # rows 13 to 23: generated libraries of these sizes,
LIBRARY_PHOTOS=300          #   the newest photos of each with a real file,
LIBRARY_PHOTO_SIZE=(640 480) #  this large
LIBRARY_START_S=120         #   (a start-up sweep of 1,000,000 assets takes a while)
WINDOW=200                  #   records read by ids at once
RARE_WORD=aurora            #   in 1 description in 9,973
COMMON_WORD=photo           #   in about 1 asset in 4
LIBRARY_ROUNDS=3            #   best of this many, for the server times and their references
GALLERY_ROUNDS=3            #   browser visits, each measuring every figure
NODES_SECONDS=5             # row 24: each run of the mixed load,
NODES_CLIENTS=16            #   from this many keep-alive clients

WORK=""
PIDS=()
ROWS=()
STARTED=$(date +%s)
LOAD_AT_START=$(cut -d' ' -f1 /proc/loadavg)

log() { printf '%s\n' "$*" >&2; }
die() { log "bench: $*"; exit 1; }

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- helpers

# A loopback port that was free a moment ago.
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1",
             () => { console.log(s.address().port); s.close(); });'
}

# Waits until the URL answers, or fails after $2 seconds (default 30).
wait_ready() {
  local url=$1 i
  for i in $(seq $(( ${2:-30} * 10 ))); do
    curl -sf -o /dev/null "$url" && return 0
    sleep 0.1
  done
  die "no answer from $url"
}

# Floating-point arithmetic: calc "<awk expression>".
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
# A whole number with thousands separators: 12345.6 gives 12,346.
group() {
  awk -v n="$1" 'BEGIN {
    s = sprintf("%.0f", n); out = ""
    while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
    print s out }'
}
# Bytes as MB (10^6), one decimal.
megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
# "yes" when the awk condition holds, else "no".
met() { awk "BEGIN { exit !($1) }" && echo yes || echo no; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Peak resident memory of a process so far, in MiB.
peak_rss_mib() {
  awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"
}

# Sets row number $1 of the table: figure, kivo, reference, ratio, target, met.
row() {
  local n=$1
  shift
  ROWS[n]="|$(printf ' %s |' "$@")"
  log "  $1: $2 (reference: $3, ratio $4, target $5: $6)"
}

# kivo on a free port with its data directory $1, its pid in KIVO_PID and its
# base URL in KIVO_URL. The catalogue already in that directory is served;
# $2 is how many seconds it may take to answer (default 30).
start_kivo() {
  local data=$1 port
  port=$(free_port)
  mkdir -p "$data"
  KIVO_DATA_DIR=$data KIVO_ADDR=127.0.0.1:$port "$KIVO" 2>"$data.log" &
  KIVO_PID=$!
  KIVO_DATA=$data
  PIDS+=("$KIVO_PID")
  KIVO_URL=http://127.0.0.1:$port
  wait_ready "$KIVO_URL/healthz" "${2:-30}"
}

stop_kivo() {
  kill "$KIVO_PID" 2>/dev/null || true
  wait "$KIVO_PID" 2>/dev/null || true
  forget "$KIVO_PID"
}

# Drops a process that has ended from the ones to stop on the way out, so that
# a number the system has given to a new process is never signalled.
forget() {
  local kept=() pid
  for pid in "${PIDS[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  PIDS=("${kept[@]}")
}

# nginx with its own prefix and configuration: one worker process per core
# (auto), sendfile, WebDAV PUT under /dav/ with no body size limit and the
# request bodies buffered on the same file system as the root.
start_nginx() {
  local dir=$WORK/nginx port
  port=$(free_port)
  mkdir -p "$dir/www/dav" "$dir/tmp" "$dir/logs"
  head -c 1024 /dev/urandom | base64 -w 0 | head -c 1024 >"$dir/www/1k.txt"
  cat >"$dir/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes auto;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  types { text/plain txt; image/jpeg jpg; }
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_max_body_size 0;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    location /dav/ { dav_methods PUT DELETE; create_full_put_path on; }
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" 2>"$dir/logs/stderr.log" &
  PIDS+=($!)
  NGINX_URL=http://127.0.0.1:$port
  NGINX_ROOT=$dir/www
  wait_ready "$NGINX_URL/1k.txt"
}

# Bytes per second of one curl transfer, in MB/s (10^6 bytes), counting the
# bytes sent or received, whichever is more. The reply body goes to file $1;
# the other arguments go to curl. No "Expect: 100-continue": both servers
# get the body at once.
transfer_mbps() {
  local out=$1 reply code up down secs bytes
  shift
  reply=$(curl -s -o "$out" -H 'Expect:' -w '%{http_code} %{size_upload} %{size_download} %{time_total}' "$@")
  read -r code up down secs <<<"$reply"
  [[ $code == 2* ]] || die "curl $* answered $code"
  bytes=$(( up > down ? up : down ))
  calc "$bytes / $secs / 1e6"
}

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# The "id" of the JSON object on standard input.
json_id() {
  node -e 'let s = ""; process.stdin.on("data", d => s += d).on("end", () => console.log(JSON.parse(s).id));'
}

# POST /api/assets of file $2 to the kivo at $1; prints the new asset's id.
upload() {
  curl -sf -H 'Expect:' -F "file=@$2;type=application/octet-stream" "$1/api/assets" | json_id
}

# A warning line under the table (and on the terminal now).
warn() { printf 'WARNING: %s\n' "$*" | tee -a "$WORK/warnings" >&2; }

# Requests per second of a wrk run; a run that met errors or other replies
# than 2xx and 3xx gets a warning.
wrk_rate() {
  local out
  out=$(wrk "${WRK_LOAD[@]}" "$1")
  grep -qE 'Non-2xx|Socket errors' <<<"$out" && warn "wrk $1: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | xargs)"
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

# 99th percentile latency of a wrk run, in ms.
wrk_p99_ms() {
  wrk "${WRK_PROBE[@]}" --latency "$1" | awk '
    $1 == "99%" {
      v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      f = unit == "us" ? 0.001 : unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60000 : 0
      printf "%.2f", v * f
    }'
}

# Milliseconds of the fastest of ROUNDS runs of a command (output discarded).
best_ms() {
  local best="" t0 t1 i
  for i in $(seq "$ROUNDS"); do
    t0=$(now_ms); "$@" >/dev/null || return 1; t1=$(now_ms)
    best=$(min "${best:-1e18}" $(( t1 - t0 )))
  done
  echo "$best"
}

# ---------------------------------------------------------------- the rows

# Rows 1 and 2. The same 1023 MiB file is sent by curl as a multipart form to
# POST /api/assets of a fresh kivo, and as a WebDAV PUT body (curl -T) to
# nginx, which buffers it in its body temp directory and renames it into the
# root. Both write to the same file system; dirty pages are flushed before
# each transfer. Best of two alternating rounds each. kivo's peak RSS (VmHWM)
# is read right after its uploads.
row_upload() {
  local file=$WORK/upload.bin kivo=0 ref=0 r mbps id rss
  log "upload of $UPLOAD_MIB MiB"
  head -c $(( UPLOAD_MIB << 20 )) /dev/urandom >"$file"
  start_kivo "$WORK/kivo-upload"
  for r in 1 2; do
    sync
    mbps=$(transfer_mbps /dev/null -T "$file" "$NGINX_URL/dav/upload.bin")
    ref=$(max "$ref" "$mbps")
    rm -f "$NGINX_ROOT/dav/upload.bin"
    sync
    mbps=$(transfer_mbps "$WORK/reply" -F "file=@$file;type=application/octet-stream" "$KIVO_URL/api/assets")
    kivo=$(max "$kivo" "$mbps")
    id=$(json_id <"$WORK/reply")
    curl -sf -X DELETE "$KIVO_URL/api/assets/$id"
  done
  rss=$(peak_rss_mib "$KIVO_PID")
  stop_kivo
  rm -f "$file"
  row 1 "upload of a $UPLOAD_MIB MiB file (curl multipart, loopback)" "$(group "$kivo") MB/s" \
      "nginx WebDAV PUT of the same file: $(group "$ref") MB/s" "$(calc "$kivo / $ref")" "≥ 1.5" \
      "$(met "$kivo / $ref >= 1.5")"
  row 2 "kivo peak RSS during that upload" "$rss MiB" "–" "–" "≤ 48 MiB" "$(met "$rss <= 48")"
}

# Rows 3, 4, 5 and 8 share one kivo holding a 256 MiB asset and an asset with
# 3 tags, 1 project and 1 link.
setup_small_catalogue() {
  local file=$WORK/file.bin other project
  head -c $(( FILE_MIB << 20 )) /dev/urandom >"$file"
  cp "$file" "$NGINX_ROOT/file.bin"
  start_kivo "$WORK/kivo"
  BIG_ID=$(upload "$KIVO_URL" "$file")
  head -c 1000 /dev/urandom >"$WORK/small.png"
  ONE_ID=$(upload "$KIVO_URL" "$WORK/small.png")
  other=$(upload "$KIVO_URL" "$WORK/small.png")
  project=$(curl -sf -H 'Content-Type: application/json' -d '{"name":"Bench","description":""}' \
              "$KIVO_URL/api/projects" | json_id)
  curl -sf -o /dev/null -X PATCH -H 'Content-Type: application/json' \
    -d "{\"tags\":[\"red\",\"green\",\"blue\"],\"project_ids\":[\"$project\"]}" "$KIVO_URL/api/assets/$ONE_ID"
  curl -sf -o /dev/null -H 'Content-Type: application/json' -d "{\"target_id\":\"$other\"}" \
    "$KIVO_URL/api/assets/$ONE_ID/links"
}

# Row 3: GET of the 256 MiB file, from kivo and from nginx (sendfile on), into
# /dev/null; best of ROUNDS each.
row_download() {
  local kivo=0 ref=0 i mbps
  log "download of $FILE_MIB MiB"
  for i in $(seq "$ROUNDS"); do
    mbps=$(transfer_mbps /dev/null "$NGINX_URL/file.bin")
    ref=$(max "$ref" "$mbps")
    mbps=$(transfer_mbps /dev/null "$KIVO_URL/api/assets/$BIG_ID/file")
    kivo=$(max "$kivo" "$mbps")
  done
  row 3 "download of a $FILE_MIB MiB asset file" "$(group "$kivo") MB/s" "nginx, sendfile on: $(group "$ref") MB/s" \
      "$(calc "$kivo / $ref")" "≥ 0.95" "$(met "$kivo / $ref >= 0.95")"
}

# Rows 4, 5 and 12: wrk with keep-alive connections against kivo, then
# against nginx serving a file (a 1 KB one unless $5 names another, $6 says
# what it is), back to back; the better of two such rounds. A target of
# "–" is none.
row_rate() {
  local n=$1 figure=$2 path=$3 target=$4 ref_path=${5:-/1k.txt} ref_name=${6:-"1 KB file"}
  local kivo=0 ref=0 r rate
  log "$figure"
  for r in 1 2; do
    rate=$(wrk_rate "$KIVO_URL$path")
    kivo=$(max "$kivo" "$rate")
    rate=$(wrk_rate "$NGINX_URL$ref_path")
    ref=$(max "$ref" "$rate")
  done
  local goal="≥ $target" reached
  reached=$(met "$kivo / $ref >= ${target/–/0}")
  [ "$target" = "–" ] && goal="–" reached="–"
  row "$n" "$figure, wrk ${WRK_LOAD[*]}" "$(group "$kivo") req/s" "nginx, $ref_name: $(group "$ref") req/s" \
      "$(calc "$kivo / $ref")" "$goal" "$reached"
}

# Row 8: the p99 of GET /healthz from one wrk client, first on an idle kivo,
# then while 4 curl clients upload the 256 MiB file over and over (each
# upload deleted again) for the whole wrk run. On a shared machine a p99 is
# at the mercy of the other tenants, so each is the better of two runs.
row_latency_under_uploads() {
  local idle busy i stop=$WORK/stop uploaders=()
  log "/healthz p99 under 4 uploads"
  idle=$(min "$(wrk_p99_ms "$KIVO_URL/healthz")" "$(wrk_p99_ms "$KIVO_URL/healthz")")
  for i in 1 2 3 4; do
    upload_loop "$stop" "$WORK/uploads.$i" &
    uploaders+=($!)
    PIDS+=($!)
  done
  sleep 1
  busy=$(min "$(wrk_p99_ms "$KIVO_URL/healthz")" "$(wrk_p99_ms "$KIVO_URL/healthz")")
  touch "$stop"
  wait "${uploaders[@]}"
  for i in "${uploaders[@]}"; do forget "$i"; done
  log "  uploads finished meanwhile: $(cat "$WORK"/uploads.* | wc -l)"
  row 8 "/healthz p99 while 4 clients upload $FILE_MIB MiB each (wrk --latency ${WRK_PROBE[*]})" \
      "$busy ms" "the same, no uploads: $idle ms" "$(calc "$busy / $idle")" "≤ 3 and < 5 ms" \
      "$(met "$busy / $idle <= 3 && $busy < 5")"
}

# Uploads the 256 MiB file and deletes the asset again until file $1 exists,
# adding a line to file $2 for each upload.
upload_loop() {
  local id
  while [ ! -e "$1" ]; do
    id=$(upload "$KIVO_URL" "$WORK/file.bin") && curl -s -o /dev/null -X DELETE "$KIVO_URL/api/assets/$id"
    echo >>"$2"
  done
}

# One sqlite3 statement that prints the unfiltered listing as the API writes
# it: same records, order and keys; tags and linked_asset_ids null when
# empty, project_ids [] when empty. The inner select has the API's order
# (newest first, ties by id descending).
LIST_SQL="
SELECT json_group_array(json_object(
  'id', a.id, 'filename', a.filename, 'original_name', a.original_name,
  'mime_type', a.mime_type, 'category', a.category, 'size', a.size,
  'description', a.description, 'license', a.license, 'source', a.source,
  'version', a.version, 'liked', a.liked, 'thumbnail', a.thumbnail,
  'tags', json((SELECT CASE WHEN count(*) > 0 THEN json_group_array(name) END FROM
          (SELECT t.name FROM tags t JOIN asset_tags at ON at.tag_id = t.id
           WHERE at.asset_id = a.id ORDER BY t.name))),
  'project_ids', json((SELECT json_group_array(id) FROM
          (SELECT p.id FROM projects p JOIN asset_projects ap ON ap.project_id = p.id
           WHERE ap.asset_id = a.id ORDER BY p.name))),
  'linked_asset_ids', json((SELECT CASE WHEN count(*) > 0 THEN json_group_array(other) END FROM
          (SELECT asset_id_b AS other FROM asset_links WHERE asset_id_a = a.id
           UNION SELECT asset_id_a FROM asset_links WHERE asset_id_b = a.id ORDER BY 1))),
  'created_at', a.created_at, 'updated_at', a.updated_at))
FROM (SELECT a.id, a.filename, a.original_name, a.mime_type, a.category, a.size,
        a.description, a.license, a.source, a.version, a.liked, a.thumbnail,
        a.created_at, a.updated_at
      FROM assets a %s ORDER BY a.created_at DESC, a.id DESC) a;"

list_kivo() { curl -sf --max-time "$LIST_TIMEOUT" -o "${1:-/dev/null}" "$KIVO_URL/api/assets"; }
# The listing of catalogue $1, or of its rows that WHERE clause $2 keeps.
list_sqlite() { sqlite3 "$1" "$(printf "$LIST_SQL" "${2:-}")"; }

# Whether files $1 and $2 hold the same JSON value.
same_json() {
  node -e 'const fs = require("fs"), util = require("util");
           const [a, b] = process.argv.slice(1).map(f => JSON.parse(fs.readFileSync(f)));
           process.exit(util.isDeepStrictEqual(a, b) ? 0 : 1);' "$1" "$2"
}

# A kivo serving a generated catalogue of $1 assets (bench/list_bench).
start_list_kivo() {
  local data=$WORK/kivo-list-$1
  mkdir -p "$data"
  "$LIST_BENCH" "$data/kivo.db" "$1" 0 >/dev/null || die "list_bench could not fill $1 assets"
  start_kivo "$data"
}

# Row 6: GET /api/assets of 10,000 assets with curl against one sqlite3 CLI
# statement on the same file, best of ROUNDS each; the two outputs are
# compared once as parsed JSON.
row_list_10k() {
  local kivo ref
  log "list of 10,000 assets"
  start_list_kivo 10000
  list_kivo "$WORK/api.json" || die "GET /api/assets of 10,000 assets failed"
  list_sqlite "$WORK/kivo-list-10000/kivo.db" >"$WORK/cli.json"
  same_json "$WORK/api.json" "$WORK/cli.json" ||
    warn "GET /api/assets and the sqlite3 statement gave different JSON"
  kivo=$(best_ms list_kivo) || die "GET /api/assets of 10,000 assets failed"
  ref=$(best_ms list_sqlite "$WORK/kivo-list-10000/kivo.db")
  stop_kivo
  LIST_10K_MS=$kivo
  row 6 "GET /api/assets of 10,000 assets (3 tags, 1 project, 1 link each)" "$(group "$kivo") ms" \
      "one sqlite3 CLI statement printing the same JSON: $(group "$ref") ms" "$(calc "$kivo / $ref")" \
      "≤ 0.75" "$(met "$kivo / $ref <= 0.75")"
}

# Row 7: the same listing at 100,000 assets against the 10,000 figure, and
# the peak RSS of that kivo while it lists. The peak is reset once kivo
# serves (clear_refs 5), so the start-up sweep, which here finds every file
# of the generated catalogue missing, does not count.
row_list_100k() {
  local kivo rss
  log "list of 100,000 assets"
  start_list_kivo 100000
  echo 5 >"/proc/$KIVO_PID/clear_refs"
  if kivo=$(best_ms list_kivo); then
    rss=$(peak_rss_mib "$KIVO_PID")
    row 7 "the same list at 100,000 assets" "$(group "$kivo") ms, peak RSS $rss MiB" \
        "the 10,000 figure: $(group "$LIST_10K_MS") ms" "$(calc "$kivo / $LIST_10K_MS")" \
        "≤ 11, RSS ≤ 64 MiB" "$(met "$kivo / $LIST_10K_MS <= 11 && $rss <= 64")"
  else
    rss=$(peak_rss_mib "$KIVO_PID")
    row 7 "the same list at 100,000 assets" "no answer within $LIST_TIMEOUT s, peak RSS $rss MiB" \
        "the 10,000 figure: $(group "$LIST_10K_MS") ms" "–" "≤ 11, RSS ≤ 64 MiB" "no"
  fi
  stop_kivo
}

# ---------------------------------------------------------------- thumbnails

# Makes $2 distinct JPEG photos of $3 x $4 pixels in directory $1
# (bench/photo_maker: noise over colour gradients, a few MB each).
make_photos() {
  mkdir -p "$1"
  "$PHOTO_MAKER" "$1" "$2" "$3" "$4" || die "photo_maker could not make $2 photos"
}

# Uploads every JPEG of directory $1 to the kivo running, in name order,
# and prints a line "<id> <version>" for each.
upload_photos() {
  local f replies=$WORK/replies.json
  : >"$replies"
  for f in "$1"/*.jpg; do
    curl -sf -H 'Expect:' -F "file=@$f;type=image/jpeg" "$KIVO_URL/api/assets" >>"$replies" ||
      die "upload of $f failed"
    echo >>"$replies"
  done
  node -e 'for (const line of require("fs").readFileSync(process.argv[1], "utf8").split("\n")) {
             if (line) { const a = JSON.parse(line); console.log(a.id, a.version); } }' "$replies"
}

# The URLs of route $2 ("file" or "thumbnail") of the assets listed by
# upload_photos in file $1, versioned as the page asks for them.
asset_urls() {
  awk -v base="$KIVO_URL" -v route="$2" '{ print base "/api/assets/" $1 "/" route "?v=" $2 }' "$1"
}

# GETs every URL of file $1 with at most BROWSER_CONNECTIONS transfers at
# once over kept-alive connections, as a browser loads a page's images;
# sets FETCHED_BYTES to the bytes received and FETCHED_MS to the wall time.
# A reply other than 200 ends the run.
fetch_all() {
  local config=$WORK/fetch.conf t0 t1 replies totals
  awk '{ print "url = \"" $0 "\""; print "output = \"/dev/null\"" }' "$1" >"$config"
  t0=$(now_ms)
  replies=$(curl -s --no-progress-meter --parallel --parallel-max "$BROWSER_CONNECTIONS" \
              -K "$config" -w '%{http_code} %{size_download}\n') || die "curl --parallel of $1 failed"
  t1=$(now_ms)
  totals=$(awk '$1 != 200 { bad = $1 } { bytes += $2 }
    END { if (bad) { print "a reply was " bad > "/dev/stderr"; exit 1 } print bytes }' <<<"$replies") ||
    die "GET of the URLs in $1 failed"
  FETCHED_BYTES=$totals
  FETCHED_MS=$(( t1 - t0 ))
}

# How many of the assets listed by upload_photos in file $1 have a
# thumbnail on disk now, whoever made it (a thumbnail's file name holds its
# asset's id).
thumbs_on_disk() {
  find "$KIVO_DATA/thumbs" -type f -name '*.jpg' -printf '%f\n' |
    grep -c -F -f <(awk '{ print $1 }' "$1") || true
}

# Rows 9 and 10: the first gallery view of GALLERY_PHOTOS large photos. The
# page before thumbnails fetched every card's original file; now it fetches
# every card's thumbnail. Both as GETs of the versioned URLs, at most
# BROWSER_CONNECTIONS at once. The first fetch of the thumbnails right after
# the uploads is the cold view (each made on its GET, unless something made
# it before: the row says how many were); then best of ROUNDS alternating
# views of the originals and of the thumbnails made.
row_gallery() {
  local photos=$WORK/photos r made_before cold_bytes cold_ms orig_bytes=0 orig_ms="" thumb_bytes=0 thumb_ms=""
  local n=$GALLERY_PHOTOS w=${GALLERY_SIZE[0]} h=${GALLERY_SIZE[1]} mb
  log "first gallery view of $n photos"
  make_photos "$photos" "$n" "$w" "$h"
  mb=$(du -cb "$photos"/*.jpg | awk 'END { printf "%.1f", $1 / n / 1e6 }' n="$n")
  upload_photos "$photos" >"$WORK/gallery.ids"
  rm -rf "$photos"
  asset_urls "$WORK/gallery.ids" file >"$WORK/originals.urls"
  asset_urls "$WORK/gallery.ids" thumbnail >"$WORK/thumbs.urls"
  made_before=$(thumbs_on_disk "$WORK/gallery.ids")
  fetch_all "$WORK/thumbs.urls"
  cold_bytes=$FETCHED_BYTES cold_ms=$FETCHED_MS
  for r in $(seq "$ROUNDS"); do
    fetch_all "$WORK/originals.urls"
    orig_bytes=$FETCHED_BYTES orig_ms=$(min "${orig_ms:-1e18}" "$FETCHED_MS")
    fetch_all "$WORK/thumbs.urls"
    thumb_bytes=$FETCHED_BYTES thumb_ms=$(min "${thumb_ms:-1e18}" "$FETCHED_MS")
  done
  [ "$cold_bytes" = "$thumb_bytes" ] || warn "the cold gallery view got $cold_bytes bytes, the later ones $thumb_bytes"
  row 9 "first gallery view of $n photos ($w x $h JPEGs, $mb MB each), $BROWSER_CONNECTIONS connections: bytes" \
      "$n thumbnails: $(megabytes "$thumb_bytes") in $(group "$thumb_ms") ms" \
      "the $n originals: $(megabytes "$orig_bytes") in $(group "$orig_ms") ms" \
      "$(awk -v a="$thumb_bytes" -v b="$orig_bytes" 'BEGIN { printf "%.4f", a / b }')" "≤ 0.05" \
      "$(met "$thumb_bytes / $orig_bytes <= 0.05")"
  row 10 "the same view right after the uploads (thumbnails made in the background or on their first GET; $made_before of $n there before)" \
      "$(group "$cold_ms") ms" "the $n originals: $(group "$orig_ms") ms" "$(calc "$cold_ms / $orig_ms")" "–" "–"
  GALLERY_THUMB_ID=$(awk 'NR == 1 { print $1 }' "$WORK/gallery.ids")
  GALLERY_THUMB_VERSION=$(awk 'NR == 1 { print $2 }' "$WORK/gallery.ids")
}

# Row 11: thumbnails made from BIG_PHOTOS photos of 24 megapixels. kivo:
# the photos uploaded one after another, its background worker making each
# thumbnail as its upload lands; timed from the first upload until the last
# thumbnail is on disk (so the uploads count too). Reference: the
# vipsthumbnail CLI making the same photos' thumbnails at THUMB_EDGE px, as
# JPEGs of the same quality with the metadata stripped, in one process that
# takes one photo at a time as kivo's one worker does. Best of two rounds
# each.
row_thumbnail_rate() {
  local photos=$WORK/big n=$BIG_PHOTOS w=${BIG_SIZE[0]} h=${BIG_SIZE[1]} r t0 t1 kivo=0 ref=0 mb give_up
  log "thumbnails of $n photos of $w x $h"
  make_photos "$photos" "$n" "$w" "$h"
  mb=$(du -cb "$photos"/*.jpg | awk 'END { printf "%.1f", $1 / n / 1e6 }' n="$n")
  for r in 1 2; do
    mkdir -p "$WORK/vips.$r"
    t0=$(now_ms)
    vipsthumbnail --size "${THUMB_EDGE}x$THUMB_EDGE" --export-profile srgb \
      -o "$WORK/vips.$r/%s.jpg[Q=80,strip,optimize_coding]" "$photos"/*.jpg || die "vipsthumbnail failed"
    t1=$(now_ms)
    ref=$(max "$ref" "$(calc "$n * 1000 / $(( t1 - t0 ))")")

    t0=$(now_ms)
    upload_photos "$photos" >"$WORK/big.ids.$r"
    give_up=$(( t0 + 300000 ))
    while [ "$(thumbs_on_disk "$WORK/big.ids.$r")" -lt "$n" ]; do
      [ "$(now_ms)" -lt "$give_up" ] || die "row 11: the thumbnails were not all made within 300 s"
      sleep 0.02
    done
    t1=$(now_ms)
    kivo=$(max "$kivo" "$(calc "$n * 1000 / $(( t1 - t0 ))")")
  done
  rm -rf "$photos" "$WORK"/vips.*
  row 11 "thumbnails made in the background from $n JPEGs of $w x $h ($mb MB each), from the first upload to the last thumbnail" \
      "$kivo thumbs/s" "vipsthumbnail CLI, the same $n at $THUMB_EDGE px, one process: $ref thumbs/s" \
      "$(calc "$kivo / $ref")" "–" "–"
}

# Row 12: wrk against one thumbnail that exists, under its versioned URL,
# and against nginx serving the same JPEG file.
row_thumbnail_replies() {
  local path=/api/assets/$GALLERY_THUMB_ID/thumbnail?v=$GALLERY_THUMB_VERSION size
  curl -sf -o "$NGINX_ROOT/thumb.jpg" "$KIVO_URL$path" || die "GET $path failed"
  size=$(stat -c %s "$NGINX_ROOT/thumb.jpg")
  row_rate 12 "GET /api/assets/{id}/thumbnail?v=N of a thumbnail made ($(group "$size") bytes)" "$path" "–" \
      /thumb.jpg "the same JPEG file"
}

# ---------------------------------------------------------------- one node against two

# PostgreSQL for the nodes' catalogue: a cluster of its own in the work
# directory that listens on a Unix socket there only, with the server's
# own durability (fsync and synchronous commit on, as a deployment keeps
# them). PostgreSQL refuses to run as root: then nobody runs it, and may
# pass through the work directory to its own. Sets PG_PID and PG_URL.
start_postgres() {
  local dir=$WORK/pg bin as=() i
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$bin" ] && [ -x "$bin/postgres" ] || die "no PostgreSQL server (make deps installs postgresql)"
  mkdir -p "$dir"
  if [ "$(id -u)" = 0 ]; then
    chmod o+x "$WORK"
    chown nobody "$dir"
    as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  fi
  "${as[@]}" "$bin/initdb" -D "$dir/data" -U kivo -A trust -E UTF8 --locale=C --no-sync \
    --no-instructions >"$WORK/pg-initdb.log" 2>&1 || die "initdb failed: $(cat "$WORK/pg-initdb.log")"
  "${as[@]}" "$bin/postgres" -D "$dir/data" -k "$dir" -c listen_addresses= \
    >"$WORK/pg.log" 2>&1 &
  PG_PID=$!
  PIDS+=("$PG_PID")
  for i in $(seq 300); do
    "$bin/pg_isready" -q -h "$dir" -U kivo && break
    kill -0 "$PG_PID" 2>/dev/null || break
    sleep 0.1
  done
  "$bin/createdb" -h "$dir" -U kivo kivo || die "PostgreSQL did not start: $(cat "$WORK/pg.log")"
  PG_URL="postgres://kivo@/kivo?host=$dir"
}

# s3rver through the tests' launcher (tests/support/s3_server.cjs) with one
# bucket, on a free loopback port. The launcher ends when its standard
# input closes, so it reads a FIFO that this shell holds open until the
# end. Sets S3_PID and S3_ENDPOINT.
S3_BUCKET=kivo-bench
S3_KEY=KIVOBENCHKEY
S3_SECRET=kivo-bench-secret-0123456789
start_s3() {
  local dir=$WORK/s3 port i
  port=$(free_port)
  mkdir -p "$dir/data"
  mkfifo "$dir/in"
  node --openssl-legacy-provider "$S3_SERVER" "$port" "$dir/data" "$S3_BUCKET" "$S3_KEY" \
    "$S3_SECRET" <"$dir/in" >"$dir/out" 2>"$WORK/s3.log" &
  S3_PID=$!
  PIDS+=("$S3_PID")
  exec {S3_INPUT}>"$dir/in"
  for i in $(seq 300); do
    grep -qx ready "$dir/out" && break
    kill -0 "$S3_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$dir/out" || die "s3rver did not start: $(cat "$WORK/s3.log")"
  S3_ENDPOINT=http://127.0.0.1:$port
}

# A kivo node on the nodes' catalogue and bucket prefix, on a free port with
# a data directory $1 of its own (its scratch copies); its pid in NODE_PID,
# its base URL in NODE_URL.
start_node() {
  local data=$1 port
  port=$(free_port)
  mkdir -p "$data"
  KIVO_DATA_DIR=$data KIVO_ADDR=127.0.0.1:$port KIVO_DATABASE_URL=$PG_URL \
    KIVO_STORE_URL=s3://$S3_BUCKET/nodes/ KIVO_S3_ENDPOINT=$S3_ENDPOINT \
    AWS_ACCESS_KEY_ID=$S3_KEY AWS_SECRET_ACCESS_KEY=$S3_SECRET "$KIVO" 2>"$data.log" &
  NODE_PID=$!
  PIDS+=("$NODE_PID")
  NODE_URL=http://127.0.0.1:$port
  wait_ready "$NODE_URL/healthz"
}

# CPU time (user and system) that process $1 and its children have used so
# far, in clock ticks.
cpu_ticks() {
  local pid total=0 t
  for pid in "$1" $(pgrep -P "$1"); do
    t=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null) || t=0
    total=$(( total + ${t:-0} ))
  done
  echo "$total"
}

# One run of the mixed load against the nodes at the URLs given: the
# nodes_bench line, then the share of one core that s3rver, PostgreSQL (its
# backends included) and the nodes (NODE_PIDS) used meanwhile.
nodes_load() {
  local before=() after=() pid out took t0 t1 hz
  hz=$(getconf CLK_TCK)
  for pid in "$S3_PID" "$PG_PID" "${NODE_PIDS[@]}"; do before+=("$(cpu_ticks "$pid")"); done
  t0=$(now_ms)
  out=$("$NODES_BENCH" "$NODES_SECONDS" "$NODES_CLIENTS" "$@") || die "nodes_bench $* failed"
  t1=$(now_ms)
  for pid in "$S3_PID" "$PG_PID" "${NODE_PIDS[@]}"; do after+=("$(cpu_ticks "$pid")"); done
  took=$(( t1 - t0 ))
  echo "$out" \
       "s3_cpu=$(cpu_share $(( after[0] - before[0] )) "$hz" "$took")" \
       "pg_cpu=$(cpu_share $(( after[1] - before[1] )) "$hz" "$took")" \
       "nodes_cpu=$(cpu_share $(( after[2] + after[3] - before[2] - before[3] )) "$hz" "$took")"
}

# Percent of one core: $1 clock ticks ($2 a second) used in $3 ms.
cpu_share() { calc "$1 * 100000 / $2 / $3"; }

# Figure $2 of a key=value line $1.
figure() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }

# The cell of one nodes_load line: the rate, then where the CPU went.
nodes_cell() {
  printf '%s req/s (%s%% of a core in s3rver, %s%% in PostgreSQL, %s%% in the nodes; p99 %s ms)' \
    "$(group "$(figure "$1" rate)")" "$(printf '%.0f' "$(figure "$1" s3_cpu)")" \
    "$(printf '%.0f' "$(figure "$1" pg_cpu)")" "$(printf '%.0f' "$(figure "$1" nodes_cpu)")" \
    "$(figure "$1" p99_ms)"
}

# Row 24: the mixed load of nodes_bench (of ten requests one 16 KiB upload,
# five GET /api/assets/{id} and four GET of the file) from NODES_CLIENTS
# clients, against one node and then against two nodes on the same
# PostgreSQL catalogue and s3rver bucket (client t on node t % 2), back to
# back; the better of two such rounds each. Both nodes, the database and
# s3rver run throughout, and each run deletes what it uploaded, so every
# run meets the same library.
row_nodes() {
  local one="" two="" r line a b pid
  log "one node against two (PostgreSQL catalogue, s3rver bucket)"
  start_postgres
  start_s3
  start_node "$WORK/node-a"
  a=$NODE_PID A_URL=$NODE_URL
  start_node "$WORK/node-b"
  b=$NODE_PID B_URL=$NODE_URL
  NODE_PIDS=("$a" "$b")
  # Unmeasured: the first run uploads the assets every run reads, and warms
  # s3rver's JavaScript and the database's caches.
  "$NODES_BENCH" 2 "$NODES_CLIENTS" "$A_URL" "$B_URL" >/dev/null || die "nodes_bench failed"
  for r in 1 2; do
    line=$(nodes_load "$A_URL")
    log "  one node: $line"
    [ "$(figure "$line" failed)" = 0 ] || warn "row 24, one node: $(figure "$line" failed) requests failed"
    if [ -z "$one" ] || [ "$(met "$(figure "$line" rate) > $(figure "$one" rate)")" = yes ]; then one=$line; fi
    line=$(nodes_load "$A_URL" "$B_URL")
    log "  two nodes: $line"
    [ "$(figure "$line" failed)" = 0 ] || warn "row 24, two nodes: $(figure "$line" failed) requests failed"
    if [ -z "$two" ] || [ "$(met "$(figure "$line" rate) > $(figure "$two" rate)")" = yes ]; then two=$line; fi
  done
  # The nodes first, then a fast shutdown of PostgreSQL (SIGINT) and
  # s3rver, whose input closes.
  for pid in "$a" "$b"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$a" "$b"; do wait "$pid" 2>/dev/null || true; forget "$pid"; done
  kill -INT "$PG_PID" 2>/dev/null || true
  exec {S3_INPUT}>&-
  for pid in "$PG_PID" "$S3_PID"; do wait "$pid" 2>/dev/null || true; forget "$pid"; done
  row 24 "mixed load of small uploads, GET /api/assets/{id} and GET of files ($NODES_CLIENTS clients, ${NODES_SECONDS} s): two nodes on one PostgreSQL catalogue and one s3rver bucket" \
      "$(nodes_cell "$two")" "one node, the same load: $(nodes_cell "$one")" \
      "$(calc "$(figure "$two" rate) / $(figure "$one" rate)")" "–" "–"
}

# ---------------------------------------------------------------- a library of a million

# Makes the generated library of $1 assets (bench/library_maker) in a fresh
# data directory, with the small photos as the files of its newest photos,
# and starts a kivo on it (its start-up sweep stats every asset's file, so
# it gets longer to answer).
start_library_kivo() {
  local data=$WORK/library-$1 made
  rm -rf "$data"
  made=$("$LIBRARY_MAKER" "$data" "$1" "$WORK/library-photos") || die "library_maker could not make $1 assets"
  log "library of $(group "$1") assets: $made"
  start_kivo "$data" "$LIBRARY_START_S"
}

# The ids of the listing, newest first, ties by id descending (the order
# every listing form answers in); a printf format given a WHERE clause.
ORDERED_IDS="SELECT id FROM assets a %s ORDER BY a.created_at DESC, a.id DESC"

# The pattern of a search in the listing's filter: q matched by LIKE
# against the name or the description (no escaping: % and _ stay wildcards).
like_where() { printf "WHERE (a.original_name LIKE '%%%s%%' OR a.description LIKE '%%%s%%')" "$1" "$1"; }

# The same rows through the trigram index, as the server narrows a search
# of three characters or more before its LIKE decides.
trigram_where() {
  printf "WHERE a.rowid IN (SELECT rowid FROM assets_fts('\"%s\"')) AND (a.original_name LIKE '%%%s%%' OR a.description LIKE '%%%s%%')" "$1" "$1" "$1"
}

# The compact index of the listing filtered by WHERE clause $2, as one
# sqlite3 CLI statement on catalogue $1 that prints the route's JSON: the
# count, the ids back to back in the listing's order, the distinct
# categories in byte order with each position's index among them, and per
# project the positions of its members, ascending.
INDEX_SQL="
WITH l AS MATERIALIZED (
  SELECT a.id, a.category,
         row_number() OVER (ORDER BY a.created_at DESC, a.id DESC) - 1 AS pos
  FROM assets a %s),
cats AS MATERIALIZED (
  SELECT category, row_number() OVER (ORDER BY category) - 1 AS ci
  FROM (SELECT DISTINCT category FROM l))
SELECT json_object(
  'count', (SELECT count(*) FROM l),
  'ids', (SELECT coalesce(group_concat(id, ''), '') FROM (SELECT id FROM l ORDER BY pos)),
  'categories', (SELECT json_group_array(category) FROM (SELECT category FROM cats ORDER BY ci)),
  'category', (SELECT json_group_array(ci) FROM
                 (SELECT cats.ci FROM l JOIN cats USING (category) ORDER BY l.pos)),
  'projects', (SELECT json_group_object(project_id, json(positions)) FROM
                 (SELECT project_id, json_group_array(pos) AS positions FROM
                    (SELECT ap.project_id, l.pos FROM l
                     JOIN asset_projects ap ON ap.asset_id = l.id ORDER BY ap.project_id, l.pos)
                  GROUP BY project_id)));"
index_sqlite() { sqlite3 "$1" "$(printf "$INDEX_SQL" "$2")"; }

# Milliseconds of the fastest of ROUNDS GETs of URL $1 (curl's total time,
# reply read and discarded); fails on a reply other than 200.
get_best_ms() {
  local best="" i reply code secs
  for i in $(seq "$ROUNDS"); do
    reply=$(curl -s -o /dev/null --max-time "$LIST_TIMEOUT" -w '%{http_code} %{time_total}' "$1") || return 1
    read -r code secs <<<"$reply"
    [ "$code" = 200 ] || return 1
    best=$(min "${best:-1e18}" "$(calc "$secs * 1000")")
  done
  echo "$best"
}

# Fills LIB_* figures of the library of $1 assets: the server times of
# the compact index (unfiltered and two searches) and of a window of
# records by ids, each with its sqlite3 CLI reference, then the browser's
# figures (bench/gallery_bench.mjs).
measure_library() {
  local n=$1 db=$WORK/library-$1/kivo.db mid ids figures ROUNDS=$LIBRARY_ROUNDS
  start_library_kivo "$n"
  log "  server times at $(group "$n") assets"
  if curl -sf -o "$WORK/index.json" "$KIVO_URL/api/asset-index?q=$RARE_WORD"; then
    index_sqlite "$db" "$(trigram_where "$RARE_WORD")" >"$WORK/index-cli.json"
    same_json "$WORK/index.json" "$WORK/index-cli.json" ||
      warn "GET /api/asset-index?q=$RARE_WORD and the sqlite3 statement gave different JSON at $n assets"
    if [ "$n" = "${LIBRARY_SIZES[0]}" ]; then
      curl -sf -o "$WORK/index.json" "$KIVO_URL/api/asset-index" || die "GET /api/asset-index failed"
      index_sqlite "$db" "" >"$WORK/index-cli.json"
      same_json "$WORK/index.json" "$WORK/index-cli.json" ||
        warn "GET /api/asset-index and the sqlite3 statement gave different JSON at $n assets"
    fi
    LIB_INDEX[n]=$(get_best_ms "$KIVO_URL/api/asset-index") ||
      die "GET /api/asset-index failed"
    LIB_RARE[n]=$(get_best_ms "$KIVO_URL/api/asset-index?q=$RARE_WORD") ||
      die "search for $RARE_WORD failed"
    LIB_COMMON[n]=$(get_best_ms "$KIVO_URL/api/asset-index?q=$COMMON_WORD") ||
      die "search for $COMMON_WORD failed"
  else
    warn "kivo has no GET /api/asset-index: its rows are left empty"
  fi
  LIB_INDEX_REF[n]=$(best_ms index_sqlite "$db" "")
  LIB_RARE_REF[n]=$(best_ms index_sqlite "$db" "$(trigram_where "$RARE_WORD")")
  LIB_COMMON_REF[n]=$(best_ms index_sqlite "$db" "$(trigram_where "$COMMON_WORD")")
  LIB_RARE_SCAN[n]=$(best_ms index_sqlite "$db" "$(like_where "$RARE_WORD")")
  LIB_COMMON_SCAN[n]=$(best_ms index_sqlite "$db" "$(like_where "$COMMON_WORD")")

  # A window from the middle of the listing, in the listing's order.
  mid=$(( n / 2 ))
  ids=$(sqlite3 "$db" "SELECT group_concat(id) FROM ($(printf "$ORDERED_IDS" "") LIMIT $WINDOW OFFSET $mid)")
  curl -sf -o "$WORK/window.json" "$KIVO_URL/api/assets?ids=$ids" || die "GET /api/assets?ids= failed"
  list_sqlite "$db" "WHERE a.id IN ('${ids//,/\',\'}')" >"$WORK/window-cli.json"
  same_json "$WORK/window.json" "$WORK/window-cli.json" ||
    warn "GET /api/assets?ids= and the sqlite3 statement gave different JSON at $n assets"
  LIB_WINDOW[n]=$(get_best_ms "$KIVO_URL/api/assets?ids=$ids") || die "GET /api/assets?ids= failed"
  LIB_WINDOW_REF[n]=$(best_ms list_sqlite "$db" "WHERE a.id IN ('${ids//,/\',\'}')")

  # A page without the index loads every record: beyond the smallest
  # library it would not come back within the run.
  if [ -n "${LIB_INDEX[n]:-}" ] || [ "$n" = "${LIBRARY_SIZES[0]}" ]; then
    log "  browser at $(group "$n") assets"
    if figures=$(node "$GALLERY_BENCH" "$KIVO_URL" "$GALLERY_ROUNDS" "$RARE_WORD" "$COMMON_WORD"); then
      log "  $figures"
      LIB_BROWSER[n]=$figures
    else
      warn "the browser run failed at $(group "$n") assets: its figures are left empty"
    fi
  fi
  stop_kivo
  rm -rf "$WORK/library-$n"
}

# Figure $2 of the browser's line at $1 assets.
browser_figure() { tr ' ' '\n' <<<"${LIB_BROWSER[$1]}" | awk -F= -v k="$2" '$1 == k { print $2 }'; }

# The cell of one figure: its value at the largest size, then at the
# smaller ones in brackets (the smallest left out when $3 is "but-smallest"),
# each formatted by $1 (a command given the value), from array $2.
sizes_cell() {
  local fmt=$1 name=$2 skip=${3:-} n cell="" rest="" v
  local -n values=$name
  for n in "${LIBRARY_SIZES[@]}"; do
    [ "$skip" = but-smallest ] && [ "$n" = "${LIBRARY_SIZES[0]}" ] && [ "$n" != "$LARGEST" ] && continue
    v=${values[n]:-}
    [ -n "$v" ] && v=$($fmt "$v") || v="–"
    if [ "$n" = "$LARGEST" ]; then cell="$(group "$n"): $v"; else rest+="${rest:+; }$(group "$n"): $v"; fi
  done
  echo "$cell${rest:+ ($rest)}"
}
as_ms() { echo "$(group "$1") ms"; }
as_mb() { echo "$(printf '%.0f' "$1") MB"; }
as_count() { group "$1"; }

# Rows 13 to 23: the generated library at each of LIBRARY_SIZES (10,000,
# 100,000 and 1,000,000 assets). Server rows: kivo against one sqlite3 CLI
# statement giving the same JSON (the search rows also give the plain LIKE
# scan that a search cost before the trigram index). Browser rows: the
# largest library against the smallest, with the targets at 1,000,000.
rows_library() {
  local n k small
  LARGEST=${LIBRARY_SIZES[-1]} small=${LIBRARY_SIZES[0]}
  log "libraries of ${LIBRARY_SIZES[*]} assets"
  mkdir -p "$WORK/library-photos"
  "$PHOTO_MAKER" "$WORK/library-photos" "$LIBRARY_PHOTOS" "${LIBRARY_PHOTO_SIZE[@]}" ||
    die "photo_maker could not make the library's photos"
  for n in "${LIBRARY_SIZES[@]}"; do measure_library "$n"; done
  for n in "${LIBRARY_SIZES[@]}"; do
    for k in first_cards_ms heap_mb dom_nodes jump_middle_ms jump_end_ms search_rare_ms search_common_ms; do
      declare -g "LIB_${k^^}[$n]=$(browser_figure "$n" "$k")"
    done
  done
  server_row 13 "GET /api/asset-index, unfiltered" LIB_INDEX LIB_INDEX_REF \
    "one sqlite3 CLI statement printing the same JSON"
  server_row 14 "GET /api/assets?ids= of $WINDOW records from the middle" LIB_WINDOW LIB_WINDOW_REF \
    "one sqlite3 CLI statement printing the same JSON"
  server_row 15 "GET /api/asset-index?q=$RARE_WORD (rare: 1 asset in $(group 9973))" LIB_RARE LIB_RARE_REF \
    "the same statement, through the trigram index" LIB_RARE_SCAN
  server_row 16 "GET /api/asset-index?q=$COMMON_WORD (common: 1 asset in 4)" LIB_COMMON LIB_COMMON_REF \
    "the same statement, through the trigram index" LIB_COMMON_SCAN
  browser_row 17 "page: first cards" LIB_FIRST_CARDS_MS as_ms "≤ 1,500 ms" 1500
  browser_row 18 "page: JS heap in use after a GC" LIB_HEAP_MB as_mb "< 300 MB" 300 strict
  browser_row 19 "page: DOM elements" LIB_DOM_NODES as_count "< 3,000" 3000 strict
  browser_row 20 "page: cards after a jump to the middle" LIB_JUMP_MIDDLE_MS as_ms "≤ 300 ms" 300
  browser_row 21 "page: cards after a jump to the end" LIB_JUMP_END_MS as_ms "≤ 300 ms" 300
  browser_row 22 "page: search box, '$RARE_WORD', end of the typing pause to the redrawn gallery" \
    LIB_SEARCH_RARE_MS as_ms "≤ 500 ms" 500
  browser_row 23 "page: search box, '$COMMON_WORD', the same" LIB_SEARCH_COMMON_MS as_ms "≤ 500 ms" 500
}

# A server row: kivo's times ($3) against the sqlite3 CLI's ($4, described
# by $5; $6 the plain LIKE scan, when given), ratio at the largest size.
server_row() {
  local n=$1 figure=$2 kivo_name=$3 ref_name=$4 what=$5 scan_name=${6:-} ratio="–" ref
  local -n kivo_values=$kivo_name ref_values=$ref_name
  local k=${kivo_values[$LARGEST]:-} r=${ref_values[$LARGEST]:-}
  ref="$what: $(sizes_cell as_ms "$ref_name")"
  [ -n "$scan_name" ] && ref+="; a plain LIKE scan: $(sizes_cell as_ms "$scan_name")"
  [ -n "$k" ] && [ -n "$r" ] && ratio=$(calc "$k / $r")
  row "$n" "$figure, by library size" "$(sizes_cell as_ms "$kivo_name")" "$ref" \
    "$ratio" "–" "–"
}

# A browser row: the figure ($3, formatted by $4) at each size against the
# smallest library's; met when the largest's is within $6 (below it when $7
# is "strict"), and only at 1,000,000 assets or more.
browser_row() {
  local n=$1 figure=$2 name=$3 fmt=$4 target=$5 limit=$6 strict=${7:-}
  local -n values=$name
  local big=${values[$LARGEST]:-} small=${values[${LIBRARY_SIZES[0]}]:-} ratio="–" reached="–"
  [ -n "$big" ] && [ -n "$small" ] && ratio=$(calc "$big / ($small > 0 ? $small : 1)")
  if [ -n "$big" ] && [ "$LARGEST" -ge 1000000 ]; then
    reached=$(met "$big $([ -n "$strict" ] && echo '<' || echo '<=') $limit")
  fi
  row "$n" "$figure, by library size" "$(sizes_cell "$fmt" "$name" but-smallest)" \
    "$(group "${LIBRARY_SIZES[0]}"): $([ -n "$small" ] && $fmt "$small" || echo "–")" \
    "$ratio" "$target" "$reached"
}

# ---------------------------------------------------------------- the table

machine() {
  printf '%s cores (nproc), %s, Linux %s' "$(nproc)" \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)" "$(uname -r)"
}

# The table with its heading, date and machine, in Markdown.
table() {
  local build_type
  build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$BUILD/CMakeCache.txt")
  build_type=${build_type:-RelWithDebInfo}   # CMakeLists.txt's default
  echo "## Latest \`make bench\`"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(machine); load average $LOAD_AT_START at the start;"
  echo "kivo built $build_type;"
  echo "work files on $(df -T "$WORK" | awk 'NR == 2 { print $2 }'); nginx $(nginx -v 2>&1 | sed 's,.*/,,')"
  echo "with worker_processes auto; the whole run took $(( $(date +%s) - STARTED )) s."
  echo
  echo "| Figure | KIVO | Reference (same run) | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"   # in row order: the indices are the row numbers
  if [ -s "$WORK/warnings" ]; then echo; sed 's/^/**/; s/$/**  /' "$WORK/warnings"; fi
}

# Replaces the part of the README between the two markers with the table; a
# README without them gets the markers and the table below its title.
write_readme() {
  local begin='<!-- bench:begin -->' end='<!-- bench:end -->' body
  body=$(table)
  printf '%s\n' "$body"
  if ! grep -qF "$begin" "$README"; then
    awk -v b="$begin" -v e="$end" 'NR == 1 { print; print ""; print b; print e; next } { print }' \
      "$README" >"$README.new"
    mv "$README.new" "$README"
  fi
  BODY=$body awk -v b="$begin" -v e="$end" '
    $0 == b { print; print ENVIRON["BODY"]; skip = 1; next }
    $0 == e { skip = 0 }
    !skip { print }' "$README" >"$README.new"
  mv "$README.new" "$README"
}

main() {
  local tool
  for tool in curl wrk nginx sqlite3 node vipsthumbnail; do
    command -v "$tool" >/dev/null || die "$tool is missing (make bench installs it)"
  done
  [ -x "$KIVO" ] && [ -x "$LIST_BENCH" ] && [ -x "$PHOTO_MAKER" ] && [ -x "$LIBRARY_MAKER" ] &&
    [ -x "$NODES_BENCH" ] || die "build kivo, list_bench, photo_maker, library_maker and nodes_bench first"
  WORK=$(mktemp -d "${BENCH_DIR:-$BUILD}/kivo-bench.XXXXXX")
  start_nginx
  row_upload
  setup_small_catalogue
  row_download
  row_rate 4 "GET /api/assets/{id} (3 tags, 1 project, 1 link)" "/api/assets/$ONE_ID" 0.6
  row_rate 5 "GET /healthz" "/healthz" 1.0
  row_latency_under_uploads
  stop_kivo
  row_list_10k
  row_list_100k
  start_kivo "$WORK/kivo-thumbs"
  row_gallery
  row_thumbnail_rate
  row_thumbnail_replies
  stop_kivo
  row_nodes
  rows_library
  write_readme
}

# Sourced (to try one function at a time), it only defines them.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then main; fi
