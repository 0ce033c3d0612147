"""Routes that show how a client copes with awkward servers: sized bodies, stalls, redirects,
any status, and an echo of what was sent."""
import json
import time

from stub_server_support import Response, json_response


def add_arguments(parser):
    pass


def first(request, name, default):
    return request.query.get(name, [default])[0]


def register(router, arguments, clock):
    def sized_body(request):
        size = int(first(request, "n", "0"))
        handler = request.handler
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        block = b"v" * 65536
        left = size
        while left > 0:
            handler.wfile.write(block[: min(left, len(block))])
            left -= min(left, len(block))
        return None

    def stall(request):
        """Promises a body, sends part of it, then goes silent until the client leaves (at most 30 s)."""
        sent = int(first(request, "after", "0"))
        handler = request.handler
        handler.send_response(200)
        handler.send_header("Content-Length", str(sent + 1000))
        handler.end_headers()
        handler.wfile.write(b"s" * sent)
        handler.wfile.flush()
        for _ in range(300):
            time.sleep(0.1)
        handler.close_connection = True
        return None

    def silent(request):
        """Accepts the request and never answers (at most 30 s)."""
        for _ in range(300):
            time.sleep(0.1)
        request.handler.close_connection = True
        return None

    def redirect(request):
        return Response(302, b"moved", {"Location": "/bytes?n=1"})

    def status(request):
        code = int(first(request, "code", "200"))
        return Response(code, first(request, "body", "").encode("utf-8"))

    def raw(request):
        """Answers the bytes given in hexadecimal, whatever they are."""
        return Response(200, bytes.fromhex(first(request, "hex", "")))

    def echo(request):
        if request.path != "/echo":
            return None
        return json_response(200, {
            "method": request.method,
            "headers": {name.lower(): value for name, value in request.headers.items()},
            "body": request.body.decode("utf-8", "replace"),
        })

    router.add("GET", "/bytes", sized_body)
    router.add("GET", "/stall", stall)
    router.add("GET", "/silent", silent)
    router.add("GET", "/redirect", redirect)
    router.add("GET", "/status", status)
    router.add("GET", "/raw", raw)
    router.add_fallback(echo)
