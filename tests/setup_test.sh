#!/usr/bin/env bash
# Checks the configurations ./setup makes, as `./setup --dry-run` shows them
# for a machine with none of the packages installed:
#  - a build folder's old cache (the soak's, a hand-made build, an older
#    checkout) cannot change what setup builds and tests there: every option
#    the cache holds, flipped beforehand, ends as on a fresh folder, and every
#    folder the suite runs in still has the tests of the trace tool;
#  - each command configures with only the packages it installs: CMake
#    packages of Debian packages it does not install are made unfindable;
#  - a plain `cmake -S . -B build` with none of the test packages configures
#    and says what it leaves out;
#  - `./setup run` builds the program and both tools.
# Only configures, never builds.   tests/setup_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bully-setup-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir "$scratch/bin"
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/dpkg-query"
chmod +x "$scratch/bin/dpkg-query"
dry_run() { PATH="$scratch/bin:$PATH" "$src/setup" --dry-run "$@" 2>/dev/null; }

# The Debian package that brings each CMake package the build may look for.
declare -A cmake_package_of=([libgtest-dev]=GTest [libbenchmark-dev]=benchmark [python3]=Python3
                             [nlohmann-json3-dev]=nlohmann_json)

# configure FOLDER OPTIONS...: the options of a `cmake -S . -B X` line, with
# the folder replaced; the log is kept beside it.
configure() {
  local folder=$1
  shift
  cmake -S "$src" -B "$folder" "$@" >"$folder.log" 2>&1
}

# The options and the tests of a configured folder, one a line.
state() {
  grep -E '^(BULLY_[A-Z_]*:BOOL|CMAKE_BUILD_TYPE:STRING)=' "$1/CMakeCache.txt" | sort
  ctest --test-dir "$1" -N | sed -nE 's/^ *Test *#[0-9]+: (.*)$/test \1/p' | sort
}

n=0
declare -A bare_done=() fresh_state=() stale_state=()
for command in run build test; do
  out=$(dry_run "$command") || { fail "./setup --dry-run $command exited $?"; continue; }
  # The README's first command leaves the program and both tools in build/.
  if [[ $command == run ]]; then
    built=$(sed -nE 's/^cmake --build build .*--target (.*)$/\1/p' <<<"$out")
    for program in bully bully-explore bully-trace; do
      [[ " $built " == *" $program "* ]] || fail "./setup run does not build $program (its targets: $built)"
    done
  fi
  installed=" $(grep -E '^env .*apt-get install' <<<"$out" | sed 's/.*--no-install-recommends//') "
  test_dirs=$(sed -nE 's/^(env .* )?ctest --test-dir ([^ ]+).*/\2/p' <<<"$out")
  while read -ra words; do
    [[ ${words[0]:-} == cmake && ${words[1]:-} == -S ]] || continue
    folder=${words[4]}
    options=("${words[@]:5}")
    where="./setup $command, folder $folder (${options[*]})"

    # Without the CMake packages of what this command does not install.
    hidden=()
    for deb in "${!cmake_package_of[@]}"; do
      [[ $installed == *" $deb "* ]] || hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_${cmake_package_of[$deb]}=ON")
    done
    key="${options[*]} ${hidden[*]}"
    if ((${#hidden[@]})) && [[ -z ${bare_done[$key]:-} ]]; then
      bare_done[$key]=1
      n=$((n + 1))
      configure "$scratch/bare$n" "${options[@]}" "${hidden[@]}" ||
        fail "$where: configuration fails without the packages it does not install (${hidden[*]}):
$(grep -A3 -E 'CMake Error' "$scratch/bare$n.log" | head -20)"
    fi

    key="${options[*]}"
    if [[ -z ${fresh_state[$key]+x} ]]; then
      n=$((n + 1))
      fresh_state[$key]=
      stale_state[$key]=
      if ! configure "$scratch/fresh$n" "${options[@]}"; then
        fail "$where: configuration fails: $(tail -5 "$scratch/fresh$n.log")"
        continue
      fi
      fresh_state[$key]=$(state "$scratch/fresh$n")

      # An old cache with every option the other way.
      stale=()
      while IFS='=' read -r name value; do
        case "$name:$value" in
          BULLY_*:ON) stale+=("-D${name%%:*}=OFF") ;;
          BULLY_*:OFF) stale+=("-D${name%%:*}=ON") ;;
          CMAKE_BUILD_TYPE*:Debug) stale+=(-DCMAKE_BUILD_TYPE=MinSizeRel) ;;
          CMAKE_BUILD_TYPE*) stale+=(-DCMAKE_BUILD_TYPE=Debug) ;;
        esac
      done < <(grep -v '^test ' <<<"${fresh_state[$key]}")
      configure "$scratch/stale$n" "${stale[@]}" || fail "$where: the old cache (${stale[*]}) does not configure"
      configure "$scratch/stale$n" "${options[@]}" || fail "$where: configuration over an old cache fails"
      stale_state[$key]=$(state "$scratch/stale$n")
      diff <(grep -v '^test ' <<<"${fresh_state[$key]}") <(grep -v '^test ' <<<"${stale_state[$key]}") \
        >"$scratch/diff" || fail "$where: over an old cache made with ${stale[*]}, the options differ from a fresh folder's (< fresh, > over the old cache):
$(cat "$scratch/diff")"
    fi

    # The tests of a folder the suite runs in. (Where tests are off, ctest is
    # not run, and the test files of an older configuration may stay behind.)
    if grep -qxF "$folder" <<<"$test_dirs"; then
      diff <(echo "${fresh_state[$key]}") <(echo "${stale_state[$key]}") >"$scratch/diff" ||
        fail "$where: over an old cache, the folder's options or tests differ from a fresh one's (< fresh, > over the old cache):
$(cat "$scratch/diff")"
      for wanted in bully_tests bully_trace_tests; do
        grep -q "^test $wanted" <<<"${stale_state[$key]}" || fail "$where: the suite run there has no $wanted"
      done
    fi
  done <<<"$out"
done

# A newcomer's own `cmake -S . -B build` on a machine with only what running
# needs: it configures, and says in one line each what it leaves out and
# which Debian package would bring it. GoogleTest, Google Benchmark and
# python3 are hidden as above; Chromium by ignoring every folder that holds
# it (with a merged /usr, /bin and /usr/bin both do).
ignored=/usr/bin
IFS=: read -ra folders <<<"$PATH:/bin:/usr/bin:/usr/local/bin"
for folder in "${folders[@]}"; do
  [[ -x $folder/chromium || -x $folder/chromium-browser ]] && ignored+=";$folder"
done
newcomer=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON "-DCMAKE_IGNORE_PATH=$ignored"
          -DCMAKE_CXX_COMPILER="$(command -v c++)" -DCMAKE_MAKE_PROGRAM="$(command -v make)")
n=$((n + 1))
if configure "$scratch/newcomer" "${newcomer[@]}"; then
  for said in "the tests that use GoogleTest (Debian package libgtest-dev)" \
              "the benchmarks (Debian package libbenchmark-dev)" \
              "the fuzz targets; fuzz/run builds them with clang and libFuzzer (Debian packages clang, libclang-rt-dev)" \
              "the page test of bully-trace, which needs python3 (Debian package python3)" \
              "the page test of bully-trace, which needs Chromium (Debian package chromium)" \
              "the check of the transcripts' source positions, which needs python3 (Debian package python3)"; do
    grep -qxF -- "-- Left out: $said" "$scratch/newcomer.log" || fail "a newcomer's configuration does not say: Left out: $said"
  done
  grep -q '^bully:' "$scratch/newcomer/Makefile" || fail "a newcomer's configuration has no target bully"
  tests=$(state "$scratch/newcomer" | sed -n 's/^test //p' | tr '\n' ' ')
  [[ $tests == "transcripts_replay " ]] || fail "a newcomer's configuration registers tests that need what is left out: $tests"
else
  fail "a newcomer's configuration fails without the test packages:
$(grep -A3 -E 'CMake Error' "$scratch/newcomer.log" | head -20)"
fi

# Either tool left out of a build with its tests: the rest still configures
# (what cmake says when nlohmann-json is missing relies on it).
for tool in TRACE EXPLORE; do
  n=$((n + 1))
  configure "$scratch/no-$tool" -DBULLY_TESTS=ON "-DBULLY_$tool=OFF" ||
    fail "a configuration with tests and -DBULLY_$tool=OFF fails:
$(grep -A3 -E 'CMake Error' "$scratch/no-$tool.log" | head -20)"
done

((n > 0)) || fail "no configuration seen in ./setup --dry-run"
echo "$n configurations checked, $failures failures"
((failures == 0))
