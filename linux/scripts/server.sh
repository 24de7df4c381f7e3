#!/bin/bash
# The Norvale Installer's server script. It runs as root, started by the bootstrap with a verb and
# its options, and installs, activates, reads, sets the data door of and removes the core (the
# systemd service nv-core.service and its tool /usr/local/bin/nv-core), and has the core sign its
# registration statement. It answers on standard output: "@nvi " lines for the program and detail
# lines, behind two blanks, for the program's log.
#
# Activation passwords arrive on descriptor 3 (the fifo named by --answers). They are handed to the
# core's tool on its standard input by bash's own printf: never printed, never on a command line,
# never in a file.
#
# After a session that reached root with the sudo password, and only when the user chose it, the
# script keeps a copy of itself that the login user may run as root without a password (the sudo
# rule). That copy trusts none of its arguments: it takes the user's home from the account record,
# refuses an upload that is a link or not the user's, checks the package's release signature
# against the keys written into it, installs no release older than the server already had, and
# downloads only from the maker's host written into it.

# Whoever started the run may send stop signals to its own sudo, which hands them on, and a terminal
# sends them too; a stopped run meets no time limit and would hold the lock, and the core it stopped,
# for good. So it never stops, from its first line on.
trap '' TSTP TTIN TTOU

NVI_KEEP=/var/lib/norvale-installer
NVI_STAGE=/var/lib/norvale-installer/stage
NVI_UNIT=/etc/systemd/system/nv-core.service
NVI_SHARED_ID=/var/lib/norvale/workstation.id
NVI_NVCORE=/usr/local/bin/nv-core
NVI_OLD_STAGE=/var/tmp/norvale-install
NVI_SELF=${BASH_SOURCE[0]}
readonly NVI_SELF
# 1 when this run is the copy the sudo rule runs (nvi_rule_copy), set once by nvi_decide_trust.
NVI_RULE_COPY=""
NVI_RULE_PARENT=/opt/norvale
NVI_RULE_DIR=/opt/norvale/installer
NVI_RULE_SCRIPT=/opt/norvale/installer/server.sh
NVI_SUDOERS_DIR=/etc/sudoers.d
NVI_SUDOERS=/etc/sudoers.d/norvale
NVI_ROOT_UID=0
NVI_ROOT_GID=0
NVI_MIN_FREE_KIB=307200
# The most bytes root takes of an upload, well above any core package: an upload costs its user no
# more blocks than it holds (a sparse file), while root's copy of it would cost real ones.
NVI_MAX_PACKAGE_BYTES=536870912
# The lock every run takes before it changes the sudo rule, the stage, the core or its files: a file
# of root's that no verb removes, so that runs that began before an uninstall and runs that begin
# after it still exclude each other.
NVI_LOCK_FILE=/var/lib/norvale-installer.lock
# The one folder where every run keeps what it makes (root's, 0700, beside the lock): a folder of
# its own, locked while the run lives, holding the package, the unpacked files and the marks of the
# steps a later run must put right when this one is ended where no trap runs (sudo ends a run with
# KILL when the user sends it ALRM). Nothing of root's lies where another user may write, and every
# run, under the lock, first removes whatever in there no live run holds (nvi_remove_leftovers).
NVI_WORK=/var/lib/norvale-installer.work
# The most entries of the work folder one run looks at for leftovers.
NVI_LEFTOVERS_MAX=100
# The kept floor of the copy the sudo rule runs (nvi_floor), beside the lock for the same reason.
NVI_FLOOR_DIR=/var/lib/norvale-installer.floor
# The product code of the core: the one release the copy the sudo rule runs installs.
NVI_CORE_CODE=brenvik.core
# How long a run waits for another run that holds the lock.
NVI_LOCK_WAIT_SECONDS=10
# The descriptor of the lock while this run holds it.
NVI_LOCK=""
# How long root waits on what the login user's side holds: the upload (the ceiling at a slow but
# honest rate, under 1 MiB/s), one of the user's short commands, one write to the session's output
# (which the user may have started with a pipe it never reads), one activation answer (a person
# types it). A process still there at its limit is ended, stopped or not.
NVI_UPLOAD_SECONDS=600
NVI_USER_SECONDS=10
NVI_OUTPUT_SECONDS=120
NVI_ANSWER_SECONDS=1800
# The longest activation answer root reads: far above any password, far below root's memory.
NVI_ANSWER_BYTES=65536
# The maker's release public keys (Base64 of DER), written in by the program that sends the script.
NVI_RELEASE_KEYS=''
# The maker's download host, written in by the program that sends the script: the one host the
# copy the sudo rule runs downloads a package from.
NVI_DOWNLOAD_HOST=''

NVI_URL=""
NVI_SHA=""
NVI_NAME=""
NVI_VERSION=""
NVI_PURGE=0
NVI_HOME=""
NVI_ANSWERS=""
NVI_CORE_NAME_B64=""
NVI_NONCE=""
NVI_DOOR_PORT=""
NVI_DOOR_BIND_B64=""
NVI_DOOR_ADVERTISED_B64=""
NVI_SUDO_RULE=""
NVI_SIGNATURE=""
NVI_CODE=""
NVI_PLATFORM=""
NVI_OWNER_UID=""
NVI_OWNER_NAME=""

NVI_NOW=""
NVI_PROTECTION=""
NVI_WHY=""

# --- Output. A closed output (the program cancelled or lost the connection) must not stop a verb
# halfway: failed writes are harmless. An output that takes nothing (whoever started the run holds
# its other end and does not read) ends the run at its limit, the way every other wait on the login
# user's side ends: root never needs the output to go on with what it holds.

NVI_OUTPUT_STUCK=0

# Writes the text and a line feed. The writer stays in the run's own process group, so that an
# output that is a terminal takes its writes as the run's own.
nvi_write() {
    [ "$NVI_OUTPUT_STUCK" = 0 ] || return 0
    timeout --foreground -k 2 "$NVI_OUTPUT_SECONDS" cat <<<"$1" 2>/dev/null
    case $? in
    124 | 137)
        NVI_OUTPUT_STUCK=1
        exit 26
        ;;
    esac
    return 0
}

nvi_say() {
    nvi_write "@nvi $*"
}

# Each line of the text as a detail line.
nvi_detail() {
    [ -n "$1" ] || return 0
    local line lines=""
    while IFS= read -r line || [ -n "$line" ]; do
        lines+="  $line"$'\n'
    done <<<"$1"
    nvi_write "${lines%$'\n'}"
}

# The text's last line that is not blank.
nvi_last_line() {
    printf '%s\n' "$1" | awk 'NF { last = $0 } END { print last }'
}

# The core's last words: its last line, without the prompts that stand at its front.
nvi_last() {
    local words prefix
    words=$(nvi_last_line "$1")
    for prefix in "Choose the activation password: " "Type it again: " "Activation password: " \
        "The activation password now: " "The new activation password: " "Type the new one again: "; do
        words=${words#"$prefix"}
    done
    printf '%s' "$words"
}

# --- What the run leaves: nothing it made, on any way out (a signal included, as whoever started
# it may send one to its own sudo, which hands it on).

NVI_MADE=()
NVI_ANSWERS_PID=""
# Set while the core that ran is stopped for the install and not started again.
NVI_STOPPED=0

# Notes files and folders that the run removes on its way out.
nvi_made() {
    NVI_MADE+=("$@")
}

# Takes them off that list: they are kept, or gone.
nvi_unmade() {
    local kept=() path name
    for path in "${NVI_MADE[@]}"; do
        for name; do
            [ "$path" = "$name" ] && continue 2
        done
        kept+=("$path")
    done
    NVI_MADE=("${kept[@]}")
}

# Stops the core for the install, once the mark that says so lies in this run's folder: a run ended
# before it starts the core again leaves the mark to the next run (nvi_put_right).
nvi_stop_core() {
    : >"$NVI_RUN_DIR/core-stopped" 2>/dev/null || return 1
    NVI_STOPPED=1
    nvi_detail "$(systemctl stop nv-core.service 2>&1)"
}

# The core runs again (or was tried): the mark goes.
nvi_core_started() {
    NVI_STOPPED=0
    [ -n "$NVI_RUN_DIR" ] && rm -f -- "$NVI_RUN_DIR/core-stopped"
    return 0
}

# Starts the core that was stopped for the install again, saying whether it runs.
nvi_start_again() {
    nvi_core_started
    nvi_start_core "the core that ran before"
}

# Starts the installed core, saying whether it runs; $1 names the core in that line.
nvi_start_core() {
    local which=$1
    [ -e "$NVI_UNIT" ] || return 0
    systemctl reset-failed nv-core.service >/dev/null 2>&1
    nvi_detail "$(systemctl start nv-core.service 2>&1)"
    if nvi_active; then
        nvi_detail "$which runs again"
    else
        nvi_detail "$which did not start again"
    fi
}

# shellcheck disable=SC2317 # run by the EXIT trap
nvi_leave() {
    trap '' TERM INT USR1 USR2
    nvi_end_answers
    [ "${#NVI_MADE[@]}" = 0 ] || rm -rf --one-file-system -- "${NVI_MADE[@]}" 2>/dev/null
    if [ -n "$NVI_RULE_TEMP" ] || [ "${#NVI_RULE_MADE[@]}" -gt 0 ]; then
        nvi_rule_undo
    fi
    nvi_leave_run_dir
    return 0
}

# A signal ends the run by way of nvi_leave; a verb that was halfway says so.
# shellcheck disable=SC2317 # run by the traps of TERM and INT
nvi_signalled() {
    nvi_say "fail signal $1"
    exit "$2"
}

# Puts right what the run whose folder is $1 left halfway, by the marks in it: an install whose
# package script ended with success (nvi_install_script) has its files kept, its version and, for
# the copy the sudo rule runs, the floor raised, as the install would have done next; any other end
# of the script leaves the installer's files as they were, as a failed script does. Then a core the
# run stopped starts again. $2 names the core in what is said.
nvi_put_right() {
    local dir=$1 which=$2 version="" rule="" status=""
    if nvi_regular "$dir/installing"; then
        { IFS= read -r version && IFS= read -r rule; } <"$dir/installing"
        nvi_regular "$dir/installed" && IFS= read -r status <"$dir/installed"
        if [ "$status" = 0 ] && nvi_keep "$dir/unpack" "$version"; then
            [ "$rule" = 1 ] && nvi_raise_floor "$version"
            nvi_detail "the installer's files are those of the core $version, which an install cut short put in place"
        fi
        rm -f -- "$dir/installing"
    fi
    if [ -e "$dir/core-stopped" ]; then
        nvi_start_core "$which"
        rm -f -- "$dir/core-stopped"
    fi
    return 0
}

# On the run's way out: puts right what its own folder's marks say, then removes the folder.
# shellcheck disable=SC2317 # run by nvi_leave
nvi_leave_run_dir() {
    nvi_drop_package
    [ -n "$NVI_RUN_DIR" ] || return 0
    nvi_put_right "$NVI_RUN_DIR" "the core that ran before"
    rm -rf --one-file-system -- "$NVI_RUN_DIR" 2>/dev/null
}

# The work folder: made 0700 where nothing is (mkdir follows no link), then it must be a folder of
# root's, mode 0700, and no link (stat, which follows none).
nvi_work_folder() {
    [ -e "$NVI_WORK" ] || [ -L "$NVI_WORK" ] || mkdir -m 0700 -- "$NVI_WORK" 2>/dev/null
    [ "$(stat -c %F:%u:%a -- "$NVI_WORK" 2>/dev/null)" = "directory:$NVI_ROOT_UID:700" ]
}

# Opens the entry $1 of the work folder and locks it ($2: "-n" or "-w SECONDS"); the descriptor
# goes into NVI_HELD. Returns 2 when another run holds the lock, 1 when the entry is not there or
# was removed (by a run that took it for a leftover) or replaced between the open and the lock.
NVI_HELD=""
nvi_hold() {
    local fd
    NVI_HELD=""
    { exec {fd}<"$1"; } 2>/dev/null || return 1
    # shellcheck disable=SC2086 # the wait option and its value
    if ! flock $2 "$fd"; then
        exec {fd}<&-
        return 2
    fi
    if [ ! -L "$1" ] && [ "/proc/$BASHPID/fd/$fd" -ef "$1" ]; then
        NVI_HELD=$fd
        return 0
    fi
    exec {fd}<&-
    return 1
}

# This run's own folder in the work folder, locked while the run lives (its descriptor stays open;
# whatever bash starts gets a copy, the user's side never: nvi_close_descriptors).
NVI_RUN_DIR=""
NVI_RUN_LOCK=""

nvi_run_dir() {
    [ -n "$NVI_RUN_DIR" ] && return 0
    nvi_found flock && nvi_work_folder || return 1
    local dir
    for _ in 1 2 3 4 5; do
        dir=$(mktemp -d "$NVI_WORK/run.XXXXXX" 2>/dev/null) || return 1
        if nvi_hold "$dir" -n; then
            NVI_RUN_DIR=$dir
            NVI_RUN_LOCK=$NVI_HELD
            return 0
        fi
    done
    return 1
}

# Removes what no live run holds in the work folder, once a run, under the lock: each entry is
# looked at with bash's own tests first, and a folder or file only once its lock is had; a folder
# has its marks put right first. Folders with marks come first, all of them (only a run under the
# lock makes one, and the next run under the lock takes it: a mark never waits for a later run,
# which would put an older install's files over a newer one's); of the rest, at most
# NVI_LEFTOVERS_MAX a run, and the next run takes more. Nothing else is looked at: only root's runs
# make anything there.
NVI_LEFTOVERS_DONE=0
nvi_remove_leftovers() {
    [ "$NVI_LEFTOVERS_DONE" = 0 ] || return 0
    NVI_LEFTOVERS_DONE=1
    { [ -e "$NVI_WORK" ] || [ -L "$NVI_WORK" ]; } && nvi_found flock && nvi_work_folder || return 0
    local entry with_marks=() others=()
    for entry in "$NVI_WORK"/* "$NVI_WORK"/.[!.]* "$NVI_WORK"/..?*; do
        if [ "$entry" = "$NVI_RUN_DIR" ] || { [ ! -e "$entry" ] && [ ! -L "$entry" ]; }; then
            continue
        fi
        if [ ! -L "$entry" ] && { [ -e "$entry/installing" ] || [ -e "$entry/core-stopped" ]; }; then
            with_marks+=("$entry")
        elif [ "${#others[@]}" -lt "$NVI_LEFTOVERS_MAX" ]; then
            others+=("$entry")
        fi
    done
    for entry in "${with_marks[@]}" "${others[@]}"; do
        if [ -L "$entry" ] || { [ ! -d "$entry" ] && [ ! -f "$entry" ]; }; then
            rm -f -- "$entry"
        elif nvi_hold "$entry" -n; then
            [ -d "$entry" ] && nvi_put_right "$entry" "the core that a run cut short had stopped"
            rm -rf --one-file-system -- "$entry"
            exec {NVI_HELD}<&-
        fi
    done
    return 0
}

# --- Small tests.

nvi_found() {
    command -v "$1" >/dev/null 2>&1
}

nvi_active() {
    systemctl is-active --quiet nv-core.service 2>/dev/null
}

# A folder of root's only: a folder, not a link, owned by root, writable by no one else.
nvi_root_folder() {
    [ -d "$1" ] && [ ! -L "$1" ] || return 1
    [ "$(stat -c %u -- "$1")" = "$NVI_ROOT_UID" ] || return 1
    local mode
    mode=$(stat -c %a -- "$1") || return 1
    (((8#$mode & 8#022) == 0))
}

# Planted: a link, or something there that is not a folder (with "folder") or not a regular file.
nvi_planted() {
    [ -L "$1" ] && return 0
    [ -e "$1" ] || return 1
    if [ "${2-}" = folder ]; then
        [ ! -d "$1" ]
    else
        [ ! -f "$1" ]
    fi
}

# Whether this run is the copy the sudo rule runs: its arguments come from whoever logs in as that
# user, so it trusts none of them. Decided once, before any argument is read (nvi_decide_trust),
# and never asked again: the kept file may be removed or replaced by another run while this one
# goes on. Undecided counts as the rule's copy.
nvi_rule_copy() {
    [ "$NVI_RULE_COPY" != 0 ]
}

# The copy a session with the sudo password made for itself: root wrote it into a fresh folder of
# root's only (0700), and no link lies on the way to it.
nvi_own_copy() {
    [[ $NVI_SELF == /* ]] || return 1
    [ "$(readlink -f -- "$NVI_SELF" 2>/dev/null)" = "$NVI_SELF" ] || return 1
    [ -f "$NVI_SELF" ] && [ ! -L "$NVI_SELF" ] && [ "$(stat -c %u -- "$NVI_SELF" 2>/dev/null)" = 0 ] || return 1
    [ "$(stat -c %u:%a -- "${NVI_SELF%/*}" 2>/dev/null)" = 0:700 ]
}

# Fails closed: the kept path by name (sudo runs the path of its rule), the kept file by any other
# name (a link), and any script sudo runs for a user other than root that is not provably the copy
# a session with the password made, count as the rule's copy.
nvi_is_rule_copy() {
    [ "$NVI_SELF" = "$NVI_RULE_SCRIPT" ] && return 0
    [ "$NVI_SELF" -ef "$NVI_RULE_SCRIPT" ] && return 0
    if { [ -n "${SUDO_USER-}" ] && [ "$SUDO_USER" != root ]; } ||
        { [ -n "${SUDO_UID-}" ] && [ "$SUDO_UID" != 0 ]; }; then
        nvi_own_copy || return 0
    fi
    return 1
}

nvi_decide_trust() {
    if nvi_is_rule_copy; then
        NVI_RULE_COPY=1
    else
        NVI_RULE_COPY=0
    fi
    readonly NVI_RULE_COPY
}

# --- The core's state.

nvi_status_now() {
    local out code first
    out=$("$NVI_NVCORE" status 2>&1)
    code=$?
    NVI_PROTECTION=password
    if [[ $out == *"keys held by: "* ]] && [[ ${out#*keys held by: } == *chip* ]]; then
        NVI_PROTECTION=chip
    fi
    NVI_WHY=""
    if [ "$code" != 0 ]; then
        NVI_NOW=none
        NVI_WHY=$(nvi_last_line "$out")
        return 1
    fi
    first=${out%%$'\n'*}
    case "$first" in
    "locked: no activation password"*) NVI_NOW=choose ;;
    "locked:"*)
        if [ "$NVI_PROTECTION" = chip ]; then
            NVI_NOW=refused
            NVI_WHY=${first#"locked: "}
        else
            NVI_NOW=activate
        fi
        ;;
    "activated:"*) NVI_NOW=activated ;;
    *) NVI_NOW=none ;;
    esac
    return 0
}

# The state of a successful read.
nvi_report_status() {
    if [ "$NVI_NOW" = refused ]; then
        nvi_say "status refused $NVI_WHY"
    else
        nvi_say "status $NVI_NOW"
    fi
    nvi_say "protection $NVI_PROTECTION"
}

# Reads the state and reports it; a failed read says so without a protection line.
nvi_read_and_report() {
    if nvi_status_now; then
        nvi_report_status
    else
        nvi_say "status none $NVI_WHY"
    fi
}

nvi_wait_core() {
    local i
    for i in $(seq 1 60); do
        nvi_status_now && return 0
        [ "$i" = 60 ] || sleep 1
    done
    return 1
}

# --- The activation.

# Gives the answers to the core's tool; 0 done, 1 unreachable, 2 refused (ask again).
nvi_activate_with() {
    local out code
    out=$(printf '%s' "$1" | "$NVI_NVCORE" activate 2>&1)
    code=$?
    NVI_WHY=$(nvi_last "$out")
    case "$code" in
    0)
        nvi_say "activation done $NVI_WHY"
        return 0
        ;;
    3)
        nvi_say "activation unreachable $NVI_WHY"
        return 1
        ;;
    *)
        nvi_say "activation refused $NVI_WHY"
        return 2
        ;;
    esac
}

# Reads one answer line into the variable named $1: 0 read, 1 the answers ended (or none came in
# time), 2 a line longer than any password (a "fail" line said so). A line is read up to its bound
# only, so no answer costs root more memory than that.
nvi_answer() {
    local -n answer=$1
    answer=""
    IFS= read -r -t "$NVI_ANSWER_SECONDS" -n "$((NVI_ANSWER_BYTES + 1))" answer <&3 || return 1
    if [ "${#answer}" -gt "$NVI_ANSWER_BYTES" ]; then
        answer=""
        nvi_say "fail args answers"
        return 2
    fi
    return 0
}

nvi_choose() {
    local first second code
    while :; do
        nvi_say "ask choose"
        nvi_answer first && nvi_answer second
        code=$?
        if [ "$code" = 2 ]; then
            first=""
            return 2
        fi
        if [ "$code" != 0 ]; then
            first=""
            second=""
            nvi_say "activation cancelled"
            return 0
        fi
        nvi_activate_with "$first"$'\n'"$second"$'\n'
        code=$?
        first=""
        second=""
        [ "$code" = 2 ] || return "$code"
    done
}

nvi_unlock() {
    local password code
    while :; do
        nvi_say "ask activate"
        nvi_answer password
        code=$?
        [ "$code" = 2 ] && return 2
        if [ "$code" != 0 ]; then
            nvi_say "activation cancelled"
            return 0
        fi
        nvi_activate_with "$password"$'\n'
        code=$?
        password=""
        [ "$code" = 2 ] || return "$code"
    done
}

# 0 done (also cancelled or nothing to do), 30 the core did not answer (a fail line said so),
# 31 the core could not be reached (an "activation unreachable" line said so), 2 an answer too long
# (a fail line said so).
nvi_activation() {
    nvi_say "step activation The activation password"
    if ! nvi_status_now; then
        nvi_say "fail core $NVI_WHY"
        return 30
    fi
    local code=0
    # The answers come from a person on the login user's side: no lock is held while they are
    # awaited. From here on the run only asks the core's own tool (a sudo rule set afterwards takes
    # the lock again).
    case "$NVI_NOW" in
    choose | activate) nvi_release_lock ;;
    esac
    case "$NVI_NOW" in
    choose) nvi_choose || code=$? ;;
    activate) nvi_unlock || code=$? ;;
    refused) nvi_say "activation chip $NVI_WHY" ;;
    *) nvi_say "activation none" ;;
    esac
    [ "$code" = 0 ] || [ "$code" = 2 ] || return 31
    return "$code"
}

# --- Name, data door, workstation.

# Decodes the Base64 $1 into NVI_DECODED: 1 when it is not Base64, 2 when the bytes are not a value
# the core's tool may take: one that begins with "-" (an option to the tool), or holds a line break
# or another control character (a second line or a forged one on the tool's input), NUL included.
NVI_DECODED=""
nvi_decode_value() {
    local bytes
    NVI_DECODED=""
    printf '%s' "$1" | base64 -d >/dev/null 2>&1 || return 1
    NVI_DECODED=$(printf '%s' "$1" | base64 -d 2>/dev/null | tr -d '\0')
    bytes=$(printf '%s' "$1" | base64 -d 2>/dev/null | wc -c)
    # A byte count that differs: a NUL, or line feeds at the end, which bash drops.
    [ "$bytes" = "${#NVI_DECODED}" ] || return 2
    [[ $NVI_DECODED == -* ]] && return 2
    [[ $NVI_DECODED == *[[:cntrl:]]* ]] && return 2
    # The second block of control characters, in UTF-8.
    [[ $NVI_DECODED == *$'\xc2'[$'\x80'-$'\x9f']* ]] && return 2
    return 0
}

nvi_name() {
    [ -n "$NVI_CORE_NAME_B64" ] || return 0
    local name out code
    nvi_decode_value "$NVI_CORE_NAME_B64"
    case $? in
    1)
        nvi_say "name refused The name could not be read."
        return 0
        ;;
    2)
        nvi_say "name refused The name begins with \"-\" or holds a line break or a control character."
        return 0
        ;;
    esac
    name=$NVI_DECODED
    out=$(printf '%s\n' "$name" | "$NVI_NVCORE" rename 2>&1)
    code=$?
    if [ "$code" = 0 ]; then
        nvi_say "name done $(nvi_last_line "$out")"
    else
        nvi_say "name refused $(nvi_last_line "$out")"
    fi
}

nvi_door() {
    [ -n "$NVI_DOOR_PORT" ] || return 0
    local bind="" advertised="" out code
    if ! [[ $NVI_DOOR_PORT =~ ^[0-9]+$ ]]; then
        nvi_say "door refused The port could not be read."
        return 0
    fi
    local value what
    for what in address "announced address"; do
        if [ "$what" = address ]; then value=$NVI_DOOR_BIND_B64; else value=$NVI_DOOR_ADVERTISED_B64; fi
        [ -n "$value" ] || continue
        nvi_decode_value "$value"
        case $? in
        1)
            nvi_say "door refused The $what could not be read."
            return 0
            ;;
        2)
            nvi_say "door refused The $what begins with \"-\" or holds a line break or a control character."
            return 0
            ;;
        esac
        if [ "$what" = address ]; then bind=$NVI_DECODED; else advertised=$NVI_DECODED; fi
    done
    out=$("$NVI_NVCORE" data-door --port "$NVI_DOOR_PORT" --bind "$bind" --advertised "$advertised" 2>&1)
    code=$?
    if [ "$code" = 0 ]; then
        nvi_say "door done $(nvi_last_line "$out")"
    elif [ "$code" = 2 ] && printf '%s\n' "$out" | grep -q '^nv-core activate'; then
        nvi_say "door older"
    else
        nvi_say "door refused $(nvi_last_line "$out")"
    fi
}

nvi_workstation() {
    [ -f "$NVI_SHARED_ID" ] && [ ! -L "$NVI_SHARED_ID" ] || return 0
    local id
    id=$(head -c 200 -- "$NVI_SHARED_ID" 2>/dev/null | tr -d '\0')
    id=${id#"${id%%[![:space:]]*}"}
    id=${id%"${id##*[![:space:]]}"}
    if [[ $id =~ ^[A-Za-z0-9_-]{1,100}$ ]]; then
        nvi_say "fact workstation $id"
    fi
}

# --- Folders and the package.

# Takes the lock, or says "fail busy" when another run holds it for longer than the wait; with
# "quiet", says nothing. The lock file is refused when it is anything but a regular file of root's,
# and made 0600. Only root writes /var/lib, but the open follows a link, so the opened file must be
# the one there after the open.
nvi_lock() {
    [ -n "$NVI_LOCK" ] && return 0
    local quiet=${1-} fd="" place
    if ! nvi_found flock; then
        [ "$quiet" = quiet ] || nvi_say "fail tool flock"
        return 1
    fi
    if [ ! -L "$NVI_LOCK_FILE" ] && { [ ! -e "$NVI_LOCK_FILE" ] || [ -f "$NVI_LOCK_FILE" ]; }; then
        { exec {fd}>>"$NVI_LOCK_FILE"; } 2>/dev/null || fd=""
    fi
    place=/proc/$BASHPID/fd/$fd
    if [ -z "$fd" ] || [ -L "$NVI_LOCK_FILE" ] || [ ! "$place" -ef "$NVI_LOCK_FILE" ] ||
        [ ! -f "$place" ] || [ "$(stat -L -c %u:%h -- "$place" 2>/dev/null)" != "$NVI_ROOT_UID:1" ] ||
        ! chmod 0600 -- "$place" 2>/dev/null; then
        [ -n "$fd" ] && exec {fd}>&-
        [ "$quiet" = quiet ] || nvi_say "fail stage $NVI_LOCK_FILE"
        return 1
    fi
    if ! flock -w "$NVI_LOCK_WAIT_SECONDS" "$fd"; then
        exec {fd}>&-
        [ "$quiet" = quiet ] || nvi_say "fail busy"
        return 1
    fi
    NVI_LOCK=$fd
    nvi_remove_leftovers
}

# Gives the lock up before the run waits on the login user's side.
nvi_release_lock() {
    [ -n "$NVI_LOCK" ] || return 0
    exec {NVI_LOCK}>&-
    NVI_LOCK=""
}

# The installer's folders: root's, 0700, never a link, made under the lock. The stage then holds at
# most the package of this run, under its name: whatever else lies there goes first (the copy the
# sudo rule runs takes a name from whoever calls it, and each name would keep a package of its
# own). One run at a time gets that far: runs side by side (the copy may be started any number of
# times at once) would each keep a package, up to the ceiling, and remove the others' files as they
# go.
nvi_stage() {
    nvi_lock || return 1
    local folder
    for folder in "$NVI_KEEP" "$NVI_STAGE"; do
        if [ -L "$folder" ] || { [ -e "$folder" ] && [ ! -d "$folder" ]; }; then
            nvi_say "fail stage $folder"
            return 1
        fi
        if [ ! -e "$folder" ] && ! mkdir -m 0700 -- "$folder" 2>/dev/null; then
            nvi_say "fail stage $folder"
            return 1
        fi
        if [ -L "$folder" ] || [ "$(stat -c %u:%a -- "$folder" 2>/dev/null)" != "$NVI_ROOT_UID:700" ]; then
            nvi_say "fail stage $folder"
            return 1
        fi
    done
    local entry
    for entry in "$NVI_STAGE"/* "$NVI_STAGE"/.[!.]* "$NVI_STAGE"/..?*; do
        { [ -e "$entry" ] || [ -L "$entry" ]; } && [ "$entry" != "$NVI_STAGE/$NVI_NAME" ] &&
            rm -rf --one-file-system -- "$entry"
    done
    return 0
}

nvi_sha256() {
    sha256sum -- "$1" 2>/dev/null | cut -d' ' -f1
}

# The r || s signature (64 bytes, Base64) as the DER form openssl reads, into the file $2.
nvi_signature_der() {
    local hex r s part
    hex=$(printf '%s' "$1" | base64 -d 2>/dev/null | od -An -v -tx1 | tr -d ' \n') || return 1
    [ "${#hex}" = 128 ] || return 1
    r=${hex:0:64}
    s=${hex:64:64}
    local integers=""
    for part in "$r" "$s"; do
        while [ "${#part}" -gt 2 ] && [ "${part:0:2}" = 00 ]; do part=${part:2}; done
        [ $((16#${part:0:1})) -ge 8 ] && part=00$part
        integers+=$(printf '02%02x%s' $((${#part} / 2)) "$part")
    done
    local der
    der=$(printf '30%02x%s' $((${#integers} / 2)) "$integers" | sed 's/../\\x&/g')
    # shellcheck disable=SC2059 # the format holds only the \x escapes made above
    printf "$der" >"$2"
}

# The release platform of this machine, empty for one the core is not made for.
nvi_platform() {
    case "$(uname -m)" in
    x86_64) printf 'linux-x64' ;;
    esac
}

# Whether the release fields and the package's own SHA-256 carry the maker's signature, for the
# core and this machine's platform: a signed release of another product, or for another platform,
# is not the core for this server.
nvi_signed_release() {
    local sha=$1 platform tmp key ok=1
    platform=$(nvi_platform)
    [ -n "$NVI_SIGNATURE" ] && [ -n "$NVI_VERSION" ] && [ -n "$platform" ] && [ "$NVI_CODE" = "$NVI_CORE_CODE" ] &&
        [ "$NVI_PLATFORM" = "$platform" ] || return 1
    tmp=$(mktemp -d "$NVI_RUN_DIR/signature.XXXXXX") || return 1
    nvi_made "$tmp"
    if nvi_signature_der "$NVI_SIGNATURE" "$tmp/signature"; then
        printf 'nv-release-v1\n%s\n%s\n%s\n%s\n' "$NVI_CORE_CODE" "$NVI_VERSION" "$platform" "$sha" >"$tmp/text"
        for key in $NVI_RELEASE_KEYS; do
            printf '%s' "$key" | base64 -d >"$tmp/key" 2>/dev/null || continue
            if openssl dgst -sha256 -keyform DER -verify "$tmp/key" -signature "$tmp/signature" "$tmp/text" \
                >/dev/null 2>&1; then
                ok=0
                break
            fi
        done
    fi
    rm -rf -- "$tmp"
    nvi_unmade "$tmp"
    return "$ok"
}

# What the login user's side does with the upload, run as that user (nvi_as_user) with the folder
# and the name: it exits 5 when nothing was uploaded, 3 when the folder is a link or not the
# user's, 4 when the file is; else it writes the file's bytes on its output. The file is opened
# once and the descriptor checked, so whatever the names point at by then, only a regular file of
# the user's own, read with the user's own rights, comes out.
# shellcheck disable=SC2016 # expanded by the user's bash
NVI_USER_READ='cd / || exit 9
upload=$1
file=$1/$2
[ -e "$file" ] || [ -L "$file" ] || [ -L "$upload" ] || exit 5
if [ -L "$upload" ] || [ ! -d "$upload" ] || [ ! -O "$upload" ]; then exit 3; fi
if [ -L "$file" ] || [ ! -f "$file" ] || [ ! -O "$file" ]; then exit 4; fi
exec <"$file" || exit 4
[ -f /dev/stdin ] && [ -O /dev/stdin ] || exit 4
exec cat'

# Runs a command as the user $1 with no descriptor but its standard input, output and error, which
# the caller sets and which are never a file of root's: any process of that user may take a copy
# of any descriptor the user's own processes hold (pidfd_getfd, ptrace), and bash hands every
# descriptor it holds to what it starts, runuser and the user's command included. A copy of a
# descriptor of root's would let the user read or change the file behind it whenever they like.
# Each is ended at its time limit (one of the user's short commands: NVI_USER_SECONDS): a process
# of the user's may stop itself, or stop its own side of runuser, which then stops itself too and
# would wait for good. timeout ends the whole group, continuing it first, and kills what is left.
nvi_run_as() {
    nvi_run_as_within "$NVI_USER_SECONDS" "$@"
}

nvi_run_as_within() {
    local seconds=$1 who=$2
    shift 2
    (
        nvi_close_descriptors
        exec timeout -k 2 "$seconds" runuser -u "$who" -- "$@"
    )
}

# Closes every descriptor of this process above standard error but those named. Run only in a
# process of its own that then execs: bash keeps copies of descriptors it redirects (on 10 and up)
# while a function runs, and a shell that waits on its child with such a copy would keep the
# session's output open.
nvi_close_descriptors() {
    local fd keep=" $* "
    for fd in /proc/"$BASHPID"/fd/*; do
        fd=${fd##*/}
        [[ $keep == *" $fd "* ]] && continue
        # The listing's own descriptor is closed by now, hence the quiet close.
        [[ $fd =~ ^[0-9]+$ ]] && [ "$fd" -gt 2 ] && { exec {fd}>&-; } 2>/dev/null
    done
}

# Runs a command as the login user. Root never reads, writes or removes anything by a path in a
# folder that user controls (the upload folder, the answers' fifo): a process of the user's may
# swap a folder for a link between any check and any use, so the user does it, with no more than
# the user's own rights.
nvi_as_user() {
    nvi_as_user_within "$NVI_USER_SECONDS" "$@"
}

nvi_as_user_within() {
    [ -n "$NVI_OWNER_NAME" ] || return 126
    nvi_run_as_within "$1" "$NVI_OWNER_NAME" "${@:2}"
}

# Puts the answers on descriptor 3. The fifo lies in a folder of the login user's, so that user's
# own cat opens and reads it, and root reads only the pipe it writes to; a run with no login user
# but root (root started the script itself) reads it as root.
nvi_open_answers() {
    local who=${NVI_OWNER_NAME:-root}
    # shellcheck disable=SC2016 # expanded by the user's bash
    nvi_run_as "$who" bash -c '[ -p "$1" ] && [ -r "$1" ]' nvi-answers "$NVI_ANSWERS" >/dev/null 2>&1 ||
        return 1
    # The reader holds nothing of the session's: it is the process substitution itself, not a shell
    # waiting. Like every other command of the user's it has a limit, which ends it stopped or not
    # when no end of the run does (one that no trap sees): as long as a run waits for its upload and
    # then for a person's two answers.
    exec 3< <(
        nvi_close_descriptors
        exec timeout -k 2 "$((NVI_UPLOAD_SECONDS + 2 * NVI_ANSWER_SECONDS))" runuser -u "$who" -- \
            cat -- "$NVI_ANSWERS" 2>/dev/null
    )
    # A reader whose fifo has no writer waits in its open for good: the run ends it on its way out.
    NVI_ANSWERS_PID=$!
}

# Ends the reader of the answers with all it started (timeout makes a process group of its own): a
# KILL, since a stopped runuser, stopped with the user's cat, would keep a TERM pending. Only while
# it is still this run's child: once gone, its number may be another process's.
# shellcheck disable=SC2317 # run by nvi_leave
nvi_end_answers() {
    local pid=$NVI_ANSWERS_PID stat fields
    [ -n "$pid" ] || return 0
    { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 0
    read -r -a fields <<<"${stat##*) }"
    [ "${fields[1]-}" = "$$" ] || return 0
    kill -CONT -- -"$pid" "$pid" 2>/dev/null
    kill -KILL -- -"$pid" "$pid" 2>/dev/null
    return 0
}

# The package lies in this run's own folder as "package" from before its hash until it is unpacked.
# What was hashed and checked is what is unpacked: no other run, nor anything that replaces the
# stage, reaches it. NVI_PACKAGE_DIR is that folder while the package is there.
NVI_PACKAGE_DIR=""
# 1 once nvi_take_upload took the login user's upload into NVI_PACKAGE_DIR.
NVI_TAKEN=0
# The descriptor of the login user's upload lock while this run holds it (nvi_upload_lock).
NVI_UPLOAD_LOCK=""

nvi_package_dir() {
    [ -n "$NVI_PACKAGE_DIR" ] && return 0
    nvi_run_dir && NVI_PACKAGE_DIR=$NVI_RUN_DIR
}

# The package is gone: so is the login user's hold on root's disk. The lock's file goes while it is
# held (a run that waits for it finds it replaced, nvi_hold, and takes a new one).
nvi_drop_package() {
    [ -n "$NVI_PACKAGE_DIR" ] && rm -f -- "$NVI_PACKAGE_DIR/package"
    NVI_PACKAGE_DIR=""
    [ -n "$NVI_UPLOAD_LOCK" ] || return 0
    rm -f -- "$NVI_WORK/upload.$NVI_OWNER_UID"
    exec {NVI_UPLOAD_LOCK}<&-
    NVI_UPLOAD_LOCK=""
}

# One upload of a login user's is read at a time, and held until its copy is gone (nvi_drop_package):
# runs side by side cost root's disk at most one ceiling per user beside the stage. A second run
# waits a little for the first, then says "fail busy" and leaves the upload as it is. The lock is a
# file of the work folder per user id; whatever bash starts meanwhile gets a copy (the copy's own
# head keeps it while it writes, even when the run is ended where no trap runs), the user's side
# never. 0 held, 1 the work folder is not as it must be, 2 busy.
nvi_upload_lock() {
    local file="$NVI_WORK/upload.$NVI_OWNER_UID"
    for _ in 1 2 3 4 5; do
        [ -L "$file" ] && return 1
        { : >>"$file"; } 2>/dev/null || return 1
        nvi_hold "$file" "-w $NVI_LOCK_WAIT_SECONDS"
        case $? in
        0)
            NVI_UPLOAD_LOCK=$NVI_HELD
            return 0
            ;;
        2) return 2 ;;
        esac
    done
    return 1
}

# The folder the package is unpacked into, in this run's own folder.
NVI_UNPACK_DIR=""

nvi_unpack_dir() {
    NVI_UNPACK_DIR=""
    nvi_run_dir && mkdir -m 0700 -- "$NVI_RUN_DIR/unpack" 2>/dev/null || return 1
    NVI_UNPACK_DIR=$NVI_RUN_DIR/unpack
}

nvi_drop_unpack() {
    [ -n "$NVI_UNPACK_DIR" ] && rm -rf -- "$NVI_UNPACK_DIR"
    NVI_UNPACK_DIR=""
}

# Copies the uploaded package into this run's own folder as a new file of root's. It runs before
# the lock, since reading the upload waits on the login user's side, under the login user's upload
# lock (nvi_upload_lock). The user's side writes the bytes into a pipe, which root's head copies
# into the file: no process of the user's ever holds a descriptor of the file that root hashes,
# checks and unpacks, and once head has ended nothing the user holds reaches it. head takes one
# byte more than the ceiling, to tell an upload that is bigger. Both sides end at the upload's time
# limit: the user may hold the pipe's writing end in a process of its own, or stop its side. The
# user's file stays until the run holds the lock (nvi_clear_upload). Returns 20, 21 or 26 after a
# fail line.
nvi_take_upload() {
    NVI_TAKEN=0
    [ -n "$NVI_HOME" ] && [ -n "$NVI_NAME" ] && [ -n "$NVI_OWNER_NAME" ] || return 0
    local upload="$NVI_HOME/.norvale-upload"
    local file="$upload/$NVI_NAME" codes size
    if ! nvi_package_dir; then
        nvi_say "fail stage $NVI_WORK"
        return 20
    fi
    nvi_upload_lock
    case $? in
    1)
        nvi_drop_package
        nvi_say "fail stage $NVI_WORK"
        return 20
        ;;
    2)
        nvi_drop_package
        nvi_say "fail busy"
        return 20
        ;;
    esac
    nvi_as_user_within "$NVI_UPLOAD_SECONDS" bash -c "$NVI_USER_READ" nvi-upload "$upload" "$NVI_NAME" 2>/dev/null |
        timeout -k 2 "$NVI_UPLOAD_SECONDS" head -c "$((NVI_MAX_PACKAGE_BYTES + 1))" >"$NVI_PACKAGE_DIR/package"
    codes=("${PIPESTATUS[@]}")
    if [[ " ${codes[*]} " == *" 124 "* ]] || [[ " ${codes[*]} " == *" 137 "* ]]; then
        nvi_drop_package
        nvi_say "fail late upload"
        return 26
    fi
    case "${codes[0]}" in
    3)
        nvi_drop_package
        nvi_say "fail stage $upload"
        return 20
        ;;
    4)
        nvi_drop_package
        nvi_say "fail stage $file"
        return 20
        ;;
    esac
    size=$(stat -c %s -- "$NVI_PACKAGE_DIR/package" 2>/dev/null)
    if [[ $size =~ ^[0-9]+$ ]] && [ "$size" -gt "$NVI_MAX_PACKAGE_BYTES" ]; then
        nvi_drop_package
        # Not the package, whatever it is: the one staged before is no longer the one to install.
        nvi_stage || return 20
        rm -f -- "$NVI_STAGE/$NVI_NAME"
        nvi_say "fail archive-sum"
        return 21
    fi
    if [ "${codes[0]}" = 0 ] && [ "${codes[1]}" = 0 ]; then
        NVI_TAKEN=1
    else
        nvi_drop_package
    fi
    return 0
}

# Has the user remove the upload this run took, and the upload folder when it is empty.
nvi_clear_upload() {
    [ -n "$NVI_HOME" ] && [ -n "$NVI_OWNER_NAME" ] || return 0
    local upload="$NVI_HOME/.norvale-upload"
    if [ "$NVI_TAKEN" = 1 ]; then
        nvi_as_user rm -f -- "$upload/$NVI_NAME" </dev/null >/dev/null 2>&1
    fi
    nvi_as_user rmdir -- "$upload" </dev/null >/dev/null 2>&1
}

# Runs a script of the core's package (or its kept copy) as root with bash, its output and error
# together on the caller's output: in "/", with descriptors 0 to 2 only (its input /dev/null), under
# the file mask 022 and with an environment of its own. Nothing of the session that started this
# run reaches it: not the login user's folder, not the answers' pipe, not what sudo kept, not the
# lock (whatever the script leaves running must not hold it).
nvi_run_package_script() {
    (
        cd / || exit 1
        nvi_close_descriptors
        umask 022
        exec env -i PATH="$PATH" LC_ALL=C LANG=C bash "$@" </dev/null 2>&1
    )
}

# The install's package script runs to its end whatever becomes of this run, and leaves its output
# ("install.out") and exit status ("installed") in the run's folder, for the run and for whoever
# puts the install right (nvi_put_right): it runs in a session of its own (sudo ends the run's whole
# process group on the user's ALRM when the run has a terminal), writing to no pipe of the run's,
# under a shell of root's that keeps this run's two locks (the verb's and its folder's) until the
# script has ended. A run ended meanwhile leaves the script going on, and every later run waits for
# the locks. The script itself gets what nvi_run_package_script gives it.
# shellcheck disable=SC2016 # expanded by that shell
NVI_INSTALL_WRAPPER='status=$1
output=$2
shift 2
(
    nvi_close_descriptors
    exec bash "$@"
) </dev/null >"$output" 2>&1
code=$?
printf "%s\n" "$code" >"$status"
exit "$code"'

nvi_install_script() {
    (
        cd / || exit 1
        nvi_close_descriptors "$NVI_LOCK" "$NVI_RUN_LOCK"
        umask 022
        exec setsid -w env -i PATH="$PATH" LC_ALL=C LANG=C bash -c "$(declare -f nvi_close_descriptors)
$NVI_INSTALL_WRAPPER" nvi-install "$NVI_RUN_DIR/installed" "$NVI_RUN_DIR/install.out" "$@" \
            </dev/null >/dev/null 2>&1
    )
}

# Keeps what a later uninstall needs, from the unpacked package in $1, with the version $2; each
# file is written beside and then moved in place.
nvi_keep() {
    local work=$1 version=$2
    [ -d "$NVI_KEEP" ] || mkdir -m 0700 -- "$NVI_KEEP" 2>/dev/null || return 1
    cp -- "$work/install-daemon.sh" "$NVI_KEEP/.install-daemon.sh.new" 2>/dev/null &&
        chmod 0700 -- "$NVI_KEEP/.install-daemon.sh.new" &&
        mv -f -- "$NVI_KEEP/.install-daemon.sh.new" "$NVI_KEEP/install-daemon.sh" || return 1
    cp -- "$work/nv-core.service" "$NVI_KEEP/.nv-core.service.new" 2>/dev/null &&
        chmod 0600 -- "$NVI_KEEP/.nv-core.service.new" &&
        mv -f -- "$NVI_KEEP/.nv-core.service.new" "$NVI_KEEP/nv-core.service" || return 1
    printf '%s\n' "$version" >"$NVI_KEEP/.version.new" 2>/dev/null &&
        mv -f -- "$NVI_KEEP/.version.new" "$NVI_KEEP/version" || return 1
    return 0
}

nvi_regular() {
    [ -f "$1" ] && [ ! -L "$1" ]
}

# Compares two runs of digits as numbers of any length: prints -1, 0 or 1.
nvi_number_order() {
    local a=$1 b=$2
    while [[ $a == 0?* ]]; do a=${a#0}; done
    while [[ $b == 0?* ]]; do b=${b#0}; done
    if [ "${#a}" != "${#b}" ]; then
        if [ "${#a}" -lt "${#b}" ]; then echo -1; else echo 1; fi
    elif [ "$a" = "$b" ]; then
        echo 0
    elif [[ $a < $b ]]; then
        echo -1
    else
        echo 1
    fi
}

# Whether the version $1 is older than $2 (each without a leading "v" and without build data after
# "+"): their numbers compared in turn, a missing one counting 0; then a release ranks above its own
# pre-releases, whose dot-separated parts compare as numbers when both are digits, a number below
# a word, else as text, and fewer parts below more.
nvi_older() {
    local a=${1#[vV]} b=${2#[vV]} ap="" bp="" i n order
    a=${a%%+*}
    b=${b%%+*}
    [[ $a == *-* ]] && ap=${a#*-}
    [[ $b == *-* ]] && bp=${b#*-}
    local -a x y
    IFS=. read -ra x <<<"${a%%-*}"
    IFS=. read -ra y <<<"${b%%-*}"
    n=${#x[@]}
    [ "${#y[@]}" -gt "$n" ] && n=${#y[@]}
    for ((i = 0; i < n; i++)); do
        order=$(nvi_number_order "${x[i]:-0}" "${y[i]:-0}")
        [ "$order" = 0 ] || { [ "$order" = -1 ]; return; }
    done
    [ -z "$ap" ] && return 1
    [ -z "$bp" ] && return 0
    IFS=. read -ra x <<<"$ap"
    IFS=. read -ra y <<<"$bp"
    for ((i = 0; i < ${#x[@]} && i < ${#y[@]}; i++)); do
        if [[ ${x[i]} =~ ^[0-9]+$ ]] && [[ ${y[i]} =~ ^[0-9]+$ ]]; then
            order=$(nvi_number_order "${x[i]}" "${y[i]}")
        elif [[ ${x[i]} =~ ^[0-9]+$ ]]; then
            order=-1
        elif [[ ${y[i]} =~ ^[0-9]+$ ]]; then
            order=1
        elif [ "${x[i]}" = "${y[i]}" ]; then
            order=0
        elif [[ ${x[i]} < ${y[i]} ]]; then
            order=-1
        else
            order=1
        fi
        [ "$order" = 0 ] || { [ "$order" = -1 ]; return; }
    done
    [ "${#x[@]}" -lt "${#y[@]}" ]
}

# Where the highest version the copy the sudo rule installed is kept, per product code: a folder of
# root's (0700) that no verb removes, so that neither an uninstall nor an uninstall cut short lowers
# the floor.
nvi_floor_folder() {
    [ -d "$NVI_FLOOR_DIR" ] || mkdir -m 0700 -- "$NVI_FLOOR_DIR" 2>/dev/null
    [ ! -L "$NVI_FLOOR_DIR" ] && [ "$(stat -c %u:%a -- "$NVI_FLOOR_DIR" 2>/dev/null)" = "$NVI_ROOT_UID:700" ]
}

# The lowest version the copy the sudo rule runs may install: the higher of the version installed
# now and the highest it installed itself. Empty when there is neither.
nvi_floor() {
    local floor="" file version files=("$NVI_KEEP/version")
    nvi_floor_folder && files+=("$NVI_FLOOR_DIR/$NVI_CORE_CODE")
    for file in "${files[@]}"; do
        nvi_regular "$file" || continue
        version=$(head -n 1 -- "$file")
        if [ -n "$version" ] && { [ -z "$floor" ] || nvi_older "$floor" "$version"; }; then
            floor=$version
        fi
    done
    printf '%s' "$floor"
}

# Raises the kept highest version to the version $1.
nvi_raise_floor() {
    local file="$NVI_FLOOR_DIR/$NVI_CORE_CODE" version=$1
    nvi_floor_folder || return 0
    if ! nvi_regular "$file" || nvi_older "$(head -n 1 -- "$file")" "$version"; then
        printf '%s\n' "$version" >"$file.new" 2>/dev/null && mv -f -- "$file.new" "$file"
    fi
}

# Whether an address is one on the maker's download host, over https, with a plain path.
nvi_makers_address() {
    [ -n "$NVI_DOWNLOAD_HOST" ] || return 1
    local rest=${1#"https://$NVI_DOWNLOAD_HOST"}
    [ "$rest" != "$1" ] && [[ $rest =~ ^(:[0-9]{1,5})?/[A-Za-z0-9._~%/?\&=+-]*$ ]]
}

# --- The verbs.

nvi_fetch() {
    nvi_say "step download The server downloads the core"
    nvi_stage || return 15
    local staged="$NVI_STAGE/$NVI_NAME" part="$NVI_STAGE/$NVI_NAME.part" why code
    if nvi_regular "$staged" && [ "$(nvi_sha256 "$staged")" = "$NVI_SHA" ]; then
        nvi_say "archive server"
        return 0
    fi
    # Whoever logs in as the rule's user runs its copy: it downloads from the maker's host only.
    if nvi_rule_copy && ! nvi_makers_address "$NVI_URL"; then
        nvi_say "archive upload host"
        return 0
    fi
    rm -f -- "$staged" "$part"
    nvi_made "$part"
    # The download costs root's disk no more than an upload may: head takes one byte more than the
    # ceiling, to tell a bigger one.
    local ceiling=$((NVI_MAX_PACKAGE_BYTES + 1)) size
    if nvi_found curl; then
        curl --fail --silent --location --proto =https --proto-redir =https --connect-timeout 10 --max-time 900 \
            --output - -- "$NVI_URL" 2>/dev/null | head -c "$ceiling" >"$part"
        code=${PIPESTATUS[0]}
        why="curl $code"
    elif nvi_found wget; then
        wget --quiet --https-only --timeout=10 --output-document=- -- "$NVI_URL" 2>/dev/null |
            head -c "$ceiling" >"$part"
        code=${PIPESTATUS[0]}
        why="wget $code"
    else
        code=1
        why="no curl or wget"
    fi
    size=$(stat -c %s -- "$part" 2>/dev/null)
    if [[ $size =~ ^[0-9]+$ ]] && [ "$size" -gt "$NVI_MAX_PACKAGE_BYTES" ]; then
        code=1
        why=size
    fi
    if [ "$code" = 0 ]; then
        if nvi_regular "$part" && [ "$(nvi_sha256 "$part")" = "$NVI_SHA" ] && mv -f -- "$part" "$staged"; then
            nvi_unmade "$part"
            nvi_say "archive server"
            return 0
        fi
        why=checksum
    fi
    rm -f -- "$part"
    nvi_unmade "$part"
    nvi_say "archive upload $why"
    return 0
}

nvi_check() {
    nvi_say "step check Checking the server"
    if [ -r /etc/os-release ]; then
        local os
        os=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | head -n 1)
        os=${os#[\"\']}
        os=${os%[\"\']}
        if [ -z "$os" ]; then
            os=$(sed -n 's/^ID=//p' /etc/os-release | head -n 1)
            os=${os#[\"\']}
            os=${os%[\"\']}
        fi
        nvi_say "fact os $os"
    fi

    local arch
    arch=$(uname -m)
    nvi_say "fact arch $arch"
    if [ "$arch" != x86_64 ]; then
        nvi_say "fail arch $arch"
        return 10
    fi

    local flags feature
    flags=$(grep -m 1 '^flags' /proc/cpuinfo 2>/dev/null)
    flags=" ${flags#*:} "
    for feature in avx2 bmi1 bmi2 fma movbe f16c abm; do
        if [[ $flags != *[[:space:]]"$feature"[[:space:]]* ]]; then
            nvi_say "fail cpu $feature"
            return 11
        fi
    done
    nvi_say "fact cpu x86-64-v3"

    if [ -d /run/systemd/system ] && nvi_found systemctl; then
        nvi_say "fact systemd $(systemctl --version 2>/dev/null | head -n 1 | awk '{ print $2 }')"
    else
        nvi_say "fail systemd"
        return 12
    fi

    local tool
    for tool in tar sha256sum useradd install runuser; do
        if ! nvi_found "$tool"; then
            nvi_say "fail tool $tool"
            return 13
        fi
    done

    local folder looked free
    for folder in /var/tmp /opt /var/lib; do
        looked=$folder
        [ -d "$folder" ] || looked=/
        free=$(df -P -k -- "$looked" 2>/dev/null | awk 'NR == 2 { print $4 }')
        if [[ $free =~ ^[0-9]+$ ]] && [ "$free" -lt "$NVI_MIN_FREE_KIB" ]; then
            nvi_say "fail disk $looked $((free / 1024))"
            return 14
        fi
    done
    nvi_say "fact disk ok"

    if [ -e /dev/tpmrm0 ]; then nvi_say "fact tpm yes"; else nvi_say "fact tpm no"; fi
    if nvi_regular "$NVI_UNIT"; then
        nvi_say "fact installed yes"
        if nvi_active; then nvi_say "fact running yes"; else nvi_say "fact running no"; fi
    else
        nvi_say "fact installed no"
    fi
    nvi_say "fact sudo ok"

    if [ -n "$NVI_URL" ]; then
        nvi_fetch || return $?
    fi
    nvi_say "ok checked"
    return 0
}

nvi_install() {
    nvi_say "step get Checking the core's package"
    nvi_take_upload || return $?
    if ! nvi_stage; then
        nvi_drop_package
        return 20
    fi
    local staged="$NVI_STAGE/$NVI_NAME" package sha floor=""
    if [ "$NVI_TAKEN" = 1 ]; then
        # The upload replaces a package staged before.
        rm -f -- "$staged"
    elif [ -n "$NVI_NAME" ] && nvi_regular "$staged"; then
        # The server's own download leaves the stage for this run's own folder before its hash.
        if ! nvi_package_dir; then
            nvi_say "fail stage $NVI_WORK"
            return 20
        fi
        mv -f -- "$staged" "$NVI_PACKAGE_DIR/package" 2>/dev/null || nvi_drop_package
    fi
    nvi_clear_upload
    package="$NVI_PACKAGE_DIR/package"
    if [ -z "$NVI_NAME" ] || [ -z "$NVI_PACKAGE_DIR" ] || ! nvi_regular "$package"; then
        nvi_drop_package
        nvi_say "fail archive-missing"
        return 20
    fi
    sha=$(nvi_sha256 "$package")
    if [ "$sha" != "$NVI_SHA" ]; then
        nvi_drop_package
        nvi_say "fail archive-sum"
        return 21
    fi
    if nvi_rule_copy; then
        if ! nvi_found openssl; then
            nvi_drop_package
            nvi_say "fail tool openssl"
            return 13
        fi
        if ! nvi_signed_release "$sha"; then
            nvi_drop_package
            nvi_say "fail archive-signature"
            return 21
        fi
        # An older release, signed as it is, may have faults its successor mended.
        floor=$(nvi_floor)
        if [ -n "$floor" ] && nvi_older "$NVI_VERSION" "$floor"; then
            nvi_drop_package
            nvi_say "fail archive-older $floor"
            return 21
        fi
    fi

    nvi_say "step unpack Unpacking"
    local work out
    if ! nvi_unpack_dir; then
        nvi_drop_package
        nvi_say "fail unpack"
        return 22
    fi
    work=$NVI_UNPACK_DIR
    out=$(tar -xzf "$package" -C "$work" --no-same-owner -- Norvale.Brenvik.Core.Daemon install-daemon.sh \
        uninstall-daemon.sh nv-core.service 2>&1)
    nvi_drop_package
    nvi_detail "$out"
    if ! nvi_regular "$work/Norvale.Brenvik.Core.Daemon" || ! nvi_regular "$work/install-daemon.sh" ||
        ! nvi_regular "$work/nv-core.service"; then
        nvi_drop_unpack
        nvi_say "fail unpack"
        return 22
    fi
    chmod 0755 -- "$work/Norvale.Brenvik.Core.Daemon" "$work/install-daemon.sh"

    nvi_say "step install Installing the service"
    # The marks of what a run ended from here on leaves to the next one (nvi_put_right): the install
    # under way (its version, and whether the rule's copy installs it), and the core stopped.
    local code rule=0 marked=1
    nvi_rule_copy && rule=1
    printf '%s\n%s\n' "$NVI_VERSION" "$rule" >"$NVI_RUN_DIR/installing" 2>/dev/null || marked=0
    if [ "$marked" = 1 ] && nvi_active; then
        nvi_stop_core || marked=0
    fi
    if [ "$marked" = 0 ]; then
        nvi_drop_unpack
        nvi_say "fail install The installer's own files could not be kept in $NVI_WORK (is the disk full?)."
        return 23
    fi
    nvi_install_script "$work/install-daemon.sh" --executable "$work/Norvale.Brenvik.Core.Daemon"
    code=$?
    out=$(cat -- "$NVI_RUN_DIR/install.out" 2>/dev/null)
    nvi_detail "$out"
    if [ "$code" != 0 ]; then
        rm -f -- "$NVI_RUN_DIR/installing"
        nvi_drop_unpack
        [ "$NVI_STOPPED" = 1 ] && nvi_start_again
        nvi_say "fail install $(nvi_last_line "$out")"
        return 23
    fi

    if ! nvi_keep "$work" "$NVI_VERSION"; then
        rm -f -- "$NVI_RUN_DIR/installing"
        nvi_drop_unpack
        nvi_say "fail install The installer's own files could not be kept in $NVI_KEEP (is the disk full?)."
        return 23
    fi
    nvi_rule_copy && nvi_raise_floor "$NVI_VERSION"
    rm -f -- "$NVI_RUN_DIR/installing"
    nvi_drop_unpack
    rmdir -- "$NVI_STAGE" 2>/dev/null

    nvi_say "step start Starting the core"
    nvi_detail "$(systemctl start nv-core.service 2>&1)"
    nvi_core_started
    if ! nvi_active; then
        nvi_detail "$(journalctl -u nv-core.service --no-pager -o cat -n 8 2>&1)"
        nvi_say "fail start"
        return 24
    fi
    if ! nvi_wait_core; then
        nvi_say "fail core $NVI_WHY"
        return 25
    fi

    nvi_report_status
    nvi_activation
    code=$?
    # The core is installed and runs: a core that could not be reached for its activation stays
    # locked, and the install still ends with its own line.
    [ "$code" = 30 ] && return 30
    [ "$code" = 2 ] && return 2
    nvi_read_and_report
    if [ "$code" = 0 ] && [ "$NVI_NOW" = activated ]; then
        nvi_name
        nvi_door
    fi
    nvi_workstation
    nvi_say "ok installed"
    return 0
}

nvi_activate() {
    if ! nvi_regular "$NVI_UNIT"; then
        nvi_say "fail notinstalled"
        return 40
    fi
    if ! nvi_active; then
        nvi_say "step start Starting the core"
        systemctl reset-failed nv-core.service >/dev/null 2>&1
        nvi_detail "$(systemctl start nv-core.service 2>&1)"
    fi
    if ! nvi_wait_core; then
        nvi_say "fail core $NVI_WHY"
        return 25
    fi
    nvi_report_status
    local code
    nvi_activation
    code=$?
    if [ "$code" = 31 ]; then
        nvi_say "fail core $NVI_WHY"
        return 31
    fi
    [ "$code" = 0 ] || return "$code"
    nvi_read_and_report
    nvi_workstation
    nvi_say "ok activated"
    return 0
}

nvi_status() {
    if ! nvi_regular "$NVI_UNIT"; then
        nvi_say "status notinstalled"
        nvi_say "ok status"
        return 0
    fi
    if [ -f "$NVI_KEEP/version" ]; then
        nvi_say "fact version $(head -n 1 -- "$NVI_KEEP/version")"
    fi
    if nvi_active; then
        nvi_read_and_report
    else
        nvi_say "status stopped"
    fi
    nvi_workstation
    nvi_say "ok status"
    return 0
}

# Runs under the lock. The sudo rule goes before the installer's own files: the version kept there
# is part of the floor of the copy the rule runs. The login user's side removes the upload folder
# once the lock is given up.
nvi_uninstall() {
    nvi_say "step uninstall Removing the core"
    nvi_workstation
    if ! nvi_regular "$NVI_KEEP/install-daemon.sh"; then
        if [ -e "$NVI_UNIT" ]; then
            nvi_say "fail notours"
            return 50
        fi
        nvi_rule_remove
        rm -rf --one-file-system -- "$NVI_KEEP"
        nvi_say "ok removed nothing was installed"
        return 0
    fi
    local out code arguments=(--uninstall) left=0
    [ "$NVI_PURGE" = 1 ] && arguments+=(--purge)
    out=$(nvi_run_package_script "$NVI_KEEP/install-daemon.sh" "${arguments[@]}")
    code=$?
    nvi_detail "$out"
    if [ "$code" != 0 ]; then
        nvi_say "fail uninstall $(nvi_last_line "$out")"
        return 51
    fi
    nvi_rule_remove
    rm -rf --one-file-system -- "$NVI_KEEP" "$NVI_STAGE" 2>/dev/null
    { [ -e "$NVI_UNIT" ] || [ -e "$NVI_NVCORE" ]; } && left=1
    nvi_release_lock
    [ -n "$NVI_HOME" ] && nvi_as_user rm -rf --one-file-system -- "$NVI_HOME/.norvale-upload" </dev/null >/dev/null 2>&1
    if [ "$left" = 1 ]; then
        nvi_say "fail uninstall the service is still there"
        return 52
    fi
    if [ "$NVI_PURGE" = 1 ]; then
        nvi_say "ok removed purged"
    else
        nvi_say "ok removed kept"
    fi
    return 0
}

nvi_register() {
    if ! nvi_regular "$NVI_UNIT"; then
        nvi_say "fail notinstalled"
        return 40
    fi
    if [ -z "$NVI_NONCE" ] || [[ $NVI_NONCE == -* ]] || ! [[ $NVI_NONCE =~ ^[A-Za-z0-9._~+/=-]+$ ]]; then
        nvi_say "fail args nonce"
        return 2
    fi
    if ! nvi_active; then
        nvi_say "fail register The core is not running."
        return 60
    fi
    local out code statement
    out=$("$NVI_NVCORE" register-statement "$NVI_NONCE" 2>&1)
    code=$?
    statement=$(printf '%s\n' "$out" | tail -n 1)
    if [ "$code" != 0 ]; then
        nvi_say "fail register $(nvi_last_line "$out")"
        return 60
    fi
    if ! [[ $statement =~ ^[A-Za-z0-9+/=]+$ ]]; then
        nvi_say "fail register The core's statement could not be read."
        return 61
    fi
    nvi_say "statement $statement"
    nvi_say "ok statement"
    return 0
}

nvi_set_door() {
    if ! nvi_regular "$NVI_UNIT"; then
        nvi_say "fail notinstalled"
        return 40
    fi
    if [ -z "$NVI_DOOR_PORT" ]; then
        nvi_say "fail args door"
        return 2
    fi
    if ! nvi_active; then
        nvi_say "fail door The core is not running: activate it first (Activate...)."
        return 70
    fi
    nvi_read_and_report
    if [ "$NVI_NOW" != activated ]; then
        nvi_say "fail door The core is locked: activate it first (Activate...)."
        return 70
    fi
    nvi_door
    nvi_workstation
    nvi_say "ok door"
    return 0
}

# --- The sudo rule.

NVI_RULE_MADE=()
NVI_RULE_TEMP=""

nvi_rule_undo() {
    [ -n "$NVI_RULE_TEMP" ] && rm -f -- "$NVI_RULE_TEMP"
    rm -f -- "$NVI_RULE_DIR/.server.sh.new" 2>/dev/null
    local i
    for ((i = ${#NVI_RULE_MADE[@]} - 1; i >= 0; i--)); do
        rm -rf --one-file-system -- "${NVI_RULE_MADE[$i]}"
    done
    NVI_RULE_MADE=()
    NVI_RULE_TEMP=""
}

nvi_rule_fail() {
    nvi_rule_undo
    nvi_say "rule failed $1"
}

# Lets the login user run the kept copy of this script as root without a password. sudo reads a
# name as a keyword, an alias or "ALL" in some spellings, so the rule names the user by its number.
nvi_rule_set() {
    local name=$1 uid folder
    NVI_RULE_MADE=()
    NVI_RULE_TEMP=""
    if [ "$name" = root ]; then
        nvi_say "rule failed root needs no sudo rule"
        return 0
    fi
    if [ -z "$name" ] || [ "${#name}" -gt 32 ] || ! [[ $name =~ ^[A-Za-z_][A-Za-z0-9_.-]*$ ]]; then
        nvi_say "rule failed the user name is not one a sudo rule takes"
        return 0
    fi
    if ! uid=$(id -u -- "$name" 2>/dev/null) || ! [[ $uid =~ ^[0-9]+$ ]]; then
        nvi_say "rule failed the user $name is not known on the server"
        return 0
    fi
    if [ "$uid" = 0 ]; then
        nvi_say "rule failed root needs no sudo rule"
        return 0
    fi
    if ! nvi_found visudo; then
        nvi_say "rule failed the server has no visudo to check the rule with"
        return 0
    fi
    if ! nvi_root_folder "$NVI_SUDOERS_DIR"; then
        nvi_say "rule failed $NVI_SUDOERS_DIR is not a folder of root's only"
        return 0
    fi
    if nvi_planted "$NVI_SUDOERS"; then
        nvi_say "rule failed $NVI_SUDOERS is a link or not a file: left as it is"
        return 0
    fi
    if ! nvi_root_folder "$(dirname -- "$NVI_RULE_PARENT")"; then
        nvi_say "rule failed $(dirname -- "$NVI_RULE_PARENT") is not a folder of root's only"
        return 0
    fi
    for folder in "$NVI_RULE_PARENT" "$NVI_RULE_DIR"; do
        if nvi_planted "$folder" folder; then
            nvi_say "rule failed $folder is a link or not a folder: left as it is"
            return 0
        fi
    done
    if nvi_planted "$NVI_RULE_SCRIPT"; then
        nvi_say "rule failed $NVI_RULE_SCRIPT is a link or not a file: left as it is"
        return 0
    fi

    if ! NVI_RULE_TEMP=$(mktemp "$NVI_SUDOERS_DIR/.norvale.XXXXXX" 2>/dev/null); then
        NVI_RULE_TEMP=""
        nvi_rule_fail "a file could not be made in $NVI_SUDOERS_DIR"
        return 0
    fi
    if ! printf '#%s ALL=(root) NOPASSWD: %s\n' "$uid" "$NVI_RULE_SCRIPT" >"$NVI_RULE_TEMP" ||
        ! chown "$NVI_ROOT_UID:$NVI_ROOT_GID" -- "$NVI_RULE_TEMP" || ! chmod 0440 -- "$NVI_RULE_TEMP"; then
        nvi_rule_fail "the rule could not be written"
        return 0
    fi
    if ! visudo -c -q -f "$NVI_RULE_TEMP" >/dev/null 2>&1; then
        nvi_rule_fail "visudo did not accept the rule: nothing was set"
        return 0
    fi

    for folder in "$NVI_RULE_PARENT" "$NVI_RULE_DIR"; do
        if [ ! -e "$folder" ]; then
            if ! mkdir -- "$folder" 2>/dev/null; then
                nvi_rule_fail "$folder could not be made"
                return 0
            fi
            NVI_RULE_MADE+=("$folder")
            if ! chown "$NVI_ROOT_UID:$NVI_ROOT_GID" -- "$folder" || ! chmod 0755 -- "$folder"; then
                nvi_rule_fail "$folder could not be made root's"
                return 0
            fi
        fi
        if ! nvi_root_folder "$folder"; then
            nvi_rule_fail "$folder is not a folder of root's only"
            return 0
        fi
    done

    local new="$NVI_RULE_DIR/.server.sh.new"
    rm -f -- "$new"
    if ! cp -- "$NVI_SELF" "$new" 2>/dev/null || ! chown "$NVI_ROOT_UID:$NVI_ROOT_GID" -- "$new" ||
        ! chmod 0755 -- "$new" || ! mv -f -- "$new" "$NVI_RULE_SCRIPT"; then
        nvi_rule_fail "the script could not be put in $NVI_RULE_DIR"
        return 0
    fi
    if ! cmp -s -- "$NVI_RULE_SCRIPT" "$NVI_SELF"; then
        nvi_rule_fail "the script in $NVI_RULE_DIR is not the one sent"
        return 0
    fi

    if ! mv -f -- "$NVI_RULE_TEMP" "$NVI_SUDOERS"; then
        nvi_rule_fail "the rule could not be put in $NVI_SUDOERS_DIR"
        return 0
    fi
    NVI_RULE_TEMP=""
    # Only sudo's own reading tells that the rule works as meant: the user may run the kept copy,
    # without a password.
    if ! sudo -n -l -U "$name" -- "$NVI_RULE_SCRIPT" >/dev/null 2>&1 ||
        ! sudo -n -l -U "$name" 2>/dev/null | grep -qF "NOPASSWD: $NVI_RULE_SCRIPT"; then
        rm -f -- "$NVI_SUDOERS"
        nvi_rule_fail "sudo does not list the rule for $name: it was taken away"
        return 0
    fi
    # A listed rule may still ask for the password: sudo takes the last rule that matches, and a
    # rule for all commands read after this file (a later file in the folder) asks for it again.
    # So the user's own run of the kept copy is tried, as the bootstrap would try it.
    if ! nvi_run_as "$name" sudo -n "$NVI_RULE_SCRIPT" probe </dev/null >/dev/null 2>&1; then
        rm -f -- "$NVI_SUDOERS"
        nvi_rule_fail "sudo still asks $name for the password (a later rule in $NVI_SUDOERS_DIR wins): it was taken away"
        return 0
    fi
    NVI_RULE_MADE=()
    nvi_say "rule set"
}

nvi_rule_remove() {
    local reasons=() removed=0
    if nvi_planted "$NVI_SUDOERS"; then
        reasons+=("$NVI_SUDOERS is a link or not a file")
    elif [ -f "$NVI_SUDOERS" ]; then
        if rm -f -- "$NVI_SUDOERS"; then
            removed=1
        else
            reasons+=("$NVI_SUDOERS could not be removed")
        fi
    fi
    if nvi_planted "$NVI_RULE_PARENT" folder || nvi_planted "$NVI_RULE_DIR" folder; then
        reasons+=("$NVI_RULE_DIR or its parent is a link or not a folder")
    elif [ -d "$NVI_RULE_DIR" ]; then
        if [ "$(stat -c %u -- "$NVI_RULE_DIR")" != "$NVI_ROOT_UID" ]; then
            reasons+=("$NVI_RULE_DIR is not root's")
        elif rm -rf --one-file-system -- "$NVI_RULE_DIR"; then
            removed=1
            rmdir -- "$NVI_RULE_PARENT" 2>/dev/null
        else
            reasons+=("$NVI_RULE_DIR could not be removed")
        fi
    fi
    if [ "${#reasons[@]}" -gt 0 ]; then
        local joined
        joined=$(printf '%s; ' "${reasons[@]}")
        nvi_say "rule failed ${joined%; }: left as it is"
    elif [ "$removed" = 1 ]; then
        nvi_say "rule removed"
    else
        nvi_say "rule absent"
    fi
}

# --- The frame.

nvi_main() {
    if [ $# -eq 1 ] && [ "$1" = probe ]; then
        [ "$(id -u)" = 0 ]
        return
    fi
    export LC_ALL=C
    export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    umask 077
    exec 0</dev/null 3</dev/null
    nvi_decide_trust
    # A verb that started always finishes: the program may close the connection (a cancel, a lost
    # network) while the core is stopped for an update. Whatever else ends the run removes what it
    # made and starts a core it stopped again.
    trap '' HUP PIPE
    trap nvi_leave EXIT
    trap 'nvi_signalled TERM 143' TERM
    trap 'nvi_signalled INT 130' INT
    # sudo hands these on too; untrapped, each would end the run with no way out taken.
    trap 'nvi_signalled USR1 138' USR1
    trap 'nvi_signalled USR2 140' USR2

    nvi_say "root ok"
    local verb=${1-}
    [ $# -gt 0 ] && shift
    while [ $# -gt 0 ]; do
        case "$1" in
        --purge)
            NVI_PURGE=1
            shift
            continue
            ;;
        --url | --sha256 | --name | --version | --user-home | --answers | --core-name-b64 | --nonce | \
            --door-port | --door-bind-b64 | --door-advertised-b64 | --sudo-rule | --signature | --code | --platform)
            if [ $# -lt 2 ]; then
                nvi_say "fail args $1"
                return 2
            fi
            ;;
        *)
            nvi_say "fail args $1"
            return 2
            ;;
        esac
        case "$1" in
        --url) NVI_URL=$2 ;;
        --sha256) NVI_SHA=$2 ;;
        --name) NVI_NAME=$2 ;;
        --version) NVI_VERSION=$2 ;;
        --user-home) NVI_HOME=$2 ;;
        --answers) NVI_ANSWERS=$2 ;;
        --core-name-b64) NVI_CORE_NAME_B64=$2 ;;
        --nonce) NVI_NONCE=$2 ;;
        --door-port) NVI_DOOR_PORT=$2 ;;
        --door-bind-b64) NVI_DOOR_BIND_B64=$2 ;;
        --door-advertised-b64) NVI_DOOR_ADVERTISED_B64=$2 ;;
        --sudo-rule) NVI_SUDO_RULE=$2 ;;
        --signature) NVI_SIGNATURE=$2 ;;
        --code) NVI_CODE=$2 ;;
        --platform) NVI_PLATFORM=$2 ;;
        esac
        shift 2
    done

    if [[ $NVI_NAME == */* ]] || [[ $NVI_NAME == .* ]]; then
        nvi_say "fail args name"
        return 2
    fi

    # Whose upload is taken: the home folder's owner; for the rule's copy, the account that sudo
    # names, with the home folder from its account record rather than from the arguments.
    if nvi_rule_copy; then
        if [ -n "$NVI_SUDO_RULE" ]; then
            nvi_say "fail args sudo-rule"
            return 2
        fi
        if [[ ${SUDO_UID-} =~ ^[0-9]+$ ]] && [ "$SUDO_UID" != 0 ]; then
            NVI_OWNER_UID=$SUDO_UID
            NVI_HOME=$(getent passwd "$SUDO_UID" | cut -d: -f6)
        fi
    fi
    if [ -z "$NVI_OWNER_UID" ] && [ -n "$NVI_HOME" ] && [ -d "$NVI_HOME" ]; then
        NVI_OWNER_UID=$(stat -c %u -- "$NVI_HOME")
    fi
    if [ -n "$NVI_OWNER_UID" ]; then
        NVI_OWNER_NAME=$(getent passwd "$NVI_OWNER_UID" | cut -d: -f1)
    fi

    if [ -n "$NVI_ANSWERS" ] && ! nvi_open_answers; then
        nvi_say "fail args answers"
        return 2
    fi

    if [ -d "$NVI_OLD_STAGE" ] && [ ! -L "$NVI_OLD_STAGE" ] && [ "$(stat -c %u -- "$NVI_OLD_STAGE")" = 0 ]; then
        rm -rf --one-file-system -- "$NVI_OLD_STAGE"
        nvi_detail "removed the older installers' folder $NVI_OLD_STAGE"
    fi

    # Every verb that reads or changes the core, its files or the sudo rule runs under the lock; the
    # check only for its download (nvi_stage), the install once it took the upload (nvi_install).
    # Whoever takes the lock first puts right what runs ended where no trap ran left (nvi_lock): the
    # check takes it for that alone, and goes on without when another run holds it.
    case "$verb" in
    activate | status | uninstall | register | door)
        nvi_lock || return 20
        ;;
    check)
        nvi_lock quiet && nvi_release_lock
        ;;
    esac

    local code
    case "$verb" in
    check) nvi_check ;;
    install) nvi_install ;;
    activate) nvi_activate ;;
    status) nvi_status ;;
    uninstall) nvi_uninstall ;;
    register) nvi_register ;;
    door) nvi_set_door ;;
    *)
        nvi_say "fail args verb"
        return 2
        ;;
    esac
    code=$?

    if [ "$code" = 0 ] && [ -n "$NVI_SUDO_RULE" ] && [ "$verb" != uninstall ]; then
        if nvi_lock quiet; then
            nvi_rule_set "$NVI_SUDO_RULE"
        else
            nvi_say "rule failed another run of the installer is working on this server: nothing was set"
        fi
    fi
    return "$code"
}

nvi_main "$@"
exit $?
