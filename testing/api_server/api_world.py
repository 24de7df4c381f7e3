"""The maker's API as the double plays it: accounts, tokens and the checks every route shares.

Each test works in a world of its own, named by the path prefix before "/api/" ("/t/PID-N" from
ApiDouble::UniquePrefix(); the empty prefix is a world too). A world holds the account's settings
(what a test configured through POST /_control/api), the issued tokens and sign-ins, and what
the routes counted. Routes of the real API register with @api_route; they find their world as
`world` and the path after the prefix as `api_path`. Later routes (nonce and register, core
sign-in, app sign-in) build on `bearer_session` and `check_installer_proof`.
"""

import copy
import hashlib
import json
import re
import secrets
import threading
import time

import p256
from answer import Answer

PROOF_WINDOW = 300  # seconds a proof's time may be away from the server's clock

DEFAULT_SETTINGS = {
    # The account. "code" set: the sign-in asks for a second-factor code first.
    "email": "user@norvale.example",
    "password": "correct horse",
    "code": None,
    # The 202 answer's "message": absent (None) leaves the member out.
    "codeMessage": None,
    # Seconds the server's clock (its Date header and its proof checks) is off the real time.
    "skew": 0,
    # Channels the account may list; channel -> product list (JSON) answered for it.
    "channels": ["production", "prerelease"],
    "products": {},
    # Product code -> list of older versions (JSON); a code not here is answered 404.
    "versions": {},
    # The account's cores as the installer's core list shows them.
    "cores": [],
    # Workstation id -> how its core answers sign-ins and sign-outs (core_routes.py).
    "coreSignIns": {},
    # App code -> a scripted answer of the app sign-in (core_routes.py).
    "appSignIns": {},
    # API path -> how many of its next requests lose their connection without an answer.
    "drop": {},
    # API path -> the size in bytes its answers are padded to with trailing spaces.
    "pad": {},
    # API path -> seconds its answers are held back (to meet two callers in flight).
    "delay": {},
}


class World:
    def __init__(self):
        self.lock = threading.RLock()
        self.settings = copy.deepcopy(DEFAULT_SETTINGS)
        self.sessions = {}  # id -> {"email", "deviceKey" (text or None), "ended"}
        self.pending = {}  # handle -> {"email", "deviceKey"}
        self.access = {}  # token -> {"session", "expired"}
        self.refresh = {}  # token -> {"session", "used"}
        self.counts = {}  # what happened, for the tests: name -> number

    def count(self, name):
        self.counts[name] = self.counts.get(name, 0) + 1

    def now(self):
        return int(time.time()) + int(self.settings.get("skew") or 0)

    def start_session(self, email, device_key):
        session = secrets.token_hex(8)
        self.sessions[session] = {"email": email, "deviceKey": device_key, "ended": False}
        return session

    def issue_tokens(self, session):
        access = "at-" + secrets.token_urlsafe(24)
        refresh = "rt-" + secrets.token_urlsafe(24)
        self.access[access] = {"session": session, "expired": False}
        self.refresh[refresh] = {"session": session, "used": False}
        self.count("tokens issued")
        return {"accessToken": access, "refreshToken": refresh}

    def end_session(self, session):
        # Every token of the sign-in stops working with it.
        self.sessions[session]["ended"] = True

    def state(self):
        return {"counts": dict(self.counts),
                "sessions": [{"email": s["email"], "deviceKey": s["deviceKey"], "ended": s["ended"]}
                             for s in self.sessions.values()]}


WORLDS = {}
WORLDS_LOCK = threading.Lock()


def world_for(prefix):
    with WORLDS_LOCK:
        if prefix not in WORLDS:
            WORLDS[prefix] = World()
        return WORLDS[prefix]


def forget_worlds(prefix):
    with WORLDS_LOCK:
        for name in [n for n in WORLDS if (n + "/").startswith(prefix)]:
            del WORLDS[name]


def split_api_path(path):
    """(world prefix, API path) of a request path holding "/api/", else None."""
    at = path.find("/api/")
    if at < 0:
        return None
    return path[:at], path[at:]


# ----------------------------------------------------------------------------------------------
# Registry of API routes: exact paths, or patterns with named groups (passed as keyword words).
# ----------------------------------------------------------------------------------------------

API_ROUTES = []  # (method, compiled pattern, function)


def api_route(method, pattern):
    """Registers fn(request, **groups) -> Answer for METHOD and an API path pattern ({name})."""
    regex = re.compile("^" + re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", pattern) + "$")

    def register(fn):
        API_ROUTES.append((method, regex, fn))
        return fn
    return register


class ApiRequest:
    """What an API route sees: the handler, its world, the API path, the query and the body."""

    def __init__(self, handler, world, api_path, query):
        self.handler = handler
        self.world = world
        self.api_path = api_path
        self.query = query
        self.body = handler.request_body
        self.method = handler.command

    def header_values(self, name):
        return self.handler.headers.get_all(name) or []

    def json_body(self):
        """The body as a JSON object, or None."""
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def arg(self, name):
        values = self.query.get(name)
        return values[0] if values else None


def json_answer(status, value):
    return Answer(status=status, body=json.dumps(value).encode("utf-8"),
                        headers=[("Content-Type", "application/json")])


def dispatch(handler, path, query):
    """The answer of an API route for this request, or None when no API route takes it."""
    parts = split_api_path(path)
    if parts is None:
        return None
    prefix, api_path = parts
    for method, regex, fn in API_ROUTES:
        match = regex.match(api_path)
        if match and method in ("*", handler.command):
            world = world_for(prefix)
            request = ApiRequest(handler, world, api_path, query)
            with world.lock:
                drops = world.settings["drop"]
                if drops.get(api_path, 0) > 0:
                    drops[api_path] -= 1
                    world.count("dropped " + api_path)
                    return Answer(mode="drop")
                delay = float(world.settings["delay"].get(api_path, 0))
            if delay:
                time.sleep(delay)
            with world.lock:
                answer = fn(request, **match.groupdict())
                answer.skew = int(world.settings.get("skew") or 0)
                size = world.settings["pad"].get(api_path)
                if size is not None and len(answer.body) < int(size):
                    answer.body = answer.body + b" " * (int(size) - len(answer.body))
            return answer
    return None


# ----------------------------------------------------------------------------------------------
# The checks the routes share.
# ----------------------------------------------------------------------------------------------

def bearer_session(request):
    """The session of the request's bearer token, or None (unknown, expired or ended)."""
    values = request.header_values("Authorization")
    if len(values) != 1 or not values[0].startswith("Bearer "):
        return None
    entry = request.world.access.get(values[0][len("Bearer "):])
    if entry is None or entry["expired"] or request.world.sessions[entry["session"]]["ended"]:
        return None
    return entry["session"]


def installer_call_message(method, api_path, body, seconds):
    return "\n".join(["nv-installer-call-v1", method.upper(), api_path,
                      hashlib.sha256(body).hexdigest(), str(seconds)])


def check_installer_proof(request, session):
    """None when the request carries one valid installer proof by the session's device key, else
    why not (a short word for the record)."""
    proofs = request.header_values("X-Installer-Proof")
    times = request.header_values("X-Installer-Proof-Time")
    if len(proofs) != 1 or len(times) != 1:
        return "proof headers"
    if not re.fullmatch(r"-?[0-9]+", times[0]):
        return "proof time"
    seconds = int(times[0])
    if abs(request.world.now() - seconds) > PROOF_WINDOW:
        return "clock"
    key = p256.public_key_from_spki_base64(request.world.sessions[session]["deviceKey"])
    message = installer_call_message(request.method, request.api_path, request.body, seconds)
    if not p256.verify(key, message, proofs[0]):
        return "signature"
    return None


def installer_call(request):
    """The refusal of an installer call under /api/installer/cores/ (a 401 for the token, a 403
    "installer_proof" for the proof), or (None, session) when it may go on."""
    world = request.world
    session = bearer_session(request)
    if session is None:
        world.count("refused token")
        return json_answer(401, {"error": "Sign in again."}), None
    why = check_installer_proof(request, session)
    if why is not None:
        world.count("refused installer proof: " + why)
        return json_answer(403, {
            "reason": "installer_proof",
            "error": "The installer's proof was not accepted."}), None
    world.count("verified installer proof")
    return None, session


# ----------------------------------------------------------------------------------------------
# Control calls of the worlds (never recorded):
#   POST /_control/api?prefix=P          JSON members replace the world's settings of that name
#   POST /_control/api/expire?prefix=P   every access token of the world expires now
#   GET  /_control/api/state?prefix=P    the world's counts and sign-ins as JSON
# POST /_control/reset?prefix=P forgets the worlds under P too.
# ----------------------------------------------------------------------------------------------

def control(handler, path, prefix):
    world = world_for(prefix)
    with world.lock:
        if path == "/_control/api" and handler.command == "POST":
            wanted = json.loads(handler.request_body.decode("utf-8"))
            for name, value in wanted.items():
                if name not in DEFAULT_SETTINGS:
                    return Answer(status=400, body=("no setting " + name).encode())
                world.settings[name] = value
            return Answer(body=b"ok")
        if path == "/_control/api/expire" and handler.command == "POST":
            for entry in world.access.values():
                entry["expired"] = True
            return Answer(body=b"ok")
        if path == "/_control/api/state" and handler.command == "GET":
            return json_answer(200, world.state())
    return None
