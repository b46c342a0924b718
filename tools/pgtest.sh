#!/usr/bin/env bash
# A throw-away PostgreSQL server on loopback for the test suite.
#
#   tools/pgtest.sh start DIR   initialise and start a cluster in DIR and write
#                               DIR/connection.ini (host, port, user, password,
#                               database) for the tests
#   tools/pgtest.sh stop DIR    stop it and remove DIR
#
# The superuser password is random for each cluster and lives only in
# DIR/connection.ini (mode 0600). Run as root, the server runs as postgres.
set -euo pipefail

COMMAND=${1:-}
DIR=${2:-}
[ -n "$COMMAND" ] && [ -n "$DIR" ] || { sed -n '2,10s/^# \{0,1\}//p' "$0" >&2; exit 2; }

BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$BIN/pg_ctl" ] || { echo "pgtest: PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        (cd / && runuser -u postgres -- "$@")
    else
        "$@"
    fi
}

# A port nobody listens on, from a random start so that clusters started at
# the same moment rarely pick the same one.
free_port() {
    local port offset=$((RANDOM % 1000))
    for i in $(seq 0 999); do
        port=$((55000 + (offset + i) % 1000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    echo "pgtest: no free port" >&2
    exit 1
}

case $COMMAND in
start)
    mkdir -p "$DIR"
    [ "$(id -u)" -eq 0 ] && chown postgres "$DIR"
    PASSWORD=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
    PWFILE=$DIR/pwfile
    as_owner sh -c "umask 077; cat > '$PWFILE'" <<<"$PASSWORD"
    as_owner "$BIN/initdb" -D "$DIR/data" -U postgres --auth=scram-sha-256 \
        --pwfile="$PWFILE" -E UTF8 --locale=C.UTF-8 >"$DIR/initdb.log" 2>&1 \
        || { cat "$DIR/initdb.log" >&2; exit 1; }
    rm -f "$PWFILE"
    # Another server may take the port between the look and the bind: try again.
    for attempt in 1 2 3 4 5; do
        PORT=$(free_port)
        if as_owner "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -p $PORT -k $DIR -c max_connections=200 -c fsync=off" \
            start >/dev/null; then
            break
        fi
        [ "$attempt" -lt 5 ] || { cat "$DIR/server.log" >&2; exit 1; }
    done
    (umask 077; cat >"$DIR/connection.ini" <<INI
[postgres]
host=127.0.0.1
port=$PORT
user=postgres
password=$PASSWORD
database=postgres
INI
    )
    echo "pgtest: PostgreSQL on 127.0.0.1:$PORT"
    ;;
stop)
    if [ -d "$DIR/data" ]; then
        as_owner "$BIN/pg_ctl" -D "$DIR/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$DIR"
    ;;
*)
    echo "pgtest: unknown command $COMMAND" >&2
    exit 2
    ;;
esac
