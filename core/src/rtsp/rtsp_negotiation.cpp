// RTSP handshake: the request sequence that learns the host's capabilities and media ports,
// tells the host the stream parameters and starts the stream.
#include "rtsp_negotiation.h"
#include "connection.h"
#include "queue_buffer_cipher.h"
#include "rtsp.h"
#include "rtsp_handshake.h"
#include "session_description.h"
#include "sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kIfModifiedSince = "Thu, 01 Jan 1970 00:00:00 GMT";

bool rtsp_over_enet(const CORE_HOST_VERSION& v) {
  return v.major >= 5 && v.major <= 7 && v.patch < 404;
}

int client_version_for(const CORE_HOST_VERSION& v) {
  return v.major >= 3 && v.major <= 6 ? v.major + 7 : 14;
}

// Host text and request URL taken from the session URL; false when it has no usable form.
bool url_from_session(CORE_RTSP_HANDSHAKE& handshake, const char* sessionUrl) {
  const char* slashes = std::strstr(sessionUrl, "//");
  if (slashes == nullptr) {
    return false;
  }
  const char* hostStart = slashes + 2;
  const char* hostEnd = nullptr;
  if (const char* bracket = std::strchr(hostStart, ']'); bracket != nullptr) {
    hostEnd = bracket + 1;
  } else if (const char* colon = std::strrchr(sessionUrl, ':'); colon != nullptr && colon >= hostStart) {
    hostEnd = colon;
  } else if (const char* slash = std::strchr(hostStart, '/'); slash != nullptr) {
    hostEnd = slash;
  } else {
    hostEnd = hostStart + std::strlen(hostStart);
  }
  size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
  size_t urlLength = std::strlen(sessionUrl);
  if (hostLength > CORE_RTSP_MAX_HOST_TEXT || urlLength > CORE_RTSP_MAX_URL) {
    return false;
  }
  std::memcpy(handshake.hostText, hostStart, hostLength);
  handshake.hostText[hostLength] = '\0';
  std::memcpy(handshake.url, sessionUrl, urlLength + 1);
  return true;
}

void choose_request_url(CORE_RTSP_HANDSHAKE& handshake, const SERVER_INFORMATION* server) {
  const CORE_RTSP_CONNECTION& c = handshake.connection;
  const CORE_STREAM_SETTINGS& s = *c.settings;
  const bool anyAddress = s.videoBitrateKbps < 15000 ||
                          (c.audio->audioCapabilityMask & CAPABILITY_NORMAL_QUALITY_AUDIO) != 0 ||
                          (s.remoteMode == CORE_REMOTE_MODE_REMOTE && CORE_AUDIO_CONFIG_CHANNELS(s.audioConfig) > 2);
  if (!anyAddress && server->sessionUrlText != nullptr && url_from_session(handshake, server->sessionUrlText)) {
    return;
  }
  if (anyAddress) {
    std::strcpy(handshake.hostText, "0.0.0.0");
  } else if (core_addr_to_url_text(c.remoteAddress, handshake.hostText, sizeof(handshake.hostText)) < 0) {
    handshake.hostText[0] = '\0';
  }
  std::snprintf(handshake.url, sizeof(handshake.url), "rtsp%s://%s:%u", rtsp_over_enet(*c.version) ? "ru" : "",
                handshake.hostText, static_cast<unsigned>(*c.rtspPort));
}

bool add_session(const CORE_RTSP_HANDSHAKE& handshake, CORE_RTSP_MESSAGE* message) {
  return handshake.sessionId.empty() || core_rtsp_add_option(message, "Session", handshake.sessionId.c_str());
}

// Sends a built request and frees it; the reply belongs to the caller on success.
bool transact_and_free(CORE_RTSP_HANDSHAKE& handshake, CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply,
                       bool expectingPayload, int* error) {
  bool ok = core_rtsp_transact(handshake.connection.transport, request, reply, expectingPayload, error);
  core_rtsp_free_message(request);
  return ok;
}

// Judges one exchange: 0 when a reply with status 200 arrived (the reply is then kept), else the
// handshake's code after logging it with the request's texts. `error` is taken by reference: the
// callers pass the transaction and the error it fills in the same call, and only inside the body
// is the transaction sure to have run.
int judge(bool received, const int& error, CORE_RTSP_MESSAGE* reply, const char* requestFailed,
          const char* statusFailed) {
  if (!received) {
    core_log(requestFailed, error);
    return error;
  }
  if (reply->statusCode != 200) {
    int status = reply->statusCode;
    core_log(statusFailed, status);
    core_rtsp_free_message(reply);
    return status;
  }
  return 0;
}

// The host's 16-character ping payload, when its reply offers one.
void read_ping_payload(const CORE_RTSP_MESSAGE* reply, uint8_t ping[CORE_PING_LENGTH]) {
  std::memset(ping, 0, CORE_PING_LENGTH);
  const char* payload = core_rtsp_get_option(reply->options, "X-SS-Ping-Payload");
  if (payload != nullptr && std::strlen(payload) == CORE_PING_PAYLOAD_LENGTH) {
    std::memcpy(ping, payload, CORE_PING_PAYLOAD_LENGTH);
  }
}

int read_session_id(CORE_RTSP_HANDSHAKE& handshake, const CORE_RTSP_MESSAGE* reply) {
  const char* session = core_rtsp_get_option(reply->options, "Session");
  if (session == nullptr) {
    core_log("RTSP SETUP streamid=audio is missing session attribute\n");
    return -1;
  }
  size_t length = std::strcspn(session, ";");
  if (length == 0) {
    core_log("RTSP SETUP streamid=audio has malformed session attribute\n");
    return -1;
  }
  handshake.sessionId.assign(session, length);
  return 0;
}

uint16_t read_port(const CORE_RTSP_MESSAGE* reply, uint16_t fallback, const char* found, const char* missing) {
  uint16_t port = 0;
  if (core_rtsp_parse_server_port(reply->options, &port)) {
    core_log(found, static_cast<unsigned>(port));
    return port;
  }
  core_log(missing, static_cast<unsigned>(fallback));
  return fallback;
}

int run_handshake(CORE_RTSP_HANDSHAKE& handshake, const SERVER_INFORMATION* server) {
  CORE_RTSP_RESULTS& results = *handshake.connection.results;
  const CORE_HOST_VERSION& v = *handshake.connection.version;
  CORE_RTSP_MESSAGE request;
  CORE_RTSP_MESSAGE reply;
  int error = -1;

  // OPTIONS
  if (!core_rtsp_init_request(&handshake, &request, "OPTIONS", handshake.url)) {
    core_log("RTSP OPTIONS request failed: %d\n", -1);
    return -1;
  }
  int rc = judge(transact_and_free(handshake, &request, &reply, false, &error), error, &reply,
                 "RTSP OPTIONS request failed: %d\n", "RTSP OPTIONS request failed: %d\n");
  if (rc != 0) return rc;
  core_rtsp_free_message(&reply);

  // DESCRIBE
  if (!core_rtsp_init_request(&handshake, &request, "DESCRIBE", handshake.url) ||
      !core_rtsp_add_option(&request, "Accept", "application/sdp") ||
      !core_rtsp_add_option(&request, "If-Modified-Since", kIfModifiedSince)) {
    core_rtsp_free_message(&request);
    core_log("RTSP DESCRIBE request failed: %d\n", -1);
    return -1;
  }
  rc = judge(transact_and_free(handshake, &request, &reply, true, &error), error, &reply,
             "RTSP DESCRIBE request failed: %d\n", "RTSP DESCRIBE request failed: %d\n");
  if (rc != 0) return rc;
  rc = core_rtsp_read_describe(&handshake.connection, reply.payload, server->serverCodecModeSupport);
  core_rtsp_free_message(&reply);
  if (rc != 0) return rc;

  // SETUP audio
  const char* audioTarget = v.major >= 5 ? "streamid=audio/0/0" : "streamid=audio";
  rc = judge(core_rtsp_setup_stream(&handshake, &reply, audioTarget, &error), error, &reply,
             "RTSP SETUP streamid=audio request failed: %d\n", "RTSP SETUP streamid=audio request failed: %d\n");
  if (rc != 0) return rc;
  results.audioPort = read_port(&reply, 48000, "Audio port: %u\n", "Audio port: %u (RTSP parsing failed)\n");
  read_ping_payload(&reply, results.audioPing);
  (void)handshake.connection.audioPings->startAudioPing();
  rc = read_session_id(handshake, &reply);
  core_rtsp_free_message(&reply);
  if (rc != 0) return rc;

  // SETUP video
  const char* videoTarget = v.major >= 5 ? "streamid=video/0/0" : "streamid=video";
  rc = judge(core_rtsp_setup_stream(&handshake, &reply, videoTarget, &error), error, &reply,
             "RTSP SETUP streamid=video request failed: %d\n", "RTSP SETUP streamid=video request failed: %d\n");
  if (rc != 0) return rc;
  read_ping_payload(&reply, results.videoPing);
  results.videoPort = read_port(&reply, 47998, "Video port: %u\n", "Video port: %u (RTSP parsing failed)\n");
  core_rtsp_free_message(&reply);

  // SETUP control
  if (v.major >= 5) {
    rc = judge(core_rtsp_setup_stream(&handshake, &reply, handshake.controlTarget, &error), error, &reply,
               "RTSP SETUP streamid=control request failed: %d\n", "RTSP SETUP streamid=control request failed: %d\n");
    if (rc != 0) return rc;
    const char* connectData = core_rtsp_get_option(reply.options, "X-SS-Connect-Data");
    results.controlConnectData =
        connectData != nullptr ? static_cast<uint32_t>(std::strtoul(connectData, nullptr, 0)) : 0;
    results.controlPort = read_port(&reply, 47999, "Control port: %u\n", "Control port: %u (RTSP parsing failed)\n");
    core_rtsp_free_message(&reply);
  }

  // ANNOUNCE
  rc = judge(core_rtsp_send_announce(&handshake, &reply, &error), error, &reply, "RTSP ANNOUNCE request failed: %d\n",
             "RTSP ANNOUNCE request failed: %d\n");
  if (rc != 0) return rc;
  core_rtsp_free_message(&reply);

  // PLAY
  if (core_version_at_least(&v, 7, 1, 431)) {
    rc = judge(core_rtsp_play(&handshake, &reply, "/", &error), error, &reply, "RTSP PLAY request failed: %d\n",
               "RTSP PLAY failed: %d\n");
    if (rc != 0) return rc;
    core_rtsp_free_message(&reply);
  } else {
    rc = judge(core_rtsp_play(&handshake, &reply, "streamid=video", &error), error, &reply,
               "RTSP PLAY streamid=video request failed: %d\n", "RTSP PLAY streamid=video failed: %d\n");
    if (rc != 0) return rc;
    core_rtsp_free_message(&reply);
    rc = judge(core_rtsp_play(&handshake, &reply, "streamid=audio", &error), error, &reply,
               "RTSP PLAY streamid=audio request failed: %d\n", "RTSP PLAY streamid=audio failed: %d\n");
    if (rc != 0) return rc;
    core_rtsp_free_message(&reply);
  }
  return 0;
}

}  // namespace

bool core_rtsp_init_request(CORE_RTSP_HANDSHAKE* h, CORE_RTSP_MESSAGE* message, const char* method,
                            const char* target) {
  CORE_RTSP_HANDSHAKE& handshake = *h;
  core_rtsp_create_message(message, nullptr, 0, const_cast<char*>(method), const_cast<char*>(target),
                           const_cast<char*>("RTSP/1.0"), 0, nullptr, nullptr, 0);
  char number[16];
  std::snprintf(number, sizeof(number), "%d", handshake.nextSequence++);
  bool ok = core_rtsp_add_option(message, "CSeq", number);
  std::snprintf(number, sizeof(number), "%d", handshake.clientVersion);
  ok = ok && core_rtsp_add_option(message, "X-GS-ClientVersion", number);
  if (ok && core_rtsp_transport(handshake.connection.transport) != CORE_RTSP_TRANSPORT_ENET) {
    ok = core_rtsp_add_option(message, "Host", handshake.hostText);
  }
  if (!ok) {
    core_rtsp_free_message(message);
  }
  return ok;
}

bool core_rtsp_setup_stream(CORE_RTSP_HANDSHAKE* h, CORE_RTSP_MESSAGE* reply, const char* target, int* error) {
  CORE_RTSP_HANDSHAKE& handshake = *h;
  *error = -1;
  CORE_RTSP_MESSAGE request;
  if (!core_rtsp_init_request(&handshake, &request, "SETUP", target)) {
    return false;
  }
  const char* transport = handshake.connection.version->major >= 6 ? "unicast;X-GS-ClientPort=50000-50001" : " ";
  if (!add_session(handshake, &request) || !core_rtsp_add_option(&request, "Transport", transport) ||
      !core_rtsp_add_option(&request, "If-Modified-Since", kIfModifiedSince)) {
    core_rtsp_free_message(&request);
    return false;
  }
  return transact_and_free(handshake, &request, reply, false, error);
}

bool core_rtsp_send_announce(CORE_RTSP_HANDSHAKE* h, CORE_RTSP_MESSAGE* reply, int* error) {
  CORE_RTSP_HANDSHAKE& handshake = *h;
  *error = -1;
  const char* target =
      core_version_at_least(handshake.connection.version, 7, 1, 431) ? handshake.controlTarget : "streamid=video";
  CORE_RTSP_MESSAGE request;
  if (!core_rtsp_init_request(&handshake, &request, "ANNOUNCE", target)) {
    return false;
  }
  std::string body;
  const bool built = core_sdp_build(&handshake.connection, handshake.clientVersion, &body);
  const std::string lengthText = std::to_string(body.size());
  if (!built || !add_session(handshake, &request) ||
      !core_rtsp_add_option(&request, "Content-type", "application/sdp") ||
      !core_rtsp_add_option(&request, "Content-length", lengthText.c_str())) {
    core_rtsp_free_message(&request);
    return false;
  }
  // The body outlives the exchange; the request only points at it.
  request.payload = body.data();
  request.payloadLength = static_cast<int32_t>(body.size());
  return transact_and_free(handshake, &request, reply, false, error);
}

bool core_rtsp_play(CORE_RTSP_HANDSHAKE* h, CORE_RTSP_MESSAGE* reply, const char* target, int* error) {
  CORE_RTSP_HANDSHAKE& handshake = *h;
  *error = -1;
  CORE_RTSP_MESSAGE request;
  if (!core_rtsp_init_request(&handshake, &request, "PLAY", target)) {
    return false;
  }
  if (!add_session(handshake, &request)) {
    core_rtsp_free_message(&request);
    return false;
  }
  return transact_and_free(handshake, &request, reply, false, error);
}

int core_rtsp_handshake(CORE_RTSP_HANDSHAKE* h, const SERVER_INFORMATION* server) {
  CORE_RTSP_HANDSHAKE& handshake = *h;
  CORE_RTSP_TRANSPORT* transport = handshake.connection.transport;
  const CORE_HOST_VERSION& v = *handshake.connection.version;
  const bool overEnet = rtsp_over_enet(v);
  const bool encrypted =
      server->sessionUrlText != nullptr && std::strstr(server->sessionUrlText, "rtspenc://") != nullptr;
  core_rtsp_set_transport(transport, overEnet    ? CORE_RTSP_TRANSPORT_ENET
                                     : encrypted ? CORE_RTSP_TRANSPORT_ENCRYPTED_TCP
                                                 : CORE_RTSP_TRANSPORT_TCP);

  handshake.nextSequence = 1;
  handshake.sessionId.clear();
  handshake.controlTarget = core_version_at_least(&v, 7, 1, 431) ? "streamid=control/13/0" : "streamid=control/1/0";
  handshake.connection.results->audioEncrypted = false;
  transport->sendCipher = core_cipher_create();
  transport->receiveCipher = core_cipher_create();
  choose_request_url(handshake, server);
  handshake.clientVersion = client_version_for(v);

  int rc = -1;
  if (transport->sendCipher != nullptr && transport->receiveCipher != nullptr &&
      (!overEnet || core_rtsp_enet_open(transport) == 0)) {
    rc = run_handshake(handshake, server);
  }

  if (overEnet) {
    core_rtsp_enet_close(transport);
  }
  handshake.sessionId.clear();
  core_cipher_destroy(transport->sendCipher);
  core_cipher_destroy(transport->receiveCipher);
  transport->sendCipher = nullptr;
  transport->receiveCipher = nullptr;
  return rc;
}

const char* core_rtsp_request_url(const CORE_RTSP_HANDSHAKE* handshake) {
  return handshake->url;
}

const char* core_rtsp_host_text(const CORE_RTSP_HANDSHAKE* handshake) {
  return handshake->hostText;
}
