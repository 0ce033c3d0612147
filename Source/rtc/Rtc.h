#pragma once

// The data-channel subset of WebRTC that the connectivity code uses.

#include "Candidate.h"
#include "Configuration.h"
#include "DataChannel.h"
#include "Description.h"
#include "Global.h"
#include "IceServer.h"
#include "PeerConnection.h"
