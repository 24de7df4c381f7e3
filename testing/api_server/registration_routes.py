"""Registration routes of the API double: a one-use nonce, the register call that takes a core's
signed statement, and the unregister call. All three are installer calls (token and proof).

The double checks a statement as the test core signs it: the signature is "signature-of-" followed
by the nonce. A nonce is used once and only by the sign-in that fetched it. The world keeps the
registered cores by workstation id; the counts name what happened ("nonce", "registered",
"already registered", "replaced", "revoked", "not registered", "refused nonce", "refused
signature").
"""

import secrets

from api_world import api_route, installer_call, json_answer

STATEMENT_TEXTS = ("workstationId", "coreKey", "relayKey", "dataKey", "keyProtection", "platform",
                   "hostName", "nonce", "signature")


def registration_state(world):
    if not hasattr(world, "registration"):
        world.registration = {"nonces": {}, "cores": {}, "next": 100}
    return world.registration


def refused(status, reason, error):
    return json_answer(status, {"reason": reason, "error": error})


@api_route("POST", "/api/installer/cores/nonce")
def nonce(request):
    refusal, session = installer_call(request)
    if refusal is not None:
        return refusal
    state = registration_state(request.world)
    value = "nvr-" + secrets.token_hex(16)
    state["nonces"][value] = session
    request.world.count("nonce")
    return json_answer(200, {"nonce": value})


@api_route("POST", "/api/installer/cores/register")
def register(request):
    refusal, session = installer_call(request)
    if refusal is not None:
        return refusal
    world = request.world
    state = registration_state(world)
    body = request.json_body()
    if body is None or any(not isinstance(body.get(name), str) for name in STATEMENT_TEXTS + ("name",)):
        return json_answer(400, {"error": "The request was not understood."})
    if state["nonces"].pop(body["nonce"], None) != session:
        world.count("refused nonce")
        return refused(409, "registration_nonce", "The registration code is not known.")
    if not body["workstationId"] or body["signature"] != "signature-of-" + body["nonce"]:
        world.count("refused signature")
        return refused(400, "registration_signature", "The signature is not the core's.")
    keys = [body[name] for name in ("coreKey", "relayKey", "dataKey")]
    core = state["cores"].get(body["workstationId"])
    if core is None:
        state["next"] += 1
        core = {"machineId": state["next"], "keys": keys, "name": body["name"] or "Core"}
        state["cores"][body["workstationId"]] = core
        outcome = "registered"
    elif core["keys"] == keys:
        outcome = "already_registered"
    else:
        core["keys"] = keys
        outcome = "replaced"
    world.count(outcome.replace("_", " "))
    return json_answer(200, {"outcome": outcome, "machineId": core["machineId"], "name": core["name"]})


@api_route("POST", "/api/installer/cores/unregister")
def unregister(request):
    refusal, _ = installer_call(request)
    if refusal is not None:
        return refusal
    world = request.world
    body = request.json_body()
    if body is None or not isinstance(body.get("workstationId"), str):
        return json_answer(400, {"error": "The request was not understood."})
    core = registration_state(world)["cores"].pop(body["workstationId"], None)
    if core is None:
        world.count("not registered")
        return json_answer(200, {"outcome": "not_registered", "workstationId": body["workstationId"]})
    world.count("revoked")
    return json_answer(200, {"outcome": "revoked", "workstationId": body["workstationId"],
                             "machineId": core["machineId"], "name": core["name"]})
