"""The pairing service: a host parks an offer under a three-word code, a joiner redeems the code
once for the offer and posts an answer, the host polls until the answer is there."""
import random
import re
import threading

from stub_server_support import error_response, json_response

CODE_SHAPE = re.compile(r"^[a-z]{3,12}-[a-z]{3,12}-[a-z]{3,12}$")
MAX_SDP_BYTES = 16384
WORDS = (
    "amber", "basil", "cedar", "delta", "ember", "fjord", "grove", "harbor", "iris", "juniper",
    "kestrel", "lagoon", "maple", "nectar", "orchid", "pebble", "quartz", "raven", "saffron", "tundra",
    "umber", "velvet", "willow", "yarrow", "zephyr", "alto", "bass", "chord", "drum", "echo", "fugue",
    "gong", "harp", "lute", "oboe", "piano", "reed", "tempo", "viola", "waltz", "accordion", "metronome",
)


def add_arguments(parser):
    parser.add_argument("--code-ttl-ms", type=int, default=3600000)
    parser.add_argument("--rate-limit", type=int, default=60, help="host and join requests per client and window")
    parser.add_argument("--rate-window-ms", type=int, default=60000)


class Pairing:
    def __init__(self, offer, expires_at):
        self.offer = offer
        self.expires_at = expires_at
        self.redeemed = False
        self.answer = None
        self.collected = False


class RateLimiter:
    def __init__(self, limit, window_ms, clock):
        self.limit = limit
        self.window_ms = window_ms
        self.clock = clock
        self.windows = {}

    def allow(self, client):
        now = self.clock.now_ms()
        start, count = self.windows.get(client, (now, 0))
        if now - start >= self.window_ms:
            start, count = now, 0
        self.windows[client] = (start, count + 1)
        return count < self.limit


def sdp_field(body, name):
    """The SDP text, "" when absent or not a string, None when over the size limit."""
    value = body.get(name)
    if not isinstance(value, str):
        return ""
    return None if len(value.encode("utf-8")) > MAX_SDP_BYTES else value


def register(router, arguments, clock):
    lock = threading.Lock()
    pairings = {}
    limiter = RateLimiter(arguments.rate_limit, arguments.rate_window_ms, clock)
    rng = random.SystemRandom()

    def rate_limited(request):
        if limiter.allow(request.client):
            return None
        return error_response(429, "rate_limited", "too many requests", {"Retry-After": "1"})

    def live_pairing(code):
        """(pairing, None) or (None, error response) for a code; call with the lock held."""
        if not isinstance(code, str) or not CODE_SHAPE.match(code):
            return None, error_response(400, "code_invalid", "not a pairing code")
        pairing = pairings.get(code)
        if pairing is None:
            return None, error_response(404, "code_not_found", "no such code")
        if clock.now_ms() >= pairing.expires_at:
            return None, error_response(410, "code_expired", "the code has expired")
        return pairing, None

    def new_code():
        while True:
            code = "-".join(rng.choice(WORDS) for _ in range(3))
            if code not in pairings:
                return code

    def host(request):
        with lock:
            refused = rate_limited(request)
            if refused:
                return refused
            body = request.json_object()
            if body is None:
                return error_response(400, "malformed_request", "body must be a JSON object")
            offer = sdp_field(body, "offerSDP")
            if offer is None:
                return error_response(413, "payload_too_large", "offer too large")
            if not offer:
                return error_response(400, "malformed_request", "offerSDP missing")
            previous = body.get("previousCode")
            if isinstance(previous, str) and previous in pairings and not pairings[previous].redeemed:
                del pairings[previous]  # a fresh offer replaces the one nobody has taken yet
            code = new_code()
            pairing = Pairing(offer, clock.now_ms() + arguments.code_ttl_ms)
            pairings[code] = pairing
            return json_response(200, {"code": code, "expiresAt": pairing.expires_at})

    def join(request):
        with lock:
            refused = rate_limited(request)
            if refused:
                return refused
            body = request.json_object()
            if body is None:
                return error_response(400, "malformed_request", "body must be a JSON object")
            pairing, refusal = live_pairing(body.get("code"))
            if refusal:
                return refusal
            answer = sdp_field(body, "answerSDP")
            if answer is None:
                return error_response(413, "payload_too_large", "answer too large")
            if not answer:
                if pairing.redeemed:
                    return error_response(409, "code_already_used", "the code was already used")
                pairing.redeemed = True
                return json_response(200, {"offerSDP": pairing.offer})
            if not pairing.redeemed:
                return error_response(400, "malformed_request", "redeem the code before answering")
            if pairing.answer is not None:
                return error_response(409, "code_already_used", "an answer was already given")
            pairing.answer = answer
            return json_response(200, {"offerSDP": pairing.offer})

    def poll(request):
        with lock:
            pairing, refusal = live_pairing(request.query.get("code", [""])[0])
            if refusal:
                return refusal
            if pairing.answer is None:
                return json_response(204, {})
            if pairing.collected:
                return error_response(409, "code_already_used", "the answer was already collected")
            pairing.collected = True
            return json_response(200, {"answerSDP": pairing.answer})

    router.add("POST", "/pair/host", host)
    router.add("POST", "/pair/join", join)
    router.add("GET", "/pair/poll", poll)
