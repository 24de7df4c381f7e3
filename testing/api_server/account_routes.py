"""Account routes of the API double: sign-in with a code step, refresh with a device proof,
sign-out of tokens, the product and version lists, and the account's core list.

Refresh tokens are single use: a token used a second time ends its sign-in (every token of it)
and is answered 401 with the reason "token_reused". A sign-in that sent a device key must prove
each refresh with it ("nv-refresh-v1", SHA-256 of the token, the time), else 401 "device_proof".
"""

import hashlib
import json
import re
import secrets

import p256
from answer import Answer
from api_world import PROOF_WINDOW, api_route, bearer_session, installer_call, json_answer


def refused(status, error, reason=None):
    value = {"error": error}
    if reason is not None:
        value = {"reason": reason, "error": error}
    return json_answer(status, value)


def device_key_of(body):
    """The device key sent with a sign-in ("" or missing: none), or False when it is no key."""
    key = body.get("deviceKey")
    if key is None:
        return None
    if p256.public_key_from_spki_base64(key) is None:
        return False
    return key


def signed_in(request, email, device_key):
    world = request.world
    session = world.start_session(email, device_key)
    return json_answer(200, world.issue_tokens(session))


@api_route("POST", "/api/auth/signin")
def sign_in(request):
    world = request.world
    body = request.json_body()
    if body is None or not isinstance(body.get("email"), str) or not isinstance(body.get("password"), str):
        return refused(400, "The request was not understood.")
    settings = world.settings
    if body["email"] != settings["email"] or body["password"] != settings["password"]:
        world.count("wrong password")
        return refused(401, "The e-mail or the password is not right.")
    device_key = device_key_of(body)
    if device_key is False:
        return refused(400, "The device key is not a P-256 key.")
    if settings["code"]:
        handle = "pending-" + secrets.token_hex(8)
        world.pending[handle] = {"email": body["email"], "deviceKey": device_key}
        answer = {"pending": handle}
        if settings["codeMessage"] is not None:
            answer["message"] = settings["codeMessage"]
        return json_answer(202, answer)
    return signed_in(request, body["email"], device_key)


@api_route("POST", "/api/auth/signin/code")
def sign_in_code(request):
    world = request.world
    body = request.json_body()
    if body is None or not isinstance(body.get("pending"), str) or not isinstance(body.get("code"), str):
        return refused(400, "The request was not understood.")
    pending = world.pending.get(body["pending"])
    if pending is None:
        return refused(401, "This sign-in has timed out. Sign in again.")
    if body["code"] != world.settings["code"]:
        world.count("wrong code")
        return refused(401, "The code is not right.")
    del world.pending[body["pending"]]
    device_key = device_key_of(body)
    if device_key is False:
        return refused(400, "The device key is not a P-256 key.")
    return signed_in(request, pending["email"], device_key or pending["deviceKey"])


def refresh_proof_refusal(world, session, body, token):
    """None when the refresh is proved as its sign-in requires, else why not."""
    key_text = world.sessions[session]["deviceKey"]
    if not key_text:
        return None
    proof = body.get("deviceProof")
    seconds = body.get("proofTime")
    if not isinstance(proof, str) or isinstance(seconds, bool) or not isinstance(seconds, int):
        return "no proof"
    if abs(world.now() - seconds) > PROOF_WINDOW:
        return "clock"
    message = "nv-refresh-v1\n" + hashlib.sha256(token.encode("utf-8")).hexdigest() + "\n" + str(seconds)
    if not p256.verify(p256.public_key_from_spki_base64(key_text), message, proof):
        return "signature"
    return None


@api_route("POST", "/api/auth/refresh")
def refresh(request):
    world = request.world
    body = request.json_body()
    if body is None or not isinstance(body.get("refreshToken"), str):
        return refused(400, "The request was not understood.")
    token = body["refreshToken"]
    entry = world.refresh.get(token)
    if entry is None or world.sessions[entry["session"]]["ended"]:
        world.count("refresh refused")
        return refused(401, "This sign-in has ended. Sign in again.")
    if entry["used"]:
        world.end_session(entry["session"])
        world.count("refresh token reused")
        return refused(401, "This sign-in was used from two places.", "token_reused")
    why = refresh_proof_refusal(world, entry["session"], body, token)
    if why is not None:
        world.count("refused refresh proof: " + why)
        return refused(401, "The renewal was not signed by this sign-in's device.", "device_proof")
    if world.sessions[entry["session"]]["deviceKey"]:
        world.count("verified refresh proof")
    entry["used"] = True
    world.count("refresh")
    return json_answer(200, world.issue_tokens(entry["session"]))


@api_route("POST", "/api/auth/signout-tokens")
def sign_out_tokens(request):
    world = request.world
    body = request.json_body()
    if body is None or not isinstance(body.get("refreshToken"), str):
        return refused(400, "The request was not understood.")
    entry = world.refresh.get(body["refreshToken"])
    if entry is not None:
        if entry["used"]:
            # A renewal already took this token: a client that signs out with it kept the old one.
            world.count("sign-out with a used refresh token")
        world.end_session(entry["session"])
    world.count("sign-out")
    return Answer(status=204)


def products_answer(request, products):
    return Answer(status=200, body=products, headers=[("Content-Type", "application/json")])


def list_refusal(request):
    """The refusal of a list request (token, channel, platform), or None."""
    if bearer_session(request) is None:
        request.world.count("refused token")
        return refused(401, "Sign in again.")
    channel = request.arg("channel")
    if channel not in request.world.settings["channels"]:
        return refused(403, "This account cannot use the channel " + str(channel) + ".")
    if request.arg("platform") not in ("win-x64", "linux-x64"):
        return refused(400, "No such platform.")
    return None


def as_json_bytes(value):
    return value.encode("utf-8") if isinstance(value, str) else json.dumps(value).encode("utf-8")


@api_route("GET", "/api/installer/products")
def list_products(request):
    refusal = list_refusal(request)
    if refusal is not None:
        return refusal
    products = request.world.settings["products"].get(request.arg("channel"), [])
    return products_answer(request, as_json_bytes(products))


@api_route("GET", "/api/installer/products/{code}/versions")
def list_versions(request, code):
    refusal = list_refusal(request)
    if refusal is not None:
        return refusal
    if not re.fullmatch(r"[a-z0-9][a-z0-9.\-]*", code) or code not in request.world.settings["versions"]:
        return refused(404, "No older versions of " + code + ".")
    return products_answer(request, as_json_bytes(request.world.settings["versions"][code]))


@api_route("POST", "/api/installer/cores/list")
def list_cores(request):
    refusal, _ = installer_call(request)
    if refusal is not None:
        return refusal
    return json_answer(200, {"cores": request.world.settings["cores"]})
