"""What the stand-in's core and its route modules share."""
import json
import threading
import time
import urllib.parse

# A handler's answer that closes the connection without any reply.
DROP = object()


class Request:
    def __init__(self, handler, body):
        parsed = urllib.parse.urlsplit(handler.path)
        self.method = handler.command
        self.path = parsed.path
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        self.headers = handler.headers
        self.body = body
        self.client = handler.client_address[0]
        self.handler = handler

    def json_object(self):
        """The body as a JSON object, or None when it is not one."""
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None


class Response:
    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body
        self.headers = headers or {}


def json_response(status, value, headers=None):
    merged = {"Content-Type": "application/json"}
    merged.update(headers or {})
    return Response(status, json.dumps(value).encode("utf-8"), merged)


def error_response(status, code, message, headers=None):
    return json_response(status, {"error": {"code": code, "message": message}}, headers)


class Clock:
    """Wall-clock milliseconds that a test may move forward (expiry, rate windows)."""

    def __init__(self):
        self._offset_ms = 0
        self._lock = threading.Lock()

    def now_ms(self):
        with self._lock:
            return int(time.time() * 1000) + self._offset_ms

    def advance(self, ms):
        with self._lock:
            self._offset_ms += ms


class Router:
    def __init__(self, max_body_bytes):
        self.routes = {}
        self.fallbacks = []
        self.max_body_bytes = max_body_bytes
        self.before = []  # callables (request) -> Response or None, run before every route

    def add(self, method, path, handler):
        self.routes[(method, path)] = handler

    def add_fallback(self, handler):
        """A handler (request) -> Response or None for paths a module serves under any verb."""
        self.fallbacks.append(handler)

    def dispatch(self, request):
        for hook in self.before:
            answer = hook(request)
            if answer is not None:
                return answer
        handler = self.routes.get((request.method, request.path))
        if handler is not None:
            return handler(request)
        for fallback in self.fallbacks:
            answer = fallback(request)
            if answer is not None:
                return answer
        if any(path == request.path for (_, path) in self.routes):
            return error_response(405, "malformed_request", "method not allowed")
        return error_response(404, "not_found", "no such route")
