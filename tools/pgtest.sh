#!/usr/bin/env bash
# A throw-away PostgreSQL server on loopback for the tests and benchmarks.
#
#   tools/pgtest.sh start DIR [deployed]
#       initialise and start a cluster in DIR and write DIR/connection.ini
#       (host, port, user, password, database); without "deployed" with
#       fsync off and 200 connections for a fast test suite, with it as a
#       deployment runs: fsync on, the default limit of 100 connections.
#       The cluster then gets the roles and the database of
#       docs/deployment-postgresql.md ("A store from nothing"), made by the
#       SQL of that page as it stands; connection.ini names them in its
#       sections [owner] and [station]
#   tools/pgtest.sh standby DIR PRIMARY_DIR
#       a streaming standby of the cluster in PRIMARY_DIR, which from then on
#       commits only what the standby has too (synchronous replication)
#   tools/pgtest.sh promote DIR   make the standby in DIR the primary
#   tools/pgtest.sh kill DIR      stop the server at once, as a crash does
#   tools/pgtest.sh restart DIR   start a server that was killed again, on its port
#   tools/pgtest.sh stop DIR      stop it and remove DIR
#
# The superuser password is random for each cluster and lives only in
# DIR/connection.ini and DIR/pgpass (mode 0600). Run as root, the server runs
# as postgres.
set -euo pipefail

COMMAND=${1:-}
DIR=${2:-}
[ -n "$COMMAND" ] && [ -n "$DIR" ] || { sed -n '2,25s/^# \{0,1\}//p' "$0" >&2; exit 2; }
# The server's programs run from / as its owner: a relative folder would name
# another one there.
DIR=$(realpath -m -- "$DIR")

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

# Starts the cluster of DIR/data on a free port with the server options in
# SERVER_OPTIONS, then writes DIR/connection.ini and DIR/pgpass.
start_server() {
    local password=$1
    # Another server may take the port between the look and the bind: try again.
    for attempt in 1 2 3 4 5; do
        PORT=$(free_port)
        if as_owner "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -p $PORT -k $DIR $SERVER_OPTIONS" \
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
password=$password
database=postgres
INI
    )
    as_owner sh -c "umask 077; cat > '$DIR/pgpass'" <<<"127.0.0.1:*:*:postgres:$password"
    echo "pgtest: PostgreSQL on 127.0.0.1:$PORT"
}

setting() {
    sed -n "s/^$2=//p" "$1/connection.ini"
}

# Runs one statement as the superuser on the cluster of DIR.
sql() {
    as_owner env PGPASSFILE="$1/pgpass" "$BIN/psql" -X -q -t -A -w -h 127.0.0.1 \
        -p "$(setting "$1" port)" -U postgres -d postgres -c "$2"
}

# Runs the SQL on standard input as the superuser, stopping at an error.
sql_script() {
    as_owner env PGPASSFILE="$1/pgpass" "$BIN/psql" -X -q -t -A -w -v ON_ERROR_STOP=1 -h 127.0.0.1 \
        -p "$(setting "$1" port)" -U postgres -d postgres -f -
}

# The roles, the database and the grants as the deployment page makes them:
# its one SQL block, run as it stands. The page gives the passwords with
# psql's \password, which asks on a terminal; here each is set from a random
# one on psql's standard input, never in a command line.
deployment_roles() {
    local doc
    doc=$(cd "$(dirname "$0")/.." && pwd)/docs/deployment-postgresql.md
    awk '/^## /{on = ($0 == "## A store from nothing")} on && /^```$/{block = 0} block {print} on && /^```sql$/{block = 1}' \
        "$doc" | sql_script "$DIR" >/dev/null || { echo "pgtest: the SQL of $doc failed" >&2; exit 1; }
    local owner station
    owner=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
    station=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf "ALTER ROLE perm_owner PASSWORD '%s';\nALTER ROLE station PASSWORD '%s';\n" "$owner" "$station" \
        | sql_script "$DIR" >/dev/null
    (umask 077; cat >>"$DIR/connection.ini" <<INI

[owner]
user=perm_owner
password=$owner
database=perm

[station]
user=station
password=$station
database=perm
INI
    )
}

case $COMMAND in
start)
    SERVER_OPTIONS="-c max_connections=200 -c fsync=off"
    [ "${3:-}" != deployed ] || SERVER_OPTIONS=
    mkdir -p "$DIR"
    [ "$(id -u)" -eq 0 ] && chown postgres "$DIR"
    PASSWORD=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
    PWFILE=$DIR/pwfile
    as_owner sh -c "umask 077; cat > '$PWFILE'" <<<"$PASSWORD"
    as_owner "$BIN/initdb" -D "$DIR/data" -U postgres --auth=scram-sha-256 \
        --pwfile="$PWFILE" -E UTF8 --locale=C.UTF-8 >"$DIR/initdb.log" 2>&1 \
        || { cat "$DIR/initdb.log" >&2; exit 1; }
    rm -f "$PWFILE"
    echo "$SERVER_OPTIONS" >"$DIR/server-options"
    start_server "$PASSWORD"
    deployment_roles
    ;;
standby)
    PRIMARY=$(realpath -m -- "${3:-}")
    [ -f "$PRIMARY/connection.ini" ] || { echo "pgtest: $PRIMARY holds no running cluster" >&2; exit 2; }
    mkdir -p "$DIR"
    [ "$(id -u)" -eq 0 ] && chown postgres "$DIR"
    PASSWORD=$(setting "$PRIMARY" password)
    # The base backup writes standby.signal and the connection to the primary.
    as_owner env PGPASSFILE="$PRIMARY/pgpass" "$BIN/pg_basebackup" -h 127.0.0.1 \
        -p "$(setting "$PRIMARY" port)" -U postgres -w -D "$DIR/data" -R -X stream \
        -c fast >"$DIR/basebackup.log" 2>&1 || { cat "$DIR/basebackup.log" >&2; exit 1; }
    # A standby needs at least the primary's connection limit.
    SERVER_OPTIONS=$(cat "$PRIMARY/server-options")
    echo "$SERVER_OPTIONS" >"$DIR/server-options"
    start_server "$PASSWORD"
    sql "$PRIMARY" "ALTER SYSTEM SET synchronous_standby_names = '*'" >/dev/null
    sql "$PRIMARY" "SELECT pg_reload_conf()" >/dev/null
    for i in $(seq 1 300); do
        [ "$(sql "$PRIMARY" "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")" = 1 ] && exit 0
        sleep 0.1
    done
    echo "pgtest: the standby in $DIR did not come in step with its primary" >&2
    exit 1
    ;;
promote)
    as_owner "$BIN/pg_ctl" -D "$DIR/data" -w -t 60 promote >/dev/null
    ;;
kill)
    as_owner "$BIN/pg_ctl" -D "$DIR/data" -m immediate stop >/dev/null
    ;;
restart)
    as_owner "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $(setting "$DIR" port) -k $DIR $(cat "$DIR/server-options")" \
        start >/dev/null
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
