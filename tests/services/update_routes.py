"""The update manifest route: serves whatever manifest the test handed it, as the cloud would."""
import threading

from stub_server_support import Response, error_response, json_response


def add_arguments(parser):
    pass


def register(router, arguments, clock):
    lock = threading.Lock()
    served = {"status": 404, "body": None}

    def set_manifest(request):
        body = request.json_object() or {}
        with lock:
            served["status"] = int(body.get("status", 200))
            served["body"] = str(body.get("body", ""))
        return json_response(200, {})

    def manifest(request):
        with lock:
            status, body = served["status"], served["body"]
        if body is None:
            return error_response(404, "not_found", "no manifest published")
        return Response(status, body.encode("utf-8"), {"Content-Type": "application/json"})

    router.add("POST", "/test/manifest", set_manifest)
    router.add("GET", "/v1/manifest.json", manifest)
