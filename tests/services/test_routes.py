"""Controls a test uses to steer the stand-in: move its clock, make the next requests fail."""
import threading

from stub_server_support import DROP, error_response, json_response


class FailurePlan:
    """The next `count` requests to a path answer with `status`, or are dropped unanswered."""

    def __init__(self):
        self._lock = threading.Lock()
        self._plans = {}

    def set(self, path, status, count):
        with self._lock:
            self._plans[path] = [status, count]

    def take(self, path):
        with self._lock:
            plan = self._plans.get(path)
            if plan is None or plan[1] <= 0:
                return None
            plan[1] -= 1
            return plan[0]


def failure_answer(status):
    if status == 0:
        return DROP
    if status == 429:
        return error_response(429, "rate_limited", "slow down", {"Retry-After": "1"})
    if status >= 500:
        return error_response(status, "internal_error", "injected failure")
    return error_response(status, "malformed_request", "injected failure")


def register(router, clock):
    plan = FailurePlan()

    def advance_clock(request):
        body = request.json_object() or {}
        clock.advance(int(body.get("advanceMs", 0)))
        return json_response(200, {"nowMs": clock.now_ms()})

    def fail_next(request):
        body = request.json_object() or {}
        plan.set(str(body.get("path", "")), int(body.get("status", 0)), int(body.get("count", 1)))
        return json_response(200, {})

    def injected(request):
        status = plan.take(request.path)
        return None if status is None else failure_answer(status)

    router.add("POST", "/test/clock", advance_clock)
    router.add("POST", "/test/fail", fail_next)
    router.before.append(injected)
