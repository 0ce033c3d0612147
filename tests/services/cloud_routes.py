"""The cloud session API: chunk listings, presigned upload and download URLs, commits with
idempotency keys. Objects are stored once per content hash in a temporary folder that goes with
the process; the listing holds every announced chunk position whose content is committed."""
import hashlib
import hmac
import json
import os
import re
import secrets
import shutil
import tempfile
import threading
import time
import urllib.parse

from stub_server_support import DROP, Response, error_response, json_response

SESSION_ROUTE = re.compile(r"^/v1/sessions/([^/]+)/(chunks|upload-urls|commit|download-urls)$")
OBJECT_ROUTE = re.compile(r"^/cloud-objects/([0-9a-f]{64})/([0-9a-f]{16})$")
HASH_SHAPE = re.compile(r"^[0-9a-f]{16}$")
MAX_BATCH = 64
MAX_HASH_LIST = 4096
PRESIGN_TTL_MS = 900000


def add_arguments(parser):
    parser.add_argument("--cloud-token", default="cloud-test-token", help="the one bearer credential accepted")
    parser.add_argument("--cloud-max-object-bytes", type=int, default=4 * 1024 * 1024)
    parser.add_argument("--cloud-public-base", default="", help="origin written into presigned URLs")


def session_folder_name(session):
    return hashlib.sha256(session.encode("utf-8")).hexdigest()


class CloudStore:
    def __init__(self, clock):
        self.clock = clock
        self.lock = threading.Lock()
        self.folder = tempfile.mkdtemp(prefix="vantrope-cloud-")
        self.listings = {}      # session -> {position: entry}
        self.committed = {}     # session -> set of hashes whose object is committed
        self.pending = {}       # session -> {hash: {position: entry}} announced but not committed
        self.replies = {}       # (route, session, key) -> Response
        self.put_faults = []    # "stall" or "drop", one per coming PUT
        self.download_base = "" # an origin download URLs name instead of the public one
        self.object_gets = 0    # presigned GETs answered
        self.signing_key = secrets.token_bytes(32)

    def object_path(self, folder, content_hash):
        return os.path.join(self.folder, folder, content_hash)

    def has_object(self, folder, content_hash):
        return os.path.isfile(self.object_path(folder, content_hash))

    def sign(self, method, path, expires):
        text = "%s %s %d" % (method, path, expires)
        return hmac.new(self.signing_key, text.encode("utf-8"), hashlib.sha256).hexdigest()

    def presign(self, base, method, folder, content_hash):
        path = "/cloud-objects/%s/%s" % (folder, content_hash)
        expires = self.clock.now_ms() + PRESIGN_TTL_MS
        return base + path + "?expires=%d&signature=%s" % (expires, self.sign(method, path, expires)), expires

    def signature_valid(self, request):
        try:
            expires = int(request.query.get("expires", ["0"])[0])
        except ValueError:
            return False
        given = request.query.get("signature", [""])[0]
        expected = self.sign(request.method, request.path, expires)
        return hmac.compare_digest(given, expected) and self.clock.now_ms() < expires

    def cleanup(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def read_hash_list(request):
    body = request.json_object()
    hashes = body.get("contentHashes") if body else None
    if not isinstance(hashes, list) or len(hashes) > MAX_HASH_LIST:
        return None
    if not all(isinstance(h, str) and HASH_SHAPE.match(h) for h in hashes):
        return None
    return hashes


def read_upload_items(request):
    body = request.json_object()
    chunks = body.get("chunks") if body else None
    if not isinstance(chunks, list) or not chunks or len(chunks) > MAX_BATCH:
        return None
    items = []
    for item in chunks:
        if not isinstance(item, dict) or not isinstance(item.get("contentHash"), str):
            return None
        if not HASH_SHAPE.match(item["contentHash"]):
            return None
        for name in ("peerId", "streamId", "streamType", "tickStart", "tickEnd"):
            if not isinstance(item.get(name), int):
                return None
        if not isinstance(item.get("sizeBytes"), (int, float)):
            return None
        if not isinstance(item.get("uploaderId", ""), str):
            return None
        items.append(item)
    return items


def position(item):
    """Where a chunk sits, and whose it is: one object can serve several positions."""
    return (item.get("uploaderId", ""), item["peerId"], item["streamId"], item["streamType"],
            item["tickStart"], item["tickEnd"])


def register(router, arguments, clock):
    store = CloudStore(clock)
    import atexit
    atexit.register(store.cleanup)

    def public_base(request):
        if arguments.cloud_public_base:
            return arguments.cloud_public_base
        scheme = "https" if arguments.tls_cert else "http"
        return "%s://localhost:%d" % (scheme, request.handler.server.server_address[1])

    def authorised(request):
        given = request.headers.get("Authorization", "")
        expected = "Bearer " + arguments.cloud_token
        return hmac.compare_digest(given.encode("utf-8"), expected.encode("utf-8"))

    def remembered(request, session, route, answer_of):
        key = request.headers.get("Idempotency-Key")
        if not key:
            return answer_of()
        with store.lock:
            earlier = store.replies.get((route, session, key))
        if earlier is not None:
            return earlier
        answer = answer_of()
        if answer.status < 500:
            with store.lock:
                store.replies[(route, session, key)] = answer
        return answer

    def listing(session):
        with store.lock:
            entries = list(store.listings.get(session, {}).values())
        if not entries:
            return error_response(404, "session_not_found", "no chunks in this session")
        return json_response(200, {"chunks": entries})

    def upload_urls(request, session):
        items = read_upload_items(request)
        if items is None:
            return error_response(400, "malformed_request", "chunks must be a list of 1..64 chunk items")
        folder = session_folder_name(session)
        urls = []
        with store.lock:
            listed = store.listings.setdefault(session, {})
            committed = store.committed.setdefault(session, set())
            pending = store.pending.setdefault(session, {})
            for item in items:
                content_hash = item["contentHash"]
                if content_hash in committed:
                    listed[position(item)] = dict(item, uploadedMs=clock.now_ms())
                    urls.append({"contentHash": content_hash, "alreadyPresent": True})
                    continue
                pending.setdefault(content_hash, {})[position(item)] = item
                url, expires = store.presign(public_base(request), "PUT", folder, content_hash)
                urls.append({"contentHash": content_hash, "alreadyPresent": False, "putUrl": url,
                             "expiresMs": expires})
        return json_response(200, {"urls": urls})

    def commit(request, session):
        hashes = read_hash_list(request)
        if hashes is None:
            return error_response(400, "malformed_request", "contentHashes must be a list of hash texts")
        folder = session_folder_name(session)
        done = []
        with store.lock:
            listed = store.listings.setdefault(session, {})
            committed = store.committed.setdefault(session, set())
            pending = store.pending.setdefault(session, {})
            for content_hash in hashes:
                if content_hash not in committed and not (content_hash in pending
                                                          and store.has_object(folder, content_hash)):
                    continue
                committed.add(content_hash)
                for where, item in pending.pop(content_hash, {}).items():
                    listed[where] = dict(item, uploadedMs=clock.now_ms())
                done.append(content_hash)
        return json_response(200, {"committed": done})

    def download_urls(request, session):
        hashes = read_hash_list(request)
        if hashes is None:
            return error_response(400, "malformed_request", "contentHashes must be a list of at most 4096 hash texts")
        folder = session_folder_name(session)
        urls = []
        with store.lock:
            committed = store.committed.get(session, set())
            for content_hash in hashes:
                if content_hash in committed and store.has_object(folder, content_hash):
                    url, expires = store.presign(store.download_base or public_base(request), "GET", folder, content_hash)
                    urls.append({"contentHash": content_hash, "found": True, "getUrl": url, "expiresMs": expires})
                else:
                    urls.append({"contentHash": content_hash, "found": False})
        return json_response(200, {"urls": urls})

    def session_route(request):
        match = SESSION_ROUTE.match(request.path)
        if match is None:
            return None
        session, leaf = urllib.parse.unquote(match.group(1)), match.group(2)
        expected_method = "GET" if leaf == "chunks" else "POST"
        if request.method != expected_method:
            return error_response(405, "malformed_request", "method not allowed")
        if not authorised(request):
            return error_response(401, "unauthorized", "a valid bearer credential is required")
        if leaf == "chunks":
            return listing(session)
        if leaf == "upload-urls":
            return remembered(request, session, leaf, lambda: upload_urls(request, session))
        if leaf == "commit":
            return remembered(request, session, leaf, lambda: commit(request, session))
        return download_urls(request, session)

    def take_put_fault():
        with store.lock:
            return store.put_faults.pop(0) if store.put_faults else None

    def object_route(request):
        match = OBJECT_ROUTE.match(request.path)
        if match is None:
            return None
        if request.method not in ("PUT", "GET"):
            return error_response(405, "malformed_request", "method not allowed")
        if "Authorization" in request.headers:
            return error_response(400, "malformed_request", "presigned transfers carry no credential")
        if not store.signature_valid(request):
            return error_response(403, "signature_mismatch", "the presigned URL is not valid")
        path = store.object_path(match.group(1), match.group(2))
        if request.method == "GET":
            with store.lock:
                store.object_gets += 1
            if not os.path.isfile(path):
                return error_response(404, "not_found", "no such object")
            with open(path, "rb") as f:
                return Response(200, f.read(), {"Content-Type": "application/octet-stream"})
        fault = take_put_fault()
        if fault == "drop":
            return DROP
        if fault == "stall":
            for _ in range(300):
                time.sleep(0.1)
            return DROP
        if len(request.body) > arguments.cloud_max_object_bytes:
            return error_response(413, "payload_too_large", "object too large")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = path + ".part"
        with open(temporary, "wb") as f:
            f.write(request.body)
        os.replace(temporary, path)
        return Response(200, b"")

    def corrupt(request):
        body = request.json_object() or {}
        path = store.object_path(session_folder_name(str(body.get("session", ""))), str(body.get("contentHash", "")))
        if not HASH_SHAPE.match(str(body.get("contentHash", ""))) or not os.path.isfile(path):
            return error_response(404, "not_found", "no such object")
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            data[-1] ^= 0x5A
            f.seek(0)
            f.write(data)
        return json_response(200, {})

    def put_fault(request):
        body = request.json_object() or {}
        with store.lock:
            store.put_faults.extend([str(body.get("mode", "drop"))] * int(body.get("count", 1)))
        return json_response(200, {})

    def stats(request):
        with store.lock:
            return json_response(200, {"sessions": {s: len(e) for s, e in store.listings.items()},
                                       "objectGets": store.object_gets})

    def download_base(request):
        body = request.json_object() or {}
        with store.lock:
            store.download_base = str(body.get("base", ""))
        return json_response(200, {})

    router.add_fallback(session_route)
    router.add_fallback(object_route)
    router.add("POST", "/test/cloud/corrupt", corrupt)
    router.add("POST", "/test/cloud/put-fault", put_fault)
    router.add("GET", "/test/cloud/stats", stats)
    router.add("POST", "/test/cloud/download-base", download_base)
