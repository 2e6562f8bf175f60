"""Bridge between the terminal manager and the MetaTrader5 package.

The manager starts this script once and keeps it running. It writes one JSON
request per line to standard input and reads one JSON answer per line from
standard output:

    -> {"id": 7, "op": "account_info", "args": {}}
    <- {"id": 7, "ok": true, "result": {"login": 5012345, "balance": 1000.0, ...}}
    <- {"id": 7, "ok": false, "error": "what the package raised"}

A result of null is the package's "no result". The first line the bridge
writes says whether the package could be imported:

    <- {"hello": "kvo_mt5_bridge", "package": true}

Arguments arrive as JSON data and are passed to the package as values; nothing
is ever evaluated or handed to a shell.
"""

import datetime
import json
import sys

try:
    import MetaTrader5 as mt5
    IMPORT_ERROR = None
except Exception as exc:  # the package or one of its dependencies is missing
    mt5 = None
    IMPORT_ERROR = "%s: %s" % (type(exc).__name__, exc)


def record(obj, fields):
    if obj is None:
        return None
    return {name: getattr(obj, name) for name in fields}


def records(seq, fields):
    if seq is None:
        return None
    return [record(x, fields) for x in seq]


def when(seconds, offset):
    tz = datetime.timezone(datetime.timedelta(seconds=offset))
    return datetime.datetime.fromtimestamp(seconds, tz)


def op_initialize(a):
    return bool(mt5.initialize(path=str(a["path"]), portable=bool(a["portable"])))


def op_account_info(a):
    return record(mt5.account_info(), ("login", "balance", "equity", "profit"))


def op_terminal_info(a):
    return record(mt5.terminal_info(), ("path", "data_path"))


def op_symbols_get(a):
    symbols = mt5.symbols_get()
    return None if symbols is None else [s.name for s in symbols]


def op_symbol_info_tick(a):
    return record(mt5.symbol_info_tick(str(a["symbol"])), ("time", "bid", "ask"))


def op_history_deals_get(a):
    offset = int(a["utc_offset"])
    deals = mt5.history_deals_get(when(float(a["from"]), offset), when(float(a["to"]), offset))
    return records(deals, ("time", "type", "entry", "profit", "commission", "swap"))


def op_positions_get(a):
    return records(mt5.positions_get(), ("ticket", "symbol", "type", "volume"))


REQUEST_FIELDS = {
    "action": int, "symbol": str, "volume": float, "type": int, "position": int,
    "price": float, "deviation": int, "magic": int, "comment": str,
    "type_time": int, "type_filling": int,
}


def op_order_send(a):
    request = {k: conv(a["request"][k]) for k, conv in REQUEST_FIELDS.items()}
    return record(mt5.order_send(request), ("retcode",))


def op_shutdown(a):
    mt5.shutdown()
    return None


OPS = {name[3:]: fn for name, fn in globals().items() if name.startswith("op_")}


def answer(out, message):
    out.write(json.dumps(message, ensure_ascii=True) + "\n")
    out.flush()


def main():
    out = sys.stdout
    answer(out, {"hello": "kvo_mt5_bridge", "package": mt5 is not None, "error": IMPORT_ERROR})
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            req = json.loads(line)
            ident = req.get("id")
        except ValueError:
            answer(out, {"id": None, "ok": False, "error": "bad request"})
            continue
        fn = OPS.get(req.get("op"))
        if fn is None or mt5 is None:
            answer(out, {"id": ident, "ok": False,
                         "error": IMPORT_ERROR or "unknown operation %r" % req.get("op")})
            continue
        try:
            answer(out, {"id": ident, "ok": True, "result": fn(req.get("args") or {})})
        except Exception as exc:
            answer(out, {"id": ident, "ok": False, "error": "%s: %s" % (type(exc).__name__, exc)})


if __name__ == "__main__":
    main()
