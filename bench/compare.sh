#!/usr/bin/env bash
# Whole-program speed and peak memory of quelvanes against the tools a user
# would reach for instead: ffmpeg's replaygain filter for the analysis, sox
# for rewriting with a gain (plain, and with noise-shaped dither), and for the
# loudness modes ffmpeg's ebur128 filter (with true peak) and libebur128's
# integrated loudness (without, through bench/ebur128_integrated.c). Both sides
# run on the same files in the same run, one after the other in turn, so a
# machine that speeds up or slows down during the run affects both alike.
# With QUELVANES_BEFORE, an earlier build takes its turn too, and a second
# table sets the two builds side by side.
#
# Usage: bench/compare.sh            (normally through `make compare`)
# Environment:
#   QUELVANES                 program to measure (default build/quelvanes)
#   QUELVANES_COMPARE_DATA    scratch folder for the workloads; they are
#                             generated once and reused (default
#                             build/compare-data)
#   QUELVANES_COMPARE_RUNS    runs per command, median reported (default 5)
#   QUELVANES_COMPARE_ONLY    workloads to measure (default "W1 W2 W3 W4 W5
#                             W6")
#   QUELVANES_COMPARE_TASKS   tasks to measure (default "analysis apply dither
#                             floor composite r128 rg2 plot channels"): floor
#                             puts quelvanes -y against copying the same bytes
#                             and syncing them, the least any safe rewrite
#                             costs; composite against ffmpeg's measurement of
#                             every file followed by sox vol on every file, what
#                             a user without quelvanes runs; r128 measures W1
#                             and W6, rg2 W1 only; plot puts the analysis with
#                             --plot against the same analysis without (W1 and
#                             W2); channels gives the peak memory of one minute
#                             of 2, 8 and 32 channels (with W6)
#   QUELVANES_BEFORE          an earlier build to measure in the same runs
#                             (optional)
#
# W6 is one file of eight interleaved channels. A build that cannot read such
# a file (or has no --plot) gets a row saying so, and the run goes on; so does
# a command that fails, with the failure in its row.
#
# Every timed command reads the page-cached input; outputs of earlier runs are
# flushed (untimed) before the next timed command, so one run's write-back is
# never charged to another. The apply runs of quelvanes work on a fresh copy of
# the input each time, made before the clock starts. quelvanes syncs what it
# writes before replacing a file; that is part of its figure, as a user pays it.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
program=${QUELVANES:-$repo/build/quelvanes}
data=${QUELVANES_COMPARE_DATA:-$repo/build/compare-data}
runs=${QUELVANES_COMPARE_RUNS:-5}
before=${QUELVANES_BEFORE:-}
only=${QUELVANES_COMPARE_ONLY:-W1 W2 W3 W4 W5 W6}
tasks=${QUELVANES_COMPARE_TASKS:-analysis apply dither floor composite r128 rg2 plot channels}

say() { printf '%s\n' "$*" >&2; }
die() { say "compare: $*"; exit 1; }

# --- tools -------------------------------------------------------------------

ensure_tools() {
    local missing=()
    command -v sox >/dev/null || missing+=(sox)
    command -v ffmpeg >/dev/null || missing+=(ffmpeg)
    [ -x /usr/bin/time ] || missing+=(time)
    [[ " $tasks " != *" rg2 "* ]] || pkg-config --exists libebur128 || missing+=(libebur128-dev pkg-config)
    [ ${#missing[@]} -eq 0 ] && return
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        say "== installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        die "missing ${missing[*]}; install them with: sudo apt-get install ${missing[*]}"
    fi
}

# The libebur128 peer of the rg2 task, built once.
ebur128_peer=$data/ebur128_integrated
build_ebur128_peer() {
    [[ " $tasks " == *" rg2 "* ]] || return 0
    [ "$ebur128_peer" -nt "$repo/bench/ebur128_integrated.c" ] && return
    mkdir -p "$data"
    # shellcheck disable=SC2046
    cc -O2 -o "$ebur128_peer" "$repo/bench/ebur128_integrated.c" $(pkg-config --cflags --libs libebur128)
}

# --- workloads ---------------------------------------------------------------

# Bumped whenever a recipe below changes, so stale data is regenerated.
recipe_version=1
w2_names=(front_left front_right centre lfe surround_left surround_right)
w4_stems=32
w5_folders=20
w5_tracks=10

workload_files() {
    case $1 in
        W1) printf '%s\n' "$data/w1.wav" ;;
        W2) local name; for name in "${w2_names[@]}"; do printf '%s\n' "$data/w2_$name.wav"; done ;;
        W3) printf '%s\n' "$data/w3.wav" ;;
        W4) local n; for ((n = 1; n <= w4_stems; n++)); do printf '%s\n' "$data/w4/stem_$n.wav"; done ;;
        W5) local d t; for ((d = 1; d <= w5_folders; d++)); do
                for ((t = 1; t <= w5_tracks; t++)); do printf '%s\n' "$data/w5/album_$d/track_$t.wav"; done
            done ;;
        W6) printf '%s\n' "$data/w6.wav" ;;
    esac
}

# W5 is a small library: quelvanes walks its folders (-z), each an album.
walks_folders() { [ "$1" = W5 ]; }

workload_title() {
    case $1 in
        W1) printf 'W1 1 h 44.1 kHz 16-bit stereo' ;;
        W2) printf 'W2 6 x 10 min 48 kHz 24-bit mono' ;;
        W3) printf 'W3 10 min 96 kHz float stereo' ;;
        W4) printf 'W4 32 x 3 min 48 kHz 24-bit mono' ;;
        W5) printf 'W5 20 folders of 10 x 30 s 44.1 kHz 16-bit stereo' ;;
        W6) printf 'W6 1 h 48 kHz 24-bit 8 channels, one file' ;;
    esac
}

# sox -R makes the noise repeatable, so every machine measures the same audio.
# The file is written under a temporary name and renamed when complete, so an
# interrupted generation is redone next time.
# Arguments: the file, its format options, "--", the effects that make it.
synth() {
    local target=$1 format=()
    shift
    while [ "$1" != -- ]; do format+=("$1"); shift; done
    shift
    sox -R -n "${format[@]}" "$target.part.wav" "$@" && mv "$target.part.wav" "$target"
}

generate_workloads() {
    local marker=$data/.recipe
    if [ -f "$marker" ] && [ "$(cat "$marker")" = "$recipe_version" ]; then
        return
    fi
    mkdir -p "$data"
    rm -f "$data"/*.wav "$marker"
    say "== generating workloads in $data (once)"
    # W1: one hour of pink noise with a different tone in each channel, and
    # independent noise per channel, so left and right differ throughout.
    synth "$data/w1.wav" -r 44100 -b 16 -c 2 -- \
        synth 3600 pinknoise pinknoise synth 3600 sine mix 440 sine mix 1000 gain -6
    # W2: a 5.1 album as six mono files, each with its own peak level and
    # tone; the lfe file holds only a low band.
    local row name level tone
    for row in front_left:-9:220 front_right:-10:330 centre:-7:550 lfe:-6:low \
        surround_left:-15:1500 surround_right:-16:2500; do
        IFS=: read -r name level tone <<<"$row"
        if [ "$tone" = low ]; then
            synth "$data/w2_$name.wav" -r 48000 -b 24 -c 1 -- \
                synth 600 brownnoise lowpass 120 lowpass 120 gain -n "$level"
        else
            synth "$data/w2_$name.wav" -r 48000 -b 24 -c 1 -- \
                synth 600 pinknoise synth 600 sine mix "$tone" gain -n "$level"
        fi
    done
    # W3: ten minutes of 32-bit float at 96 kHz.
    synth "$data/w3.wav" -r 96000 -e floating-point -b 32 -c 2 -- \
        synth 600 pinknoise pinknoise synth 600 sine mix 330 sine mix 5000 gain -8
    printf '%s\n' "$recipe_version" >"$marker"
}

# W4 and W5 came later than the others and have markers of their own.
generate_more_workloads() {
    local n d t
    if [ ! -f "$data/.recipe_w4" ]; then
        say "== generating W4 in $data/w4 (once)"
        rm -rf "$data/w4" && mkdir -p "$data/w4"
        # The stems of a multitrack recording: each its own level and tone.
        for ((n = 1; n <= w4_stems; n++)); do
            synth "$data/w4/stem_$n.wav" -r 48000 -b 24 -c 1 -- \
                synth 180 pinknoise synth 180 sine mix $((100 + 97 * n)) gain -n $((-6 - n % 13))
        done
        printf '%s\n' "$recipe_version" >"$data/.recipe_w4"
    fi
    if [ ! -f "$data/.recipe_w5" ]; then
        say "== generating W5 in $data/w5 (once)"
        rm -rf "$data/w5"
        for ((d = 1; d <= w5_folders; d++)); do
            mkdir -p "$data/w5/album_$d"
            for ((t = 1; t <= w5_tracks; t++)); do
                synth "$data/w5/album_$d/track_$t.wav" -r 44100 -b 16 -c 2 -- \
                    synth 30 pinknoise pinknoise synth 30 sine mix $((200 + 31 * t)) sine mix $((300 + 17 * d)) \
                    gain -n $((-5 - (d + t) % 9))
            done
        done
        printf '%s\n' "$recipe_version" >"$data/.recipe_w5"
    fi
}

# Noise and a tone in every channel, each channel its own level (sox writes
# the 7.1 mask FL FR FC LFE BL BR SL SR); the LFE channel is brown noise with
# a low tone.
w6_effects() {
    local seconds=$1
    printf '%s\n' synth "$seconds" pinknoise pinknoise pinknoise brownnoise pinknoise pinknoise pinknoise pinknoise \
        synth "$seconds" sine mix 220 sine mix 330 sine mix 550 sine mix 40 sine mix 1500 sine mix 2500 \
        sine mix 700 sine mix 900 remix 1v0.35 2v0.32 3v0.45 4v0.3 5v0.18 6v0.16 7v0.2 8v0.22
}

# W6 (4.1 GB) is made only when it is measured.
generate_w6() {
    [ -f "$data/.recipe_w6" ] && [ -f "$data/w6.wav" ] && return
    say "== generating W6 in $data (once, 4.1 GB)"
    local effects
    mapfile -t effects < <(w6_effects 3600)
    synth "$data/w6.wav" -r 48000 -b 24 -c 8 -- "${effects[@]}"
    printf '%s\n' "$recipe_version" >"$data/.recipe_w6"
}

# One minute of N channels at 48 kHz 24-bit, for the memory table: the first
# eight channels as W6's, the rest repeating them.
channels_file() {
    local n=$1 target=$data/channels/c$1.wav
    if [ ! -f "$target" ]; then
        mkdir -p "$data/channels"
        local effects map=() c
        mapfile -t effects < <(w6_effects 60)
        for ((c = 0; c < n; c++)); do map+=($((c % 8 + 1))); done
        synth "$target" -r 48000 -b 24 -c "$n" -- "${effects[@]}" remix "${map[@]}"
    fi
    printf '%s' "$target"
}

# The lines by which quelvanes tells of a file it could not do.
failure_lines='^ (Not able|Not rewriting|Unrecognized|Skipping|Unsupported|Error)|^(ERROR|Error): '

# Whether a build reads a file of more than two channels, tried on a short
# one; whether it rewrites one; and whether it has --plot.
declare -A supported=() probe_reason=()
probe_why=""
probe() {
    local program_under_test=$1 feature=$2 key="$1 $2"
    if [ -z "${supported[$key]+set}" ]; then
        local probe_file=$data/probe_8ch.wav status=yes
        if [ ! -f "$probe_file" ]; then
            local effects
            mapfile -t effects < <(w6_effects 2)
            synth "$probe_file" -r 48000 -b 24 -c 8 -- "${effects[@]}"
        fi
        case $feature in
            channels)
                "$program_under_test" "$probe_file" </dev/null >/dev/null 2>"$data/probe.stderr" || status=no
                grep -qE "$failure_lines| [1-9][0-9]* failed" "$data/probe.stderr" && status=no ;;
            rewrite)
                rm -rf "$data/probe_copy" && mkdir -p "$data/probe_copy"
                cp "$probe_file" "$data/probe_copy/"
                "$program_under_test" -y "$data/probe_copy/probe_8ch.wav" </dev/null >/dev/null 2>"$data/probe.stderr" || status=no
                grep -qE "$failure_lines| [1-9][0-9]* failed" "$data/probe.stderr" && status=no
                rm -rf "$data/probe_copy" ;;
            plot)
                rm -rf "$data/probe_plot"
                "$program_under_test" --plot "$data/probe_plot" "$data/w4/stem_1.wav" </dev/null >/dev/null 2>"$data/probe.stderr" || status=no
                compgen -G "$data/probe_plot/*.svg" >/dev/null || status=no
                rm -rf "$data/probe_plot" ;;
        esac
        supported[$key]=$status
        probe_reason[$key]=$(grep -m 1 -E "$failure_lines|unrecognized|invalid" "$data/probe.stderr" || true)
    fi
    probe_why=${probe_reason[$key]}
    [ "${supported[$key]}" = yes ]
}

# What a workload and task need of a build.
supports() {
    local program_under_test=$1
    if [ "$task" = plot ]; then probe "$program_under_test" plot || return 1; fi
    if [ "$workload" = W6 ]; then probe "$program_under_test" channels || return 1; fi
    case $workload:$task in
        W6:floor | W6:apply | W6:dither | W6:composite) probe "$program_under_test" rewrite || return 1 ;;
    esac
    return 0
}

# --- timing ------------------------------------------------------------------

work=$data/work
time_report=$data/last_command.time
errors=$data/last_command.stderr
# Why the last side failed, for its row.
failure=""

# A message as one short table cell: no folders of the scratch data or of
# the builds, no table bars.
cell_text() {
    local text=$*
    text=${text//"$data/probe_copy/"/}
    text=${text//"$data/work/"/}
    text=${text//"$data/"/}
    text=${text//"$program: "/}
    [ -z "$before" ] || text=${text//"$before: "/}
    printf '%s' "$text" | tr '|\n' '/ ' | cut -c1-120
}

# Runs one command with the clock going; adds its wall time to $elapsed and
# raises $peak_kb to its maximum resident set size. Its standard error goes
# to $errors for checking. A command that fails sets $failure.
timed() {
    local start end kb
    start=$EPOCHREALTIME
    if ! /usr/bin/time -v -o "$time_report" "$@" </dev/null >/dev/null 2>"$errors"; then
        say "compare: command failed: $*"
        tail -n 20 "$errors" >&2
        local first
        first=$(grep -m 1 -E "$failure_lines|error" "$errors" || true)
        failure="$(basename "$1") failed${first:+: $(cell_text "$first")}"
        return 1
    fi
    end=$EPOCHREALTIME
    elapsed=$(awk -v a="$start" -v b="$end" -v t="$elapsed" 'BEGIN { printf "%.3f", t + b - a }')
    kb=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$time_report")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    return 0
}

# quelvanes reports failures on standard error and goes on with the next file,
# so a figure only counts when every file went through.
check_quelvanes_output() {
    local expect_applied=$1 line
    line=$(grep -m 1 -E "$failure_lines" "$errors" || true)
    if [ -n "$line" ]; then
        say "compare: quelvanes reported a failure: $line"
        failure="quelvanes reported: $(cell_text "${line# }")"
        return 1
    fi
    if [ "$expect_applied" -gt 0 ]; then
        local applied
        applied=$(grep -c 'Applying Gain' "$errors" || true)
        if [ "$applied" -ne "$expect_applied" ]; then
            failure="quelvanes applied a gain to $applied of $expect_applied files"
            say "compare: $failure"
            return 1
        fi
    fi
}

fresh_copies() {
    rm -rf "$work"
    mkdir -p "$work"
    local f
    copies=()
    if walks_folders "$workload"; then
        cp -r "$data/w5" "$work/library"
        for f in "${files[@]}"; do copies+=("$work/library/${f#"$data/w5/"}"); done
    else
        for f in "${files[@]}"; do cp "$f" "$work/"; done
        for f in "${files[@]}"; do copies+=("$work/$(basename "$f")"); done
    fi
    sync
}

# What quelvanes is given: the files, or for a library the folder it walks.
ours_arguments() {
    if walks_folders "$workload"; then
        if [ "$1" = input ]; then printf '%s\n' -z "$data/w5"; else printf '%s\n' -z "$work/library"; fi
    elif [ "$1" = input ]; then
        printf '%s\n' "${files[@]}"
    else
        printf '%s\n' "${copies[@]}"
    fi
}

clear_outputs() {
    rm -rf "$work"
    mkdir -p "$work"
    sync
}

# ffmpeg splits the interleaved file into its channels and measures each, in
# one run: the filter graph and its outputs.
split_graph() {
    local n=$1 c graph="channelsplit=channel_layout=7.1"
    for ((c = 0; c < n; c++)); do graph+="[s$c]"; done
    for ((c = 0; c < n; c++)); do graph+=";[s$c]replaygain[o$c]"; done
    printf '%s' "$graph"
}
split_outputs() {
    local n=$1 c
    for ((c = 0; c < n; c++)); do printf '%s\n' -map "[o$c]" -f null -; done
}

# One side of a comparison, run once: sets $elapsed and $peak_kb, or returns
# 1 with $failure set. The sides: ours (the build measured), before (the
# earlier build) and peer.
run_side() {
    local side=$1 task=$2 f quelvanes=$program
    [ "$side" = before ] && quelvanes=$before && side=ours
    elapsed=0 peak_kb=0 failure=""
    case $side:$task in
        ours:analysis)
            mapfile -t arguments < <(ours_arguments input)
            timed "$quelvanes" "${arguments[@]}" || return 1
            check_quelvanes_output 0 || return 1 ;;
        peer:analysis)
            if [ "$workload" = W6 ]; then
                local outputs
                mapfile -t outputs < <(split_outputs 8)
                timed ffmpeg -nostats -i "${files[0]}" -filter_complex "$(split_graph 8)" "${outputs[@]}" || return 1
                if [ "$(grep -c 'track_gain' "$errors")" -lt 8 ]; then
                    failure="ffmpeg printed fewer than 8 track gains"
                    return 1
                fi
                return 0
            fi
            for f in "${files[@]}"; do
                timed ffmpeg -nostats -i "$f" -af replaygain -f null - || return 1
                grep -q 'track_gain' "$errors" || { failure="ffmpeg printed no track gain for $f"; return 1; }
            done ;;
        ours:plot)
            clear_outputs
            mapfile -t arguments < <(ours_arguments input)
            timed "$quelvanes" --plot "$work/plot" "${arguments[@]}" || return 1
            check_quelvanes_output 0 || return 1
            compgen -G "$work/plot/*.svg" >/dev/null || { failure="no picture written"; return 1; } ;;
        peer:plot)
            # The same analysis without the picture, by the build measured.
            mapfile -t arguments < <(ours_arguments input)
            timed "$program" "${arguments[@]}" || return 1
            check_quelvanes_output 0 || return 1 ;;
        ours:apply | ours:floor | ours:composite)
            fresh_copies
            mapfile -t arguments < <(ours_arguments copies)
            timed "$quelvanes" -y "${arguments[@]}" || return 1
            check_quelvanes_output ${#copies[@]} || return 1 ;;
        peer:floor)
            # The same bytes copied and made durable, one file after another.
            clear_outputs
            for f in "${files[@]}"; do
                timed sh -c 'cp "$1" "$2" && sync -f "$2"' floor "$f" "$work/out.wav" || return 1
            done ;;
        peer:composite)
            clear_outputs
            for f in "${files[@]}"; do
                timed ffmpeg -nostats -i "$f" -af replaygain -f null - || return 1
            done
            for f in "${files[@]}"; do
                timed sox "$f" "$work/out.wav" vol 0.7 || return 1
            done ;;
        peer:apply)
            clear_outputs
            for f in "${files[@]}"; do
                timed sox "$f" "$work/out.wav" vol 0.7 || return 1
            done ;;
        ours:dither)
            fresh_copies
            # sox's side writes 16 bits; so does this one, also from 24-bit
            # and float inputs.
            mapfile -t arguments < <(ours_arguments copies)
            if [ "$workload" = W1 ] || [ "$workload" = W5 ]; then
                timed "$quelvanes" -y -d 4 "${arguments[@]}" || return 1
            else
                timed "$quelvanes" -y -d 4 -b 2 "${arguments[@]}" || return 1
            fi
            check_quelvanes_output ${#copies[@]} || return 1 ;;
        peer:dither)
            clear_outputs
            for f in "${files[@]}"; do
                timed sox "$f" -b 16 "$work/out.wav" vol 0.7 dither -s || return 1
            done ;;
        ours:r128)
            timed "$quelvanes" --loudness r128 "${files[@]}" || return 1
            check_quelvanes_output 0 || return 1 ;;
        peer:r128)
            for f in "${files[@]}"; do
                timed ffmpeg -nostats -i "$f" -af ebur128=peak=true -f null - || return 1
                grep -q 'Integrated loudness' "$errors" || { failure="ffmpeg printed no loudness for $f"; return 1; }
            done ;;
        ours:rg2)
            timed "$quelvanes" --loudness rg2 --true-peak off "${files[@]}" || return 1
            check_quelvanes_output 0 || return 1 ;;
        peer:rg2)
            for f in "${files[@]}"; do
                timed "$ebur128_peer" "$f" || return 1
            done ;;
    esac
    return 0
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

max_of() { printf '%s\n' "$@" | sort -g | tail -n 1; }

megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

task_peer() {
    case $1 in
        analysis) if [ "$workload" = W6 ]; then printf 'ffmpeg channelsplit + 8 x replaygain'; else printf 'ffmpeg -af replaygain'; fi ;;
        apply) printf 'sox vol 0.7' ;;
        dither) printf 'sox -b 16 vol 0.7 dither -s' ;;
        r128) printf 'ffmpeg -af ebur128=peak=true' ;;
        rg2) printf 'libebur128 integrated' ;;
        floor) printf 'cp + sync -f (floor)' ;;
        composite) printf 'ffmpeg replaygain, then sox vol' ;;
        plot) printf 'quelvanes (no --plot)' ;;
    esac
}

task_ours() {
    case $1 in
        analysis) printf 'quelvanes' ;;
        apply) printf 'quelvanes -y' ;;
        dither) printf 'quelvanes -y -d 4' ;;
        r128) printf 'quelvanes --loudness r128' ;;
        rg2) printf 'quelvanes --loudness rg2 --true-peak off' ;;
        floor | composite) printf 'quelvanes -y' ;;
        plot) printf 'quelvanes --plot DIR' ;;
    esac
}

target_for() {
    case $1:$2 in
        analysis:W1) printf '0.33' ;;
        analysis:W3) printf '0.40' ;;
        apply:W1) printf '0.70' ;;
        dither:W1) printf '0.50' ;;
        r128:W1 | r128:W6) printf '0.15' ;;
        rg2:W1) printf '0.30' ;;
        analysis:W2 | analysis:W4 | analysis:W6) printf '0.05' ;;
        analysis:W5) printf '0.10' ;;
        apply:W2 | apply:W4) printf '0.80' ;;
        floor:*) printf '1.50' ;;
        plot:*) printf '1.05' ;;
        *) printf '' ;;
    esac
}

# Which tasks each workload is measured by.
task_applies() {
    case $1:$2 in
        r128:W[2-5] | rg2:W[2-6]) return 1 ;;    # the loudness modes: W1, and W6 for r128
        plot:W[3-6]) return 1 ;;                 # the picture: W1 and W2
        channels:W[1-5]) return 1 ;;             # with W6
        apply:W6 | dither:W6 | composite:W6) return 1 ;;
    esac
    return 0
}

rows=()
before_rows=()
verdicts=()
slower=()
memory_rows=()

# 16 MB for one file at a time, 4 MB and 4 MB more for each file at a time.
memory_limit_kb() {
    local jobs per_album=${#files[@]}
    walks_folders "$workload" && per_album=$w5_tracks
    jobs=$(nproc)
    [ "$jobs" -gt "$per_album" ] && jobs=$per_album
    local limit=$((4 + 4 * jobs))
    [ "$limit" -lt 16 ] && limit=16
    printf '%s' $((limit * 1024))
}

# The first line of what a build said when the last probe failed.
unsupported_reason() {
    printf 'not supported by this build%s' "${probe_why:+ ($(cell_text "${probe_why# }"))}"
}

measure() {
    local task=$1 run ours_times=() peer_times=() before_times=() ours_kb=() peer_kb=() before_kb=()
    local ours_state=run before_state="" peer_state=run ours_why="" before_why="" peer_why=""
    supports "$program" || { ours_state=skip; ours_why=$(unsupported_reason); }
    if [ -n "$before" ]; then
        before_state=run
        supports "$before" || { before_state=skip; before_why=$(unsupported_reason); }
    fi
    if [ "$ours_state" != run ] && [ "$before_state" != run ]; then
        peer_state=skip peer_why="not run"
        say "== $(workload_title "$workload"): $(task_ours "$task"): $ours_why"
    else
        say "== $(workload_title "$workload"): $(task_ours "$task") against $(task_peer "$task"), $runs runs"
    fi
    for ((run = 1; run <= runs; run++)); do
        [ "$ours_state" = run ] || [ "$before_state" = run ] || break
        local line="   run $run:"
        if [ "$ours_state" = run ]; then
            if run_side ours "$task"; then
                ours_times+=("$elapsed") ours_kb+=("$peak_kb") line+=" quelvanes $elapsed s"
            else
                ours_state=failed ours_why=$failure
            fi
        fi
        if [ "$peer_state" = run ]; then
            if run_side peer "$task"; then
                peer_times+=("$elapsed") peer_kb+=("$peak_kb") line+=", peer $elapsed s"
            else
                peer_state=failed peer_why=$failure
            fi
        fi
        if [ "$before_state" = run ]; then
            if run_side before "$task"; then
                before_times+=("$elapsed") before_kb+=("$peak_kb") line+=", before $elapsed s"
            else
                before_state=failed before_why=$failure
            fi
        fi
        say "$line"
    done
    rm -rf "$work"

    local ours_median="" peer_median="" before_median="" ratio="" target verdict=""
    [ "$ours_state" = run ] && ours_median=$(median "${ours_times[@]}")
    [ "$peer_state" = run ] && peer_median=$(median "${peer_times[@]}")
    [ "$before_state" = run ] && before_median=$(median "${before_times[@]}")
    [ -n "$ours_median" ] && [ -n "$peer_median" ] && ratio=$(ratio_of "$ours_median" "$peer_median")
    target=$(target_for "$task" "$workload")
    if [ -n "$target" ]; then
        if [ -z "$ratio" ]; then
            verdict="not measured"
            verdicts+=("$workload $task: not measured (${ours_why:-$peer_why})")
        elif awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then
            verdict="met"
        else
            verdict="MISSED"
            verdicts+=("$workload $task: ratio $ratio above $target")
        fi
    fi
    local ours_peak="" peer_peak="" before_peak=""
    [ -n "$ours_median" ] && ours_peak=$(max_of "${ours_kb[@]}")
    [ -n "$peer_median" ] && peer_peak=$(max_of "${peer_kb[@]}")
    [ -n "$before_median" ] && before_peak=$(max_of "${before_kb[@]}")
    # W6's memory is judged by the channels table: linear in the channels.
    if [ -n "$ours_peak" ] && [ "$workload" != W6 ]; then
        local limit_kb
        limit_kb=$(memory_limit_kb)
        if [ "$ours_peak" -ge "$limit_kb" ]; then
            verdicts+=("$workload $task: quelvanes peak memory $((ours_peak / 1024)) MB, not under $((limit_kb / 1024)) MB")
        fi
    fi
    rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |' \
        "$workload" "$(task_ours "$task")" "${ours_median:-$ours_why}" "$(task_peer "$task")" "${peer_median:-$peer_why}" \
        "$ratio" "${target:+<= $target $verdict}" \
        "${ours_peak:+$(megabytes "$ours_peak")}" "${peer_peak:+$(megabytes "$peer_peak")}")")
    [ -n "$before" ] || return 0
    local change="" before_ratio=""
    if [ -n "$ours_median" ] && [ -n "$before_median" ]; then
        change=$(ratio_of "$ours_median" "$before_median")
        if awk -v c="$change" 'BEGIN { exit !(c > 1.05) }'; then
            slower+=("$workload $(task_ours "$task"): $before_median s before, $ours_median s now ($change)")
        fi
    fi
    [ -n "$before_median" ] && [ -n "$peer_median" ] && before_ratio=$(ratio_of "$before_median" "$peer_median")
    before_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |' \
        "$workload" "$(task_ours "$task")" "${before_median:-$before_why}" "${ours_median:-$ours_why}" "$change" \
        "$before_ratio" "$ratio" "${before_peak:+$(megabytes "$before_peak")}" "${ours_peak:+$(megabytes "$ours_peak")}")")
}

# Peak memory of one minute of 2, 8 and 32 channels: the analysis, the r128
# measurement and the rewrite. With W6's own rows (one hour of 8 channels)
# it shows whether memory grows with the length or faster than the channels.
measure_channels() {
    local build label n file analysis r128 rewrite
    for build in "$program" "$before"; do
        [ -n "$build" ] || continue
        label=quelvanes
        [ "$build" = "$before" ] && label=before
        if ! probe "$build" channels; then
            memory_rows+=("| $label | 2, 8, 32 | $(unsupported_reason) | | |")
            continue
        fi
        for n in 2 8 32; do
            file=$(channels_file "$n")
            say "== peak memory, $n channels, $label"
            analysis="" r128="" rewrite=""
            elapsed=0 peak_kb=0
            if timed "$build" "$file" && check_quelvanes_output 0; then analysis=$(megabytes "$peak_kb"); else analysis=$failure; fi
            elapsed=0 peak_kb=0
            if timed "$build" --loudness r128 "$file" && check_quelvanes_output 0; then r128=$(megabytes "$peak_kb"); else r128=$failure; fi
            if [ "$n" -le 2 ] || probe "$build" rewrite; then
                clear_outputs
                cp "$file" "$work/"
                sync
                elapsed=0 peak_kb=0
                if timed "$build" -y "$work/$(basename "$file")" && check_quelvanes_output 1; then rewrite=$(megabytes "$peak_kb"); else rewrite=$failure; fi
            else
                rewrite=$(unsupported_reason)
            fi
            memory_rows+=("| $label | $n | $analysis | $r128 | $rewrite |")
        done
    done
    rm -rf "$work"
}

# --- main ----------------------------------------------------------------------

[ "$runs" -ge 1 ] 2>/dev/null || die "QUELVANES_COMPARE_RUNS must be a positive number"
[ "$runs" -ge 5 ] || say "compare: note: $runs runs per command; the targets are judged on medians of at least 5"
[ -x "$program" ] || die "no program at $program (build it with: make compare)"
[ -z "$before" ] || [ -x "$before" ] || die "no program at $before (QUELVANES_BEFORE)"
ensure_tools
generate_workloads
build_ebur128_peer
generate_more_workloads
# Other work on the machine slows both sides, but not always alike; the
# figures are printed with the load they were measured under.
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

for workload in $only; do
    case $workload in W1 | W2 | W3 | W4 | W5 | W6) ;; *) die "unknown workload $workload" ;; esac
    [ "$workload" = W6 ] && generate_w6
    mapfile -t files < <(workload_files "$workload")
    for task in $tasks; do
        case $task in analysis | apply | dither | floor | composite | r128 | rg2 | plot | channels) ;;
            *) die "unknown task $task" ;; esac
        task_applies "$task" "$workload" || continue
        if [ "$task" = channels ]; then measure_channels; else measure "$task"; fi
    done
done

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
printf '\nquelvanes against its peers: wall-clock medians of %s runs, ratio = quelvanes / peer\n' "$runs"
printf '%s, %s cores, load average %s at the start, %s at the end; %s; %s\n\n' "$cpu" "$(nproc)" \
    "$load_at_start" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(sox --version 2>&1 | sed 's/.*SoX /sox /')" \
    "$(ffmpeg -version | head -n 1 | awk '{ print "ffmpeg " $3 }')"
printf '| Workload | quelvanes | s | peer | s | ratio | target | quelvanes peak MB | peer peak MB |\n'
printf '|---|---|---:|---|---:|---:|---|---:|---:|\n'
printf '%s\n' "${rows[@]}"
printf '\nW1: %s; W2: %s; W3: %s;\nW4: %s; W5: %s (quelvanes walks it with -z);\nW6: %s.\n' \
    "$(workload_title W1 | cut -d' ' -f2-)" "$(workload_title W2 | cut -d' ' -f2-)" "$(workload_title W3 | cut -d' ' -f2-)" \
    "$(workload_title W4 | cut -d' ' -f2-)" "$(workload_title W5 | cut -d' ' -f2-)" "$(workload_title W6 | cut -d' ' -f2-)"
printf 'Peak memory is the largest maximum resident set size of any run (the peers run once per file and\ntheir times are summed).\n'
if [ ${#before_rows[@]} -gt 0 ]; then
    printf '\nBefore (%s) and now (%s), in the same runs: change = now / before\n\n' "$before" "$program"
    printf '| Workload | quelvanes | before s | now s | change | before / peer | now / peer | before peak MB | now peak MB |\n'
    printf '|---|---|---:|---:|---:|---:|---:|---:|---:|\n'
    printf '%s\n' "${before_rows[@]}"
fi
if [ ${#memory_rows[@]} -gt 0 ]; then
    printf '\nPeak memory (MB) of one minute of 48 kHz 24-bit audio by channel count\n\n'
    printf '| build | channels | analysis | --loudness r128 | -y |\n'
    printf '|---|---:|---:|---:|---:|\n'
    printf '%s\n' "${memory_rows[@]}"
fi
if [ ${#verdicts[@]} -gt 0 ]; then
    printf '\nTargets not met:\n'
    printf '  %s\n' "${verdicts[@]}"
else
    printf '\nEvery target measured was met.\n'
fi
if [ ${#slower[@]} -gt 0 ]; then
    printf '\nMore than 5 %% slower than before:\n'
    printf '  %s\n' "${slower[@]}"
elif [ -n "$before" ]; then
    printf '\nNo figure more than 5 %% slower than before.\n'
fi
