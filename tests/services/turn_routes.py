"""The relay-credential route: GET /v1/turn hands out short-lived TURN credentials in coturn's
REST form (username "<expiry>:<user>", password base64(HMAC-SHA1(secret, username))), or refuses
as the cloud API does: 401 without a token, 403 with a wrong one, 409 when too many relays are
held, 429 when the relay quota is used up."""
import base64
import hashlib
import hmac
import json
import time

from stub_server_support import DROP, error_response, json_response


def add_arguments(parser):
    parser.add_argument("--turn-secret", default="", help="coturn's static-auth-secret")
    parser.add_argument("--turn-server", default="", help="host:port of the relay the credentials are for")
    parser.add_argument("--turn-scheme", default="turn", help="turn or turns")
    parser.add_argument("--turn-ttl-s", type=int, default=600)
    parser.add_argument("--turn-token", default="", help="the bearer token the route accepts; empty: any")
    parser.add_argument("--turn-max-relays", type=int, default=2)
    parser.add_argument("--turn-refusal", default="", help="concurrency or quota: refuse every request so")
    parser.add_argument("--turn-holders", default="[]", help="JSON array of the relay holders a refusal names")
    parser.add_argument("--turn-stall", action="store_true", help="answer nothing for 30 s, then drop the connection")


def register(router, arguments, clock):
    holders = json.loads(arguments.turn_holders)

    def refusal_answer(kind):
        if kind == "concurrency":
            return json_response(409, {
                "error": {"code": "relay_concurrency_exceeded", "message": "too many relays in use"},
                "maxConcurrentRelays": arguments.turn_max_relays,
                "relayHolders": holders,
            })
        if kind == "quota":
            return json_response(429, {
                "error": {"code": "relay_quota_exceeded", "message": "relay minutes used up"},
                "relayQuotaScope": "relay",
            })
        return None

    def turn(request):
        if arguments.turn_stall:
            for _ in range(300):
                time.sleep(0.1)
            return DROP
        if arguments.turn_token:
            authorization = request.headers.get("Authorization", "")
            if not authorization.startswith("Bearer "):
                return error_response(401, "unauthorized", "missing bearer token")
            if authorization[len("Bearer "):] != arguments.turn_token:
                return error_response(403, "forbidden", "token not accepted")
        refused = refusal_answer(arguments.turn_refusal)
        if refused is not None:
            return refused
        expiry = clock.now_ms() // 1000 + arguments.turn_ttl_s
        username = "%d:vantrope" % expiry
        digest = hmac.new(arguments.turn_secret.encode("utf-8"), username.encode("utf-8"), hashlib.sha1).digest()
        return json_response(200, {
            "iceServers": [{
                "urls": ["%s:%s?transport=udp" % (arguments.turn_scheme, arguments.turn_server)],
                "username": username,
                "credential": base64.b64encode(digest).decode("ascii"),
            }],
            "ttl": arguments.turn_ttl_s,
        })

    router.add("GET", "/v1/turn", turn)
