"""Core and app sign-in routes of the API double.

POST /api/installer/cores/signin and /signout are installer calls (bearer token and installer
proof). The answer for one core is set per workstation id in the world's "coreSignIns" setting:

    {"WS-ID": {"offlineCalls": 3,               # the next 3 sign-ins get 409 "core_offline"
               "status": 200, "outcome": "signed_in", "reason": ..., "error": ..., "signedInBy": ...,
               "signOut": {"status": 200, "outcome": "signed_out", ...}}}

Without an entry a sign-in is answered "signed_in" and a sign-out "signed_out". The counts
"core sign-in ID", "core sign-out ID" and "core offline ID" record what happened.

POST /api/installer/apps/signin takes the bearer token, checks the app proof in the body (403
"installer_proof"), answers 409 "not_an_app" for a code outside the table and 409
"bad_device_key" for a key that is no P-256 key; "appSignIns" {code: {"status", "reason", "body"}}
scripts any other answer (other_machine, 404, 503, a wrong product). Counts "app sign-in CODE".
"""

import secrets

import p256
from api_world import PROOF_WINDOW, api_route, bearer_session, installer_call, json_answer

APP_CODES = ("brenvik.arena", "pellaro", "ostrenn.fleet")


def core_answer(scripted, outcome):
    value = {"outcome": scripted.get("outcome", outcome)}
    for name in ("reason", "error", "signedInBy"):
        if name in scripted:
            value[name] = scripted[name]
    status = scripted.get("status", 200)
    if status < 200 or status > 299:
        value.pop("outcome")
    return json_answer(status, value)


def core_request(request, sign_in):
    refusal, _ = installer_call(request)
    if refusal is not None:
        return refusal
    body = request.json_body()
    if body is None or not isinstance(body.get("workstationId"), str) or not body["workstationId"]:
        return json_answer(400, {"error": "The request was not understood."})
    world = request.world
    core = body["workstationId"]
    scripted = world.settings["coreSignIns"].get(core, {})
    if not sign_in:
        world.count("core sign-out " + core)
        return core_answer(scripted.get("signOut", {}), "signed_out")
    world.count("core sign-in " + core)
    if body.get("onlyIfNobody") is True:
        world.count("core sign-in only if nobody " + core)
    if scripted.get("offlineCalls", 0) > 0:
        scripted["offlineCalls"] -= 1
        world.count("core offline " + core)
        return json_answer(409, {"reason": "core_offline", "error": "The core is not connected."})
    return core_answer({k: v for k, v in scripted.items() if k not in ("offlineCalls", "signOut")}, "signed_in")


@api_route("POST", "/api/installer/cores/signin")
def core_sign_in(request):
    return core_request(request, True)


@api_route("POST", "/api/installer/cores/signout")
def core_sign_out(request):
    return core_request(request, False)


@api_route("POST", "/api/installer/apps/signin")
def app_sign_in(request):
    world = request.world
    session = bearer_session(request)
    if session is None:
        world.count("refused token")
        return json_answer(401, {"error": "Sign in again."})
    body = request.json_body()
    names = ("product", "deviceKey", "deviceName", "workstationId", "installerProof")
    if body is None or any(not isinstance(body.get(n), str) for n in names) or \
            not isinstance(body.get("proofTime"), int):
        return json_answer(400, {"error": "The request was not understood."})
    message = "\n".join(["nv-app-signin-v1", body["product"], body["deviceKey"], body["deviceName"],
                         body["workstationId"], str(body["proofTime"])])
    device_key = p256.public_key_from_spki_base64(world.sessions[session]["deviceKey"])
    if abs(world.now() - body["proofTime"]) > PROOF_WINDOW or \
            not p256.verify(device_key, message, body["installerProof"]):
        world.count("refused app proof")
        return json_answer(403, {"reason": "installer_proof", "error": "The installer's proof was not accepted."})
    code = body["product"]
    scripted = world.settings["appSignIns"].get(code)
    if scripted is not None:
        world.count("app sign-in scripted " + code)
        value = scripted.get("body", {"reason": scripted["reason"]} if "reason" in scripted else None)
        if value is None:
            return json_answer(scripted.get("status", 200), {})
        return json_answer(scripted.get("status", 200), value)
    if code not in APP_CODES:
        return json_answer(409, {"reason": "not_an_app", "error": "Not an app."})
    if p256.public_key_from_spki_base64(body["deviceKey"]) is None:
        return json_answer(409, {"reason": "bad_device_key", "error": "Not a key."})
    world.count("app sign-in " + code)
    return json_answer(200, {
        "product": code,
        "accessToken": "app-at-" + secrets.token_urlsafe(16),
        "refreshToken": "app-rt-" + secrets.token_urlsafe(16),
        "accessExpiresUtc": "2030-01-01T00:00:00Z",
        "userName": world.settings["email"],
        "displayName": "Test User",
    })
