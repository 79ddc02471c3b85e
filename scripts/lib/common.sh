# Shared by the scripts in scripts/: packages, build, network namespaces.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${VORIZA_BUILD_DIR:-$ROOT/build}

# Packages every script needs; scripts add their own.
BASE_PACKAGES=(build-essential cmake ninja-build ccache qtbase5-dev qtbase5-dev-tools
               libssl-dev iproute2 fonts-dejavu-core)

# Builds of the same sources in other folders (a clean clone, a worktree, the
# sanitizer build run after run) compile each file once: the compiler cache
# keys on paths relative to the source tree.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$ROOT")}
export CCACHE_NOHASHDIR=1
# Prints the configure arguments that put the cache in front of the compilers
# (none where it is not installed yet).
compiler_launcher() {
    command -v ccache >/dev/null &&
        echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
    return 0
}

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

require_root() {
    [ "$(id -u)" -eq 0 ] || die "must run as root (it installs packages and creates network namespaces)"
}

# Installs what is missing, and nothing when nothing is.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds the project; warnings are errors.
build_project() {
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(compiler_launcher) "$@"
    fi
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

# configure_tests DIR [CMAKE-OPTION...]: configures DIR once for the tests
# (warnings are errors), and again on later runs, so that tests added since
# are listed.
configure_tests() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(compiler_launcher) "$@"
    else
        cmake "$dir" >/dev/null
    fi
}

# test_targets DIR CTEST-ARGUMENT...: the build targets that the tests
# CTEST-ARGUMENTs select need: their programs, and every program of the
# build their commands or environment name (the simulator, the command-line
# tool a script drives). The command-line tool is always among them: the
# manual's examples run it.
test_targets() {
    local dir=$1
    shift
    local known
    known=$(cmake --build "$dir" --target help | sed -n 's/^\([^ :]*\): .*/\1/p')
    {
        ctest --test-dir "$dir" -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p'
        ctest --test-dir "$dir" --show-only=json-v1 "$@" |
            grep -o "\"[^\"]*$dir/[^\"]*\"" | tr -d '"' | sed 's/^[A-Z_]*=//' | xargs -r -n1 basename
        echo voriza-cli
    } | sort -u | grep -Fx -f <(echo "$known")
}

# build_tests DIR CTEST-ARGUMENT...: builds what those tests need, nothing
# more (no benchmarks, no programs no test runs).
build_tests() {
    local dir=$1
    shift
    local targets
    mapfile -t targets < <(test_targets "$dir" "$@")
    [ ${#targets[@]} -gt 0 ] || die "no tests selected in $dir"
    cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
}

# run_tests DIR CTEST-ARGUMENT...: runs the tests inside $NS_PC (needs
# create_namespaces first). In a sanitizer build ($ASAN_DIR) every report of
# every process (the simulator the tests start included) is written to
# $ASAN_DIR/reports/; any report fails the run, even one whose process then
# exited cleanly.
ASAN_DIR=${VORIZA_ASAN_BUILD_DIR:-$ROOT/build-asan}
# Most tests wait on the simulated plant far more than they compute, and each
# networked one has a plant of its own: in the plain build twice as many at
# once as there are cores keeps the cores busy. Under the sanitizers, which
# cost several times the processor time, one more than there are cores: on
# two cores three at once took no more test time in all than two at once
# (the tests still wait more than they compute); four at once on a machine
# loaded by other builds once overran waits.
TEST_JOBS=${VORIZA_TEST_JOBS:-}
# CTest starts the tests that took longest last time first, from the times
# it keeps in the build folder. A fresh build folder has none and starts them
# in the order they are listed, which put the slowest end-to-end suites last
# and left a core idle while the last of them ran: it gets the times of a
# sanitized run kept here (scripts/lib/test-costs.txt; a test missing there
# starts after those listed). CTest keeps its own times from then on.
seed_test_costs() {
    local costs=$1/Testing/Temporary/CTestCostData.txt
    [ -f "$costs" ] && return 0
    mkdir -p "$(dirname "$costs")"
    cp "$ROOT/scripts/lib/test-costs.txt" "$costs"
}
run_tests() {
    local dir=$1
    shift
    local result=0 sanitized=0 jobs=${TEST_JOBS:-$(($(nproc) * 2))}
    local environment=()
    if grep -q '^VORIZA_SANITIZE:BOOL=ON' "$dir/CMakeCache.txt"; then
        sanitized=1
        jobs=${TEST_JOBS:-$(($(nproc) + 1))}
        local reports=$dir/reports
        rm -rf "$reports"
        mkdir -p "$reports"
        local options="log_path=$reports/report:print_stacktrace=1"
        environment=(
            ASAN_OPTIONS="$options:detect_leaks=1:strict_init_order=1"
            LSAN_OPTIONS="$options:suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"
            UBSAN_OPTIONS="$options:halt_on_error=1")
    fi
    seed_test_costs "$dir"
    ip netns exec "$NS_PC" env "${environment[@]}" \
        ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@" || result=1
    if [ $sanitized = 1 ]; then
        if compgen -G "$dir/reports/report.*" >/dev/null; then
            echo "Sanitizer reports:" >&2
            tail -n +1 "$dir"/reports/report.* >&2
            result=1
        else
            echo "sanitizers: no report"
        fi
    fi
    return $result
}

# The sanitizer build: AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer; -O1 keeps the build and the run fast enough,
# the line tables keep the reports readable.
configure_sanitized_tests() {
    configure_tests "$ASAN_DIR" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVORIZA_SANITIZE=ON \
        -DVORIZA_BUILD_BENCH=OFF
}

# Prints how long each step took, as the steps end: step NAME starts one.
STEP_NAME="" STEP_START=0 STEP_TIMES=()
step() {
    local now=$SECONDS
    if [ -n "$STEP_NAME" ]; then
        STEP_TIMES+=("$(printf '%-34s %4d s' "$STEP_NAME" $((now - STEP_START)))")
        echo "== $STEP_NAME: $((now - STEP_START)) s"
    fi
    STEP_NAME=$1 STEP_START=$now
    [ -n "$1" ] && echo "== $1"
    return 0
}
# Ends the last step and prints them all.
step_summary() {
    step ""
    echo "== steps"
    printf '   %s\n' "${STEP_TIMES[@]}"
    echo "   $(printf '%-34s %4d s' "in all" "$SECONDS")"
}

# Network namespaces. The tool and the simulator broadcast on every interface
# they see, so they only ever run inside namespaces made here:
#
#   $NS_PC      pc0 10.0.0.1/24  ----  plant0 10.0.0.2/24  $NS_PLANT
#   $NS_PC2     pc2a 10.1.0.1/24 ----  plant1 10.1.0.2/24  $NS_PLANT
#               pc2b 10.2.0.1/24 ----  plant2 10.2.0.2/24
#
# Each PC namespace routes everything else onto its first link, so a module
# address outside the PC's subnet is still reachable (as on a flat plant
# network). The simulator puts its modules' addresses on the plant's
# loopback (voriza-sim --assign-addresses).
NS_PREFIX="vz$$"
NS_PC="$NS_PREFIX-pc"
NS_PC2="$NS_PREFIX-pc2"
NS_PLANT="$NS_PREFIX-plant"

remove_namespaces() {
    local ns tries
    # Those of tests/support/own-plant under this run come first.
    for ns in "$NS_PC" "$NS_PC2" "$NS_PLANT" /run/netns/"$NS_PREFIX"-t*; do
        ns=${ns#/run/netns/}
        [ -e "/run/netns/$ns" ] || continue
        # What still runs in it gets a fifth of a second to end in order.
        # Every networked test ends here, mostly with nothing left to wait
        # for, so only a namespace with processes pays for the wait.
        if [ -n "$(ip netns pids "$ns" 2>/dev/null)" ]; then
            ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
            for tries in 1 2 3 4 5 6 7 8 9 10; do
                [ -n "$(ip netns pids "$ns" 2>/dev/null)" ] || break
                sleep 0.02
            done
            ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
        fi
        ip netns del "$ns" 2>/dev/null || true
    done
}

# Creates the namespaces above and removes them when the script exits, also
# on failure or interruption.
create_namespaces() {
    trap remove_namespaces EXIT
    trap 'exit 130' INT TERM
    local ns
    for ns in "$NS_PC" "$NS_PC2" "$NS_PLANT"; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    link "$NS_PC" pc0 10.0.0.1 "$NS_PLANT" plant0 10.0.0.2
    link "$NS_PC2" pc2a 10.1.0.1 "$NS_PLANT" plant1 10.1.0.2
    link "$NS_PC2" pc2b 10.2.0.1 "$NS_PLANT" plant2 10.2.0.2
    ip -n "$NS_PC" route add default dev pc0
    ip -n "$NS_PC2" route add default dev pc2a
    export VORIZA_NETNS_PC="$NS_PC" VORIZA_NETNS_PC2="$NS_PC2" VORIZA_NETNS_PLANT="$NS_PLANT"
}

# link <ns> <if> <ip> <peer-ns> <peer-if> <peer-ip>: a veth pair, /24 each.
link() {
    ip -n "$1" link add "$2" type veth peer name "$5" netns "$4"
    ip -n "$1" addr add "$3/24" dev "$2"
    ip -n "$4" addr add "$6/24" dev "$5"
    ip -n "$1" link set "$2" up
    ip -n "$4" link set "$5" up
}
