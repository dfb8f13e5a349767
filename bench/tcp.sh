#!/usr/bin/env bash
# TCP bulk throughput through the edge's bridge, compared in one run with a direct connection and
# with HAProxy in TCP mode, all to the same discarding upstream.
#
#   bench/tcp.sh [seconds per run, default 10] [connections, default 1]   (BENCH_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
conns=${2:-1}
build=${BENCH_BUILD_DIR:-build}
source bench/common.sh

bench_packages haproxy
bench_build zav_bench_edge zav_bench_bulk
bench_workdir zav-bench-tcp

SINK=18500 HAP=18501 EDGE=18502
bulk="$build/bench/zav_bench_bulk"
"$bulk" sink $SINK >"$work/sink.out" & pids+=($!)
cat >"$work/haproxy.cfg" <<CONF
global
  nbthread 2
  maxconn 4000
defaults
  mode tcp
  timeout connect 5s
  timeout client 60s
  timeout server 60s
listen bridge
  bind 127.0.0.1:$HAP
  server s1 127.0.0.1:$SINK
CONF
haproxy -f "$work/haproxy.cfg" -q & pids+=($!)
"$build/bench/zav_bench_edge" "127.0.0.1:$EDGE" tcp "$work/edge-data" "127.0.0.1:$SINK" >"$work/edge.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q '^token ' "$work/edge.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^token ' "$work/edge.out" || { echo "edge did not start" >&2; exit 1; }
sleep 0.5

direct=$("$bulk" send 127.0.0.1 $SINK "$secs" "$conns")
haproxy_rate=$("$bulk" send 127.0.0.1 $HAP "$secs" "$conns")
edge=$("$bulk" send 127.0.0.1 $EDGE "$secs" "$conns")

printf '%-10s %12s\n' "" "MiB/s"
printf '%-10s %12s\n' direct "$direct" haproxy "$haproxy_rate" edge "$edge"
awk -v e="$edge" -v h="$haproxy_rate" -v d="$direct" \
  'BEGIN { printf "edge/haproxy %.2f   edge/direct %.2f\n", e / h, e / d }'
