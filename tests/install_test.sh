#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs each installed program
# there, away from the build folder: its usage, its version, a replay drawn
# by the installed trace, a run of the program. Then builds the Debian
# package and lists its files (dpkg-deb -c) and fields, without installing it.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bully-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
programs=(bully bully-explore bully-trace)
docs=(README.md docs/conventions.md docs/explore.md docs/trace.md docs/benchmarks.md)

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || fail "cmake --install: $(tail -3 "$scratch/install.log")"
for p in "${programs[@]}"; do
  [[ -x $prefix/bin/$p ]] || fail "cmake --install put no $p in bin/"
done
for d in "${docs[@]}"; do
  [[ -f $prefix/share/doc/bully/$d ]] || fail "cmake --install put no $d in share/doc/bully/"
done

# Each installed program, from a folder of its own, with only the prefix on
# the way to it.
mkdir "$scratch/work"
cd "$scratch/work"
bin=$prefix/bin
"$bin/bully" -h 2>usage.txt || fail "installed bully -h exited $?"
grep -q "^Usage of $bin/bully:" usage.txt || fail "installed bully -h: $(head -2 usage.txt)"
for p in bully-explore bully-trace; do
  version=$("$bin/$p" -version) || fail "installed $p -version exited $?"
  [[ $version == "$("$build/$p" -version)" && $version =~ ^$p\ [0-9]+\.[0-9]+\.[0-9]+\ \(commit\ [0-9a-z-]+\)$ ]] ||
    fail "installed $p -version: '$version', the build's: '$("$build/$p" -version)'"
done
"$bin/bully" </dev/null >run.txt || fail "installed bully exited $?"
grep -q "===============START===============" logs.txt || fail "installed bully wrote no banner to logs.txt"
"$bin/bully-explore" -nodes 3 -timeout 2 -failcoor -schedule fifo -replay 1 -log replay.txt >lines.txt 2>verdict.txt ||
  fail "installed bully-explore -replay exited $?"
grep -q "no property violated" verdict.txt || fail "installed bully-explore -replay: $(cat verdict.txt)"
"$bin/bully-trace" -html page.html replay.txt >report.txt || fail "installed bully-trace exited $?"
grep -q "^Coordinators at the end:  node 1, node 2 (failed)$" report.txt ||
  fail "installed bully-trace's report: $(cat report.txt)"
grep -q "Drawn by bully " page.html || fail "installed bully-trace drew no page"

# The package: built from the same build folder, listed, not installed.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack -G DEB: $(tail -5 "$scratch/cpack.log")"
shopt -s nullglob
debs=("$scratch"/package/*.deb)
if ((${#debs[@]} != 1)); then
  fail "cpack made ${#debs[@]} packages: ${debs[*]}"
else
  deb=${debs[0]}
  dpkg-deb -c "$deb" | awk '{print $NF}' >"$scratch/files"
  for p in "${programs[@]}"; do
    grep -qx "./usr/bin/$p" "$scratch/files" || fail "the package holds no /usr/bin/$p"
  done
  for d in "${docs[@]}"; do
    grep -qx "./usr/share/doc/bully/$d" "$scratch/files" || fail "the package holds no /usr/share/doc/bully/$d"
  done
  ! grep -E '_test|_bench|fuzz|soak' "$scratch/files" || fail "the package holds test programs"
  [[ $(dpkg-deb -f "$deb" Package) == bully ]] || fail "the package is named $(dpkg-deb -f "$deb" Package)"
  [[ "bully-explore $(dpkg-deb -f "$deb" Version) " == "$("$build/bully-explore" -version | cut -d'(' -f1)" ]] ||
    fail "the package's version $(dpkg-deb -f "$deb" Version) is not the build's"
  if grep -q '^CPACK_DEBIAN_PACKAGE_SHLIBDEPS:.*ON\|set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS "ON")' "$build/CPackConfig.cmake"; then
    # The programs need the C and C++ runtimes and nothing else (no Boost):
    # each dependency, its version left out, is one of them.
    depends=$(dpkg-deb -f "$deb" Depends)
    others=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | grep -vxE 'libc6|libgcc-s1|libstdc\+\+6' || true)
    [[ -z $others ]] || fail "the package depends on more than the C and C++ runtimes: $(echo $others) (Depends: $depends)"
    [[ $depends == *libstdc++6* ]] || fail "the package does not depend on the C++ runtime: $depends"
  fi
  echo "$(basename "$deb"): $(wc -l <"$scratch/files") entries; depends on: $(dpkg-deb -f "$deb" Depends)"
fi

echo "installed and packaged, $failures failures"
((failures == 0))
