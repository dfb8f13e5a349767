# Shared set-up of the benchmark scripts; sourced, with the working directory at the repository root.

# Installs the Debian packages that are missing and stops the services the distribution starts for
# them (nginx, HAProxy): they are not ours to run.
bench_packages() {
  local need=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
  if ((${#need[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi
  systemctl stop nginx haproxy 2>/dev/null || true
}

# Brings the given targets of the Release build in $build up to date (configuring it first if new),
# so a run never measures a binary older than the sources.
bench_build() {
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# A scratch folder in $work; processes whose ids are added to pids are ended, and the folder
# removed, when the script exits.
bench_workdir() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
