#!/bin/bash
# The Norvale Installer's bootstrap: the first thing a session runs on the server, as the login
# user, read by "bash -s" from the session's input. It says hello, looks after this computer's key
# in ~/.ssh/authorized_keys, reads the server script from the same input, finds the way to root and
# runs the server script as root. It answers in "@nvi " lines on standard output.
#
# Nothing secret goes to a file or to the output: the sudo password reaches sudo through a pipe
# that holds that one line, and the activation answers pass to the server script through a fifo.

NVI_RULE_SCRIPT=/opt/norvale/installer/server.sh

# Root's side of a run through sudo. The server script comes on standard input and is written into
# a fresh folder of root's, and that copy is what root runs and what the sudo rule keeps: the
# received file lies in a folder of the login user's, which any process of that user could change
# between the check and the run. The folder goes once the script has ended, also when a signal
# (which sudo hands on from the login user) ends the run: the script gets it too, to end its own
# way, and is waited for.
# shellcheck disable=SC2016 # expanded by root's bash
NVI_ROOT_RUN='umask 077
trap "" HUP PIPE
unset TMPDIR
copy=""
script=""
nvi_root_leave() {
    [ -z "$copy" ] || rm -rf -- "$copy"
}
nvi_root_signal() {
    [ -n "$script" ] || exit "$2"
    kill "-$1" "$script" 2>/dev/null
}
trap nvi_root_leave EXIT
trap "nvi_root_signal TERM 143" TERM
trap "nvi_root_signal INT 130" INT
if ! copy=$(mktemp -d 2>/dev/null) || [ -z "$copy" ] || ! cat >"$copy/server.sh"; then
    printf "@nvi fail stage\n" 2>/dev/null
    exit 24
fi
exec </dev/null
bash "$copy/server.sh" "$@" &
script=$!
while :; do
    wait "$script"
    code=$?
    kill -0 "$script" 2>/dev/null || break
done
exit "$code"'

# A closed output (the program cancelled or lost the connection) must not end a verb halfway:
# writes that fail are harmless.
nvi_say() {
    printf '@nvi %s\n' "$*" 2>/dev/null || true
}

# The checked public key line of a Base64 argument, printed without a line end.
nvi_key_line() {
    local line
    line=$(printf '%s' "$1" | base64 -d 2>/dev/null) || return 1
    [[ $line == "ssh-ed25519 "* ]] || return 1
    [[ $line =~ ^[A-Za-z0-9+/=@._:\ -]+$ ]] || return 1
    printf '%s' "$line"
}

# Whether the file holds the blob as a field of some line (options before the key type do not
# hide it).
nvi_key_has() {
    [ -f "$1" ] || return 1
    awk -v blob="$2" '{ for (i = 1; i <= NF; i++) if ($i == blob) found = 1 } END { exit !found }' "$1"
}

nvi_key_add() {
    local line blob ssh_dir="$HOME/.ssh" keys="$HOME/.ssh/authorized_keys"
    if ! line=$(nvi_key_line "$1"); then
        nvi_say "key failed the key's line is not one the installer sends"
        return 0
    fi
    blob=$(printf '%s' "$line" | cut -d' ' -f2)
    if [ -z "$blob" ]; then
        nvi_say "key failed the key's line is not one the installer sends"
        return 0
    fi
    if ! mkdir -p -- "$ssh_dir" 2>/dev/null || [ ! -d "$ssh_dir" ] || ! chmod 700 -- "$ssh_dir" 2>/dev/null; then
        nvi_say "key failed ~/.ssh could not be made"
        return 0
    fi
    if [ ! -e "$keys" ] && ! : >>"$keys" 2>/dev/null; then
        nvi_say "key failed ~/.ssh/authorized_keys could not be made"
        return 0
    fi
    if ! chmod 600 -- "$keys" 2>/dev/null; then
        nvi_say "key failed ~/.ssh/authorized_keys could not be made 600"
        return 0
    fi
    if nvi_key_has "$keys" "$blob"; then
        nvi_say "key present"
        return 0
    fi
    if [ -s "$keys" ] && [ "$(tail -c 1 -- "$keys" | od -An -c | tr -d ' ')" != '\n' ]; then
        if ! printf '\n' >>"$keys" 2>/dev/null; then
            nvi_say "key failed ~/.ssh/authorized_keys could not be written"
            return 0
        fi
    fi
    if ! printf '%s\n' "$line" >>"$keys" 2>/dev/null; then
        nvi_say "key failed ~/.ssh/authorized_keys could not be written"
        return 0
    fi
    if command -v restorecon >/dev/null 2>&1; then
        restorecon -R -- "$ssh_dir" >/dev/null 2>&1
    fi
    if nvi_key_has "$keys" "$blob"; then
        nvi_say "key added"
    else
        nvi_say "key failed the line did not stay in ~/.ssh/authorized_keys"
    fi
}

# Takes the key's lines out. The file is replaced whole by a new one with the same mode and owner,
# renamed over it, so a failure halfway (a full disk) never leaves it cut short.
nvi_key_remove() {
    local line blob keys="$HOME/.ssh/authorized_keys" real tmp
    if ! line=$(nvi_key_line "$1"); then
        nvi_say "key failed the key's line is not one the installer sends"
        return 0
    fi
    blob=$(printf '%s' "$line" | cut -d' ' -f2)
    if [ -z "$blob" ] || ! nvi_key_has "$keys" "$blob"; then
        nvi_say "key absent"
        return 0
    fi
    real=$(readlink -f -- "$keys") || real=$keys
    if ! tmp=$(mktemp "$(dirname -- "$real")/.nvi-authorized_keys.XXXXXX" 2>/dev/null); then
        nvi_say "key failed ~/.ssh is not writable"
        return 0
    fi
    if awk -v blob="$blob" '{ for (i = 1; i <= NF; i++) if ($i == blob) next; print }' "$real" >"$tmp" 2>/dev/null &&
        chmod --reference="$real" -- "$tmp" 2>/dev/null &&
        { [ "$(stat -c %u -- "$tmp")" = "$(stat -c %u -- "$real")" ] ||
            chown --reference="$real" -- "$tmp" 2>/dev/null; } &&
        { chgrp --reference="$real" -- "$tmp" 2>/dev/null || true; } &&
        mv -f -- "$tmp" "$real" 2>/dev/null; then
        if command -v restorecon >/dev/null 2>&1; then
            restorecon -- "$real" >/dev/null 2>&1
        fi
        nvi_say "key removed"
    else
        rm -f -- "$tmp"
        nvi_say "key failed ~/.ssh/authorized_keys could not be written"
    fi
}

nvi_bootstrap() {
    export LC_ALL=C
    umask 077
    # The program may end the connection (a cancel, a lost network) while the server script runs
    # as root; a verb that started must still finish, so hang-up and broken pipes do not end it.
    trap '' HUP PIPE

    local key_add="" key_remove="" keep_rule=0 args=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --ssh-key-add-b64)
            key_add=${2-}
            [ $# -gt 1 ] && shift
            ;;
        --ssh-key-remove-b64)
            key_remove=${2-}
            [ $# -gt 1 ] && shift
            ;;
        --keep-sudo-rule) keep_rule=1 ;;
        *) args+=("$1") ;;
        esac
        shift
    done

    nvi_say "hello 3"
    [ -n "$key_add" ] && nvi_key_add "$key_add"

    if [ "${args[0]-}" = "check" ]; then
        mkdir -p -- "$HOME/.norvale-upload" 2>/dev/null && chmod 700 -- "$HOME/.norvale-upload" 2>/dev/null
    fi

    local uid
    uid=$(id -u)
    if [ "$uid" != 0 ] && ! command -v sudo >/dev/null 2>&1; then
        nvi_say "fail nosudo"
        exit 21
    fi

    local work
    if ! work=$(mktemp -d 2>/dev/null) || [ -z "$work" ]; then
        nvi_say "fail stage"
        exit 24
    fi
    # shellcheck disable=SC2064 # the folder is fixed now, on purpose
    trap "rm -rf -- '$work'" EXIT
    if ! mkfifo -m 0600 -- "$work/answers" 2>/dev/null; then
        nvi_say "fail stage"
        exit 24
    fi

    nvi_say "script"
    : >"$work/server.sh"
    local text ended=0
    while IFS= read -r text; do
        if [ "$text" = "@nvi-end-of-server.sh" ]; then
            ended=1
            break
        fi
        printf '%s\n' "$text" >>"$work/server.sh"
    done
    if [ "$ended" != 1 ]; then
        nvi_say "fail script"
        exit 25
    fi

    local way
    if [ "$uid" = 0 ]; then
        way=root
    elif [ -f "$NVI_RULE_SCRIPT" ] && [ ! -L "$NVI_RULE_SCRIPT" ] && cmp -s -- "$NVI_RULE_SCRIPT" "$work/server.sh" &&
        sudo -n "$NVI_RULE_SCRIPT" probe </dev/null >/dev/null 2>&1; then
        way=rule
    elif sudo -n bash -c : </dev/null >/dev/null 2>&1; then
        way=nopassword
    else
        way=password
    fi
    nvi_say "sudo $way"

    local password=""
    if [ "$way" = password ]; then
        if ! IFS= read -r password; then
            password=""
            nvi_say "fail sudo-password"
            exit 22
        fi
        if ! printf '%s\n' "$password" | sudo -S -p '' -k -v >/dev/null; then
            password=""
            nvi_say "fail sudo-refused"
            exit 23
        fi
        nvi_say "sudo ok"
    fi

    # The rest of the input (the activation answers) goes to the fifo. A command started in the
    # background reads /dev/null, hence the copy of the input on descriptor 4.
    local relay
    exec 4<&0
    cat <&4 >"$work/answers" &
    relay=$!
    exec 4<&- 0</dev/null

    local own=(--user-home "$HOME" --answers "$work/answers") code
    case "$way" in
    root)
        bash "$work/server.sh" "${args[@]}" "${own[@]}"
        code=$?
        ;;
    rule)
        sudo -n "$NVI_RULE_SCRIPT" "${args[@]}" "${own[@]}"
        code=$?
        ;;
    nopassword)
        # shellcheck disable=SC2024 # the login user reads the file; root gets its bytes
        sudo -n bash -c "$NVI_ROOT_RUN" nvi-root "${args[@]}" "${own[@]}" <"$work/server.sh"
        code=$?
        ;;
    password)
        # The rule lets this user run the installer's script as root for any arguments: it is
        # written only when the user chose it.
        [ "$keep_rule" = 1 ] && own+=(--sudo-rule "$(id -un)")
        # sudo takes the password line and no more; the script follows it in the same pipe.
        { printf '%s\n' "$password" && cat -- "$work/server.sh"; } | {
            password=""
            sudo -S -p '' -k bash -c "$NVI_ROOT_RUN" nvi-root "${args[@]}" "${own[@]}"
        }
        code=$?
        ;;
    esac
    password=""
    kill "$relay" 2>/dev/null
    wait "$relay" 2>/dev/null
    # A reader of the script's that had not opened the fifo yet would wait for a writer forever:
    # one that opens it for an instant lets it see the end.
    { exec 4<>"$work/answers" && exec 4>&-; } 2>/dev/null

    if [ "$code" = 0 ] && [ -n "$key_remove" ]; then
        nvi_key_remove "$key_remove"
    fi
    exit "$code"
}

nvi_bootstrap "$@"
