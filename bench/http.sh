#!/usr/bin/env bash
# HTTP benchmark: the edge against nginx and HAProxy as reverse proxies to the same upstream, and a
# direct baseline, in one run. HTTP/1.1 keep-alive small responses with wrk, cleartext HTTP/2 with
# h2load. Prints requests per second, p99 latency and the ratios edge/nginx and edge/HAProxy.
# The contenders take turns for several rounds and each figure is the median of its rounds, so a
# machine whose speed drifts during the run (shared or virtual cores) favours none of them.
#
#   bench/http.sh [seconds per run, default 10] [rounds, default 3]
#                                                      (BENCH_BUILD_DIR: build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
rounds=${2:-3}
build=${BENCH_BUILD_DIR:-build}
source bench/common.sh

bench_packages nginx haproxy wrk nghttp2-client
bench_build zav_bench_edge
bench_workdir zav-bench

UP=18400 NGX=18401 NGX2=18411 HAP=18402 HAP2=18412 EDGE=18403

mkdir -p "$work/up" "$work/ngx"
cat >"$work/up/nginx.conf" <<CONF
worker_processes 1;
error_log $work/up/error.log;
pid $work/up/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$UP; location / { return 200 "hello, world\n"; } }
}
CONF
cat >"$work/ngx/nginx.conf" <<CONF
worker_processes 2;
error_log $work/ngx/error.log;
pid $work/ngx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  upstream up { server 127.0.0.1:$UP; keepalive 64; }
  server {
    listen 127.0.0.1:$NGX;
    listen 127.0.0.1:$NGX2 http2;
    location / { proxy_pass http://up; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
CONF
cat >"$work/haproxy.cfg" <<CONF
global
  nbthread 2
  maxconn 4000
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
  http-reuse always
frontend h1
  bind 127.0.0.1:$HAP
  default_backend up
frontend h2
  bind 127.0.0.1:$HAP2 proto h2
  default_backend up
backend up
  server s1 127.0.0.1:$UP
CONF

nginx -c "$work/up/nginx.conf" -p "$work/up" -g 'daemon off;' & pids+=($!)
nginx -c "$work/ngx/nginx.conf" -p "$work/ngx" -g 'daemon off;' & pids+=($!)
haproxy -f "$work/haproxy.cfg" -q & pids+=($!)
"$build/bench/zav_bench_edge" "127.0.0.1:$EDGE" http "$work/edge-data" >"$work/edge.out" 2>/dev/null & pids+=($!)
for _ in $(seq 50); do grep -q '^token ' "$work/edge.out" 2>/dev/null && break; sleep 0.1; done
token=$(sed -n 's/^token //p' "$work/edge.out")
[ -n "$token" ] || { echo "edge did not start" >&2; exit 1; }
sleep 0.5

edge_headers=(-H "X-ZAV-Token: $token" -H "X-ZAV-Upstream-IP: 127.0.0.1" -H "X-ZAV-Upstream-Port: $UP")

# wrk: "<requests/s> <p99 in ms>"
h1() {
  local url=$1; shift
  wrk -t2 -c64 -d"${secs}s" --latency "$@" "$url" | awk '
    /Requests\/sec/ {rps=$2}
    /^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; p99=v}
    END {printf "%.0f %.2f\n", rps, p99}'
}
# h2load: "<requests/s> <p99 in ms>" (p99 from the request time distribution's mean + 3 sd is not
# given by h2load; it reports max, so max is shown)
h2() {
  local url=$1; shift
  h2load -D "$secs" -c 16 -m 10 -t 2 "$@" "$url" 2>/dev/null | awk '
    /^finished in/ {for (i=1;i<=NF;i++) if ($i ~ /req\/s/) {rps=$(i-1)}}
    /^time for request:/ {v=$4; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else {sub(/s/,"",v); v*=1000}; mx=v}
    END {printf "%.0f %.2f\n", rps, mx}'
}

# Each run appends "<requests/s> <latency>" to its contender's list.
declare -A runs
for ((round = 1; round <= rounds; round++)); do
  runs[direct1]+="$(h1 "http://127.0.0.1:$UP/")"$'\n'
  runs[nginx1]+="$(h1 "http://127.0.0.1:$NGX/")"$'\n'
  runs[haproxy1]+="$(h1 "http://127.0.0.1:$HAP/")"$'\n'
  runs[edge1]+="$(h1 "http://127.0.0.1:$EDGE/" "${edge_headers[@]}")"$'\n'
  runs[nginx2]+="$(h2 "http://127.0.0.1:$NGX2/")"$'\n'
  runs[haproxy2]+="$(h2 "http://127.0.0.1:$HAP2/")"$'\n'
  runs[edge2]+="$(h2 "http://127.0.0.1:$EDGE/" "${edge_headers[@]}")"$'\n'
done
# The run with the median requests per second stands for the contender.
median() { printf '%s' "$1" | sort -n | awk '{line[NR] = $0} END {print line[int((NR + 1) / 2)]}'; }
declare -A r
for k in "${!runs[@]}"; do r[$k]=$(median "${runs[$k]}"); done

printf '%-10s %14s %10s %14s %12s\n' "" "h1 req/s" "h1 p99 ms" "h2c req/s" "h2c max ms"
for who in direct nginx haproxy edge; do
  read -r a b <<<"${r[${who}1]}"
  if [ "$who" = direct ]; then c="-"; d="-"; else read -r c d <<<"${r[${who}2]}"; fi
  printf '%-10s %14s %10s %14s %12s\n' "$who" "$a" "$b" "$c" "$d"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
e1=${r[edge1]%% *}; n1=${r[nginx1]%% *}; h1r=${r[haproxy1]%% *}
e2=${r[edge2]%% *}; n2=${r[nginx2]%% *}; h2r=${r[haproxy2]%% *}
echo "edge/nginx   h1 $(ratio "$e1" "$n1")   h2c $(ratio "$e2" "$n2")"
echo "edge/haproxy h1 $(ratio "$e1" "$h1r")   h2c $(ratio "$e2" "$h2r")"
