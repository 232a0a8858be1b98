// Every result code the client library reports to its listeners and command
// callbacks, from the guards, the client core, the link channel and the server
// commands. The numbers are part of the contract with the application layer
// and must never change.
#pragma once

#include <cstdint>

namespace ZeltCloud {

enum ResultCode : int32_t {
    kResultOk = 0,

    // Link channel.
    kResultChannelUnavailable = 30001,  // no channel or no usable session
    kResultNetworkUnavailable = 30002,  // the platform reported no network
    kResultResponseTimeout = 30003,     // a waiter expired or its socket went away
    kResultConnectFailed = 30010,       // every address failed (other errors)
    kResultConnectionBroken = 30011,    // the connection broke (any error but a reset)
    kResultPingNotSent = 30012,
    kResultPongTimeout = 30013,         // no PINGRESP within the pong timeout
    kResultFrameNotSent = 30014,        // CONNECT or a qos-0 PUBLISH could not be written
    kResultConnectPending = 30015,      // also: the channel was reused ("reconnect in 3s")
    kResultContentTooLarge = 30016,
    kResultCodecFailed = 30017,         // request not encodable or response not decodable
    kResultResourceUnavailable = 30018, // no socket handler or worker thread
    kResultNetworkUnreachable = 30019,  // every address failed, last error 10050 or 10051
    kResultTlsNotVerified = 30020,      // every address failed, the last one's TLS certificate refused (10800)
    kResultConnAckTimeout = 31000,      // no CONNACK within 10 s of CONNECT
    kResultConnectionReset = 32054,     // the peer reset the connection (10054)
    kResultConnectionRefused = 32061,   // every address failed, last error 10061

    // Connect acknowledgement refusals (one per server status) and closes.
    kResultVersionIncorrect = 31001,
    kResultIdReject = 31002,
    kResultServerUnavailable = 31003,
    kResultUsernamePasswordError = 31004,  // also: accepted without a user id
    kResultNotAuthorized = 31005,
    kResultRedirect = 31006,
    kResultPackageNameInvalid = 31007,
    kResultAppBlocked = 31008,
    kResultUserBlocked = 31009,
    kResultServerClosedReason1 = 31010,
    kResultServerClosedReason2 = 31011,
    kResultTokenExpired = 31020,
    kResultDeviceError = 31021,
    kResultOtherDeviceLoggedIn = 31023,
    kResultConnAckUnknown = 31031,

    // Guards and storage.
    kResultClientUninitialized = 33001,  // also: no protobuf environment
    kResultDatabaseNotOpen = 33002,      // also: a local database step failed
    kResultParameterInvalid = 33003,
    kResultHistoryRefused = 33007,       // reported instead of server status 1 by history commands

    // Server status that counts as success.
    kResultServerAccepted = 21502,
};

}  // namespace ZeltCloud
