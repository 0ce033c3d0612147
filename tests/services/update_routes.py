"""The update manifest and usage report routes of the cloud API, as a test needs them."""
import threading

from stub_server_support import Response, error_response, json_response


def add_arguments(parser):
    parser.add_argument("--account-token", default="test-account-token",
                        help="the bearer credential the usage route accepts")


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

    reports = []

    def usage(request):
        if request.headers.get("Authorization") != "Bearer " + arguments.account_token:
            return error_response(401, "unauthorized", "missing or wrong credential")
        body = request.json_object()
        if body is None:
            return error_response(400, "malformed_request", "not a JSON object")
        with lock:
            reports.append(body)
        return json_response(202, {})

    def received_reports(request):
        with lock:
            return json_response(200, {"reports": list(reports)})

    router.add("POST", "/test/manifest", set_manifest)
    router.add("GET", "/v1/manifest.json", manifest)
    router.add("POST", "/v1/telemetry/usage", usage)
    router.add("GET", "/test/usage", received_reports)
