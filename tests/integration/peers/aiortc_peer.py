"""The remote peer of the rtc interoperability tests: python3-aiortc on loopback.

Usage: aiortc_peer.py offer|answer

Descriptions travel as one JSON line each ({"type": ..., "sdp": ...}): this
peer writes its own to stdout and reads the other side's from stdin. Once the
data channel is open it sends a text and a binary greeting, echoes every
message it receives, and ends after echoing the text "bye". Anything else on
stdout is a JSON line {"event": ...}; diagnostics go to stderr.
"""

import asyncio
import json
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

# aioice leaves loopback out of the addresses it gathers on; the tests run on loopback only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

GREETING_TEXT = "hello from aiortc"
GREETING_BINARY = bytes(range(256)) * 100


def emit(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def read_description():
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit("stdin closed before a description arrived")
    message = json.loads(line)
    return RTCSessionDescription(sdp=message["sdp"], type=message["type"])


async def run(role):
    # No ICE servers: without a configuration aiortc would ask a public STUN server.
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    finished = asyncio.Event()

    def attach(channel):
        def greet():
            channel.send(GREETING_TEXT)
            channel.send(GREETING_BINARY)
            emit({"event": "open", "label": channel.label})

        @channel.on("message")
        def on_message(message):
            channel.send(message)
            if message == "bye":
                finished.set()

        if channel.readyState == "open":
            greet()
        else:
            channel.on("open", greet)

    @pc.on("connectionstatechange")
    async def on_state():
        emit({"event": "state", "state": pc.connectionState})
        if pc.connectionState == "failed":
            finished.set()

    if role == "offer":
        attach(pc.createDataChannel("interop"))
        await pc.setLocalDescription(await pc.createOffer())
        emit({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp})
        await pc.setRemoteDescription(await read_description())
    else:
        pc.on("datachannel", attach)
        await pc.setRemoteDescription(await read_description())
        await pc.setLocalDescription(await pc.createAnswer())
        emit({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp})

    try:
        await asyncio.wait_for(finished.wait(), timeout=60)
    finally:
        # Let the echo of "bye" leave before the association goes.
        await asyncio.sleep(0.5)
        await pc.close()
        emit({"event": "done"})


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("offer", "answer"):
        raise SystemExit("usage: aiortc_peer.py offer|answer")
    asyncio.run(run(sys.argv[1]))
