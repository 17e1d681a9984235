// Public interface of the Orvane streaming core: the protocol engine of one game stream.
//
// The core keeps a plain function-and-record interface: functions return a signed 32-bit
// code (0 success), records are plain structures, callbacks are plain function pointers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>
#include <sys/socket.h>

// ---------------------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------------------
#define CORE_OK 0
#define CORE_FAILURE (-1)
#define CORE_ERR_INPUT_NOT_STARTED (-2)
#define CORE_TERM_NO_VIDEO_TRAFFIC (-100)
#define CORE_TERM_NO_FRAME (-101)
#define CORE_TERM_ENDED_EARLY (-102)
#define CORE_TERM_PROTECTED_CONTENT (-103)
#define CORE_TERM_FRAME_CONVERSION (-104)
#define CORE_ERR_UNSUPPORTED (-5501)

// Socket error numbers as the core reports them. The common cases keep the numbers the
// host protocol family has always used, so callers see the same codes on every system;
// any other system error number is passed through unchanged.
#define CORE_EINTERRUPTED 10004
#define CORE_EWOULDBLOCK 10035
#define CORE_EINPROGRESS 10036
#define CORE_EMSGSIZE 10040
#define CORE_ECONNRESET 10054
#define CORE_ETIMEDOUT 10060
#define CORE_ECONNREFUSED 10061

// ---------------------------------------------------------------------------------------
// Platform: threads, locks, events, clock
// ---------------------------------------------------------------------------------------
struct CORE_THREAD {
    pthread_t handle{};
    std::atomic<bool> interrupted{false};
    bool started = false;
};

struct CORE_MUTEX {
    pthread_mutex_t lock;
};

struct CORE_EVENT {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    bool signalled;
};

struct CORE_COND {
    pthread_cond_t cond;
};

typedef void (*CORE_THREAD_ENTRY)(void* context);

int core_thread_create(const char* name, CORE_THREAD_ENTRY entry, void* context, CORE_THREAD* thread);
void core_thread_join(CORE_THREAD* thread);
void core_thread_close(CORE_THREAD* thread);
void core_thread_interrupt(CORE_THREAD* thread);
bool core_thread_is_interrupted(CORE_THREAD* thread);
void core_thread_sleep(CORE_THREAD* thread, int milliseconds);
void core_sleep_ms(int milliseconds);

int core_mutex_init(CORE_MUTEX* mutex);
void core_mutex_destroy(CORE_MUTEX* mutex);
void core_mutex_lock(CORE_MUTEX* mutex);
void core_mutex_unlock(CORE_MUTEX* mutex);

int core_event_create(CORE_EVENT* event);
void core_event_destroy(CORE_EVENT* event);
void core_event_set(CORE_EVENT* event);
void core_event_reset(CORE_EVENT* event);
void core_event_wait(CORE_EVENT* event);

int core_cond_init(CORE_COND* cond);
void core_cond_destroy(CORE_COND* cond);
void core_cond_signal(CORE_COND* cond);
void core_cond_broadcast(CORE_COND* cond);
void core_cond_wait(CORE_COND* cond, CORE_MUTEX* mutex);

uint64_t core_time_us();
uint64_t core_time_ms();
void core_fix_clock_origin();

bool core_copy_string(char* destination, size_t destinationSize, const char* source);

// ---------------------------------------------------------------------------------------
// Connection records
// ---------------------------------------------------------------------------------------
struct SERVER_INFORMATION {
    const char* hostAddressText;
    const char* appVersionText;
    const char* gfeVersionText;
    const char* sessionUrlText;
    int32_t serverCodecModeSupport;
};

#define CORE_REMOTE_MODE_LOCAL 0
#define CORE_REMOTE_MODE_REMOTE 1
#define CORE_REMOTE_MODE_AUTO 2

#define CORE_AUDIO_CONFIG_MARKER 0xCA
#define CORE_AUDIO_CONFIG_CHANNELS(config) (((config) >> 8) & 0xFF)
#define CORE_AUDIO_CONFIG_MASK(config) (((uint32_t)(config) >> 16) & 0xFFFF)
#define CORE_MAKE_AUDIO_CONFIG(channels, mask) \
    ((int32_t)((((uint32_t)(mask)) << 16) | (((uint32_t)(channels)) << 8) | CORE_AUDIO_CONFIG_MARKER))

#define CORE_ENCRYPT_AUDIO 0x1
#define CORE_ENCRYPT_VIDEO 0x2

struct CORE_STREAM_SETTINGS {
    int32_t videoWidth;
    int32_t videoHeight;
    int32_t frameRate;
    int32_t videoBitrateKbps;
    int32_t maxPacketBytes;
    int32_t remoteMode;
    int32_t audioConfig;
    int32_t videoFormatMask;
    int32_t refreshRateX100;
    int32_t colourSpace;
    int32_t colourRange;
    int32_t encryptionMask;
    uint8_t inputKey[16];
    uint8_t inputIv[16];
};

// Video formats, one bit per encoding.
#define CORE_VIDEO_FORMAT_H264 0x0001
#define CORE_VIDEO_FORMAT_H264_HIGH8_444 0x0004
#define CORE_VIDEO_FORMAT_H265 0x0100
#define CORE_VIDEO_FORMAT_H265_MAIN10 0x0200
#define CORE_VIDEO_FORMAT_H265_REXT8_444 0x0400
#define CORE_VIDEO_FORMAT_H265_REXT10_444 0x0800
#define CORE_VIDEO_FORMAT_AV1_MAIN8 0x1000
#define CORE_VIDEO_FORMAT_AV1_MAIN10 0x2000
#define CORE_VIDEO_FORMAT_AV1_HIGH8_444 0x4000
#define CORE_VIDEO_FORMAT_AV1_HIGH10_444 0x8000
#define CORE_VIDEO_FORMAT_MASK_H264 0x000F
#define CORE_VIDEO_FORMAT_MASK_H265 0x0F00
#define CORE_VIDEO_FORMAT_MASK_AV1 0xF000
#define CORE_VIDEO_FORMAT_MASK_10BIT 0xAA00
#define CORE_VIDEO_FORMAT_MASK_YUV444 0xCC04

// Capability bits of the video and audio tables.
#define CAPABILITY_DIRECT_SUBMIT 0x01
#define CAPABILITY_RFI_H264 0x02
#define CAPABILITY_RFI_HEVC 0x04
#define CAPABILITY_NORMAL_QUALITY_AUDIO 0x08
#define CAPABILITY_FLEXIBLE_AUDIO_DURATION 0x10
#define CAPABILITY_PULL_RENDERER 0x20
#define CAPABILITY_RFI_AV1 0x40
#define CAPABILITY_SLICES_PER_FRAME(n) (((unsigned)(n) & 0xFF) << 24)

struct OpusMultistreamConfig {
    int32_t sample_rate;
    int32_t channel_count;
    int32_t streams;
    int32_t coupled_streams;
    int32_t samples_per_frame;
    uint8_t mapping[8];
};

struct CORE_ENCODED_FRAME;

typedef void (*CORE_STAGE_CALLBACK)(int stage);
typedef void (*CORE_STAGE_ERROR_CALLBACK)(int stage, int code);
typedef void (*CORE_CONNECTED_CALLBACK)();
typedef void (*CORE_TERMINATED_CALLBACK)(int code);
typedef void (*CORE_LOG_CALLBACK)(const char* format, ...);
typedef void (*CORE_RUMBLE_CALLBACK)(uint16_t controller, uint16_t lowFrequency, uint16_t highFrequency);
typedef void (*CORE_QUALITY_CALLBACK)(int status);
typedef void (*CORE_HDR_CALLBACK)(uint8_t enabled);
typedef void (*CORE_TRIGGER_RUMBLE_CALLBACK)(uint16_t controller, uint16_t left, uint16_t right);
typedef void (*CORE_MOTION_CALLBACK)(uint16_t controller, uint8_t motionKind, uint16_t reportRateHz);
typedef void (*CORE_LED_CALLBACK)(uint16_t controller, uint8_t red, uint8_t green, uint8_t blue);
typedef void (*CORE_TRIGGER_EFFECT_CALLBACK)(uint16_t controller, uint8_t eventFlags, uint8_t leftKind,
                                              uint8_t rightKind, const uint8_t* left, const uint8_t* right);

struct CORE_LISTENER_TABLE {
    CORE_STAGE_CALLBACK onStageBegin;
    CORE_STAGE_CALLBACK onStageDone;
    CORE_STAGE_ERROR_CALLBACK onStageError;
    CORE_CONNECTED_CALLBACK onConnected;
    CORE_TERMINATED_CALLBACK onTerminated;
    CORE_LOG_CALLBACK onLogLine;
    CORE_RUMBLE_CALLBACK onRumble;
    CORE_QUALITY_CALLBACK onQualityChange;
    CORE_HDR_CALLBACK onHdrToggle;
    CORE_TRIGGER_RUMBLE_CALLBACK onTriggerRumble;
    CORE_MOTION_CALLBACK onMotionRequest;
    CORE_LED_CALLBACK onLedColour;
    CORE_TRIGGER_EFFECT_CALLBACK onTriggerEffect;
};

#define CORE_CONN_STATUS_OKAY 0
#define CORE_CONN_STATUS_POOR 1

struct CORE_VIDEO_TABLE {
    int (*videoSetup)(int videoFormat, int width, int height, int frameRate, void* context, int flags);
    void (*videoStart)();
    void (*videoStop)();
    void (*videoCleanup)();
    int (*submitDecodeUnit)(CORE_ENCODED_FRAME* frame);
    int videoCapabilityMask;
};

#define CORE_DECODE_OK 0
#define CORE_DECODE_NEED_IDR (-1)

struct CORE_AUDIO_TABLE {
    int (*audioInit)(int audioConfig, const OpusMultistreamConfig* opusConfig, void* context, int flags);
    void (*audioStart)();
    void (*audioStop)();
    void (*audioCleanup)();
    void (*audioPlayPacket)(const char* data, int length);
    int audioCapabilityMask;
};

struct CORE_HOST_VERSION {
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t build;
};

// Connection stages, in start order.
#define CORE_STAGE_NONE 0
#define CORE_STAGE_PLATFORM_INIT 1
#define CORE_STAGE_NAME_RESOLUTION 2
#define CORE_STAGE_AUDIO_STREAM_INIT 3
#define CORE_STAGE_RTSP_HANDSHAKE 4
#define CORE_STAGE_CONTROL_STREAM_INIT 5
#define CORE_STAGE_VIDEO_STREAM_INIT 6
#define CORE_STAGE_INPUT_STREAM_INIT 7
#define CORE_STAGE_CONTROL_STREAM_START 8
#define CORE_STAGE_VIDEO_STREAM_START 9
#define CORE_STAGE_AUDIO_STREAM_START 10
#define CORE_STAGE_INPUT_STREAM_START 11
#define CORE_STAGE_MAX 12

#define CORE_ENCRYPTION_CONTROL 0x1
#define CORE_ENCRYPTION_VIDEO 0x2
#define CORE_ENCRYPTION_AUDIO 0x4

struct CORE_RTSP_RESULTS {
    int32_t negotiatedVideoFormat;
    uint16_t audioPort;
    uint16_t videoPort;
    uint16_t controlPort;
    uint8_t audioPing[20];
    uint8_t videoPing[20];
    uint32_t controlConnectData;
    uint32_t hostFeatureFlags;
    uint32_t encryptionSupported;
    uint32_t encryptionRequested;
    uint32_t encryptionEnabled;
    bool hostSupportsRfi;
    OpusMultistreamConfig opusConfig;
    OpusMultistreamConfig opusConfigHighQuality;
    bool highQualityAvailable;
    bool highQualityAudio;
    int32_t audioPacketDurationMs;
    bool audioEncrypted;
};

const char* core_stage_name(int stage);
const char* core_launch_query_suffix();
int core_parse_host_version(const char* text, CORE_HOST_VERSION* version);
bool core_version_at_least(const CORE_HOST_VERSION* version, int major, int minor, int patch);
bool core_host_supports_rfi();
bool core_rfi_enabled();
void core_async_connection_terminated(int code);
void core_fill_default_callbacks(CORE_VIDEO_TABLE** video, CORE_AUDIO_TABLE** audio, CORE_LISTENER_TABLE** listener);


// ---------------------------------------------------------------------------------------
// Sockets and network addresses
// ---------------------------------------------------------------------------------------
typedef int CORE_SOCKET;
#define CORE_INVALID_SOCKET (-1)

#define CORE_POLL_READ 0x300
#define CORE_POLL_WRITE 0x10
#define CORE_POLL_READABLE 0x100
#define CORE_POLL_WRITABLE 0x10
#define CORE_POLL_ERROR 0x1

struct CORE_POLLFD {
    CORE_SOCKET fd;
    int16_t events;
    int16_t revents;
};

// Probe-port flag of core_resolve_host: probe even a single address.
#define CORE_TCP_PORT_FLAG_ALWAYS_TEST 0x10000

int core_last_socket_error();
void core_set_last_socket_error(int error);

int pollSockets(CORE_POLLFD* entries, int count, int timeoutMs);
int recvUdpSocket(CORE_SOCKET socket, char* buffer, int size, bool usePoll);
CORE_SOCKET core_bind_udp_socket(int family, const sockaddr_storage* localAddress, socklen_t addressLength,
                                 int receiveBufferSize);
CORE_SOCKET core_connect_tcp_socket(const sockaddr_storage* address, socklen_t addressLength, unsigned short port,
                                    int timeoutSeconds);
int core_get_local_address(const sockaddr_storage* remote, socklen_t remoteLength, unsigned short port,
                           sockaddr_storage* local, socklen_t* localLength);
int core_tcp_send_all(CORE_SOCKET socket, const char* data, int length);
int core_enable_no_delay(CORE_SOCKET socket);
int core_socket_set_recv_timeout(CORE_SOCKET socket, int milliseconds);
void core_socket_shutdown(CORE_SOCKET socket);
void core_socket_close(CORE_SOCKET socket);
int core_resolve_host(const char* host, int family, int probePort, sockaddr_storage* address, socklen_t* length);
bool core_is_private_ipv4(uint32_t addressNetworkOrder, bool includeSharedRange);
bool core_is_private_address(const sockaddr_storage* address);
bool core_is_nat64_address(const sockaddr_storage* address);
int core_addr_to_url_text(const sockaddr_storage* address, char* text, size_t size);
int core_format_text(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void core_enter_low_latency_mode();
void core_exit_low_latency_mode();
int core_winsock_startup();
void core_winsock_cleanup();
int core_platform_init();
void core_platform_cleanup();

// ---------------------------------------------------------------------------------------
// Blocking queue, byte buffer, cipher context
// ---------------------------------------------------------------------------------------
struct CORE_QUEUE_ENTRY {
    CORE_QUEUE_ENTRY* next;
    CORE_QUEUE_ENTRY* previous;
    void* data;
};

struct CORE_BLOCKING_QUEUE {
    CORE_MUTEX mutex;
    CORE_COND cond;
    CORE_QUEUE_ENTRY* head;
    CORE_QUEUE_ENTRY* tail;
    int capacity;
    std::atomic<int> count;
    bool shutdown;
    bool draining;
};

#define CORE_QUEUE_OK 0
#define CORE_QUEUE_SHUTDOWN 1
#define CORE_QUEUE_FULL 2
#define CORE_QUEUE_EMPTY 3

int core_queue_init(CORE_BLOCKING_QUEUE* queue, int capacity);
CORE_QUEUE_ENTRY* core_queue_destroy(CORE_BLOCKING_QUEUE* queue);
CORE_QUEUE_ENTRY* core_queue_take_all(CORE_BLOCKING_QUEUE* queue);
void core_queue_shutdown(CORE_BLOCKING_QUEUE* queue);
void core_queue_set_draining(CORE_BLOCKING_QUEUE* queue);
int core_queue_count(CORE_BLOCKING_QUEUE* queue);
int core_queue_offer(CORE_BLOCKING_QUEUE* queue, void* data, CORE_QUEUE_ENTRY* entry);
int core_queue_peek(CORE_BLOCKING_QUEUE* queue, void** data);
int core_queue_poll(CORE_BLOCKING_QUEUE* queue, void** data);
int core_queue_wait(CORE_BLOCKING_QUEUE* queue, void** data);

#define CORE_BYTE_ORDER_LITTLE 1
#define CORE_BYTE_ORDER_BIG 2

struct CORE_BYTE_BUFFER {
    uint8_t* data;
    uint32_t length;
    uint32_t position;
    int byteOrder;
};

void core_bytebuf_wrap(CORE_BYTE_BUFFER* buffer, void* base, int offset, uint32_t length, int byteOrder);
bool core_bytebuf_skip(CORE_BYTE_BUFFER* buffer, uint32_t n);
bool core_bytebuf_get_bytes(CORE_BYTE_BUFFER* buffer, void* out, uint32_t n);
bool core_bytebuf_get_u8(CORE_BYTE_BUFFER* buffer, uint8_t* out);
bool core_bytebuf_get_u16(CORE_BYTE_BUFFER* buffer, uint16_t* out);
bool core_bytebuf_get_u32(CORE_BYTE_BUFFER* buffer, uint32_t* out);
bool core_bytebuf_get_u64(CORE_BYTE_BUFFER* buffer, uint64_t* out);
bool core_bytebuf_put_u8(CORE_BYTE_BUFFER* buffer, uint8_t value);
bool core_bytebuf_put_u16(CORE_BYTE_BUFFER* buffer, uint16_t value);
bool core_bytebuf_put_u32(CORE_BYTE_BUFFER* buffer, uint32_t value);
bool core_bytebuf_put_u64(CORE_BYTE_BUFFER* buffer, uint64_t value);
bool core_bytebuf_put_bytes(CORE_BYTE_BUFFER* buffer, const void* data, uint32_t n);
uint32_t core_bytebuf_remaining(const CORE_BYTE_BUFFER* buffer);

void* core_grow_buffer(void* block, size_t newSize);

#define CORE_CIPHER_AES_CBC 1
#define CORE_CIPHER_AES_GCM 2
#define CORE_CIPHER_AES_ECB 3

#define CORE_CIPHER_FLAG_RESET 0x1
#define CORE_CIPHER_FLAG_FINISH 0x2
#define CORE_CIPHER_FLAG_PAD 0x4

struct evp_cipher_ctx_st;
struct CORE_CIPHER_CONTEXT {
    evp_cipher_ctx_st* context;
    bool initialised;
    int algorithm;  // algorithm of the current set-up
    int direction;  // 1 encrypt, 0 decrypt
};

CORE_CIPHER_CONTEXT* core_cipher_create();
void core_cipher_destroy(CORE_CIPHER_CONTEXT* context);
bool core_cipher_encrypt(CORE_CIPHER_CONTEXT* context, int algorithm, int flags, const uint8_t* key, int keyLength,
                         const uint8_t* iv, int ivLength, uint8_t* tag, int tagLength, uint8_t* input, int inputLength,
                         uint8_t* output, int* outputLength);
bool core_cipher_decrypt(CORE_CIPHER_CONTEXT* context, int algorithm, int flags, const uint8_t* key, int keyLength,
                         const uint8_t* iv, int ivLength, const uint8_t* tag, int tagLength, const uint8_t* input,
                         int inputLength, uint8_t* output, int* outputLength);

// ---------------------------------------------------------------------------------------
// Control stream messages
// ---------------------------------------------------------------------------------------
enum CORE_CONTROL_GENERATION { CORE_GEN_3 = 0, CORE_GEN_4, CORE_GEN_5, CORE_GEN_6, CORE_GEN_7E, CORE_GEN_COUNT };

enum CORE_CONTROL_MESSAGE {
    CORE_MSG_START_A = 0,  // also the key-frame request
    CORE_MSG_START_B,
    CORE_MSG_INVALIDATE_REF_FRAMES,
    CORE_MSG_LOSS_STATS,
    CORE_MSG_INPUT_DATA,
    CORE_MSG_RUMBLE,
    CORE_MSG_TERMINATION,
    CORE_MSG_HDR_MODE,
    CORE_MSG_TRIGGER_RUMBLE,
    CORE_MSG_MOTION_REQUEST,
    CORE_MSG_LED_COLOUR,
    CORE_MSG_ADAPTIVE_TRIGGERS,
    CORE_MSG_COUNT
};

#define CORE_CONTROL_TYPE_NONE 0xFFFF
#define CORE_CONTROL_TYPE_ENCRYPTED 0x0001
#define CORE_CONTROL_TYPE_PERIODIC_PING 0x0200
#define CORE_CONTROL_TYPE_LTR_ACK 0x0350
#define CORE_CONTROL_TYPE_FRAME_FEC_STATUS 0x5502
#define CORE_CONTROL_TCP_PORT 47995

#define CORE_INVALIDATE_REF_FRAMES_LENGTH 24
#define CORE_LOSS_STATS_LENGTH 32
#define CORE_PERIODIC_PING_LENGTH 8
#define CORE_LTR_ACK_LENGTH 8
#define CORE_FRAME_FEC_STATUS_LENGTH 21
#define CORE_ENCRYPTED_CONTROL_OVERHEAD 24  // length of header + sequence + tag + inner type and length

struct CORE_CONTROL_TABLES {
    uint16_t types[CORE_MSG_COUNT];
    int16_t startALength;
    const uint8_t* startAPayload;
    int16_t startBLength;
    const uint8_t* startBPayload;
    int16_t invalidateRefFramesLength;
    int16_t lossStatsLength;
};

struct CORE_HDR_METADATA {
    uint16_t values[13];
};

struct CORE_CONTROL_RUMBLE {
    uint16_t controller, lowFrequency, highFrequency;
};
struct CORE_CONTROL_TRIGGER_RUMBLE {
    uint16_t controller, left, right;
};
struct CORE_CONTROL_MOTION_REQUEST {
    uint16_t controller, reportRateHz;
    uint8_t motionKind;
};
struct CORE_CONTROL_LED {
    uint16_t controller;
    uint8_t red, green, blue;
};
struct CORE_CONTROL_ADAPTIVE_TRIGGERS {
    uint16_t controller;
    uint8_t eventFlags, leftKind, rightKind;
    uint8_t left[10], right[10];
};
struct CORE_CONTROL_HDR_MODE {
    uint8_t enabled;
    bool hasMetadata;
    CORE_HDR_METADATA metadata;
};

// Result of opening an encrypted control packet.
enum CORE_CONTROL_OPEN_RESULT {
    CORE_CONTROL_OPEN_OK = 0,
    CORE_CONTROL_OPEN_RUNT,            // shorter than 2 bytes
    CORE_CONTROL_OPEN_UNENCRYPTED,     // header type other than 0x0001
    CORE_CONTROL_OPEN_RUNT_ENCRYPTED,  // shorter than 8 bytes
    CORE_CONTROL_OPEN_LENGTH_EXCEEDS,  // length field + 4 beyond the packet
    CORE_CONTROL_OPEN_RUNT_LENGTH,     // length field of 23 or less
    CORE_CONTROL_OPEN_DECRYPT_FAILED,  // tag mismatch
};

CORE_CONTROL_GENERATION core_control_generation(const CORE_HOST_VERSION* version);
const CORE_CONTROL_TABLES* core_control_tables(CORE_CONTROL_GENERATION generation);
int core_control_message_of_type(const CORE_CONTROL_TABLES* tables, uint16_t type);

void core_control_build_invalidate_ref_frames(uint8_t* out, uint64_t firstFrame, uint64_t lastFrame);
void core_control_build_loss_stats(uint8_t* out, uint64_t lastGoodFrame);
void core_control_build_periodic_ping(uint8_t* out);
void core_control_build_ltr_ack(uint8_t* out, uint32_t frame);

int core_control_frame_plain(uint16_t type, const uint8_t* payload, int length, uint8_t* out, int capacity);
int core_control_frame_tcp(uint16_t type, const uint8_t* payload, int length, uint8_t* out, int capacity);
int core_control_frame_encrypted(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key, uint32_t encryptionEnabled,
                                 uint32_t sequence, uint16_t type, const uint8_t* payload, int length, uint8_t* out,
                                 int capacity);
void core_control_build_iv(uint32_t encryptionEnabled, uint32_t sequence, bool fromHost, uint8_t* iv, int* ivLength);
CORE_CONTROL_OPEN_RESULT core_control_open_encrypted(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key,
                                                     uint32_t encryptionEnabled, const uint8_t* packet, int length,
                                                     uint8_t* plain, int capacity, uint16_t* innerType,
                                                     const uint8_t** payload, int* payloadLength);

void core_control_read_rumble(const uint8_t* payload, int length, CORE_CONTROL_RUMBLE* out);
void core_control_read_trigger_rumble(const uint8_t* payload, int length, CORE_CONTROL_TRIGGER_RUMBLE* out);
void core_control_read_motion_request(const uint8_t* payload, int length, CORE_CONTROL_MOTION_REQUEST* out);
void core_control_read_led(const uint8_t* payload, int length, CORE_CONTROL_LED* out);
void core_control_read_adaptive_triggers(const uint8_t* payload, int length, CORE_CONTROL_ADAPTIVE_TRIGGERS* out);
void core_control_read_hdr_mode(const uint8_t* payload, int length, bool alternativeHost, CORE_CONTROL_HDR_MODE* out);
uint32_t core_control_read_termination(const uint8_t* payload, int length, bool* is32Bit);
int core_control_termination_code(uint32_t reason, bool is32Bit, bool frameSeen);

// Control stream of the connection.
int core_control_init();
int core_control_start();
int core_control_stop();
void core_control_destroy();
void core_control_request_idr();
void core_control_queue_rfi_range(uint32_t firstFrame, uint32_t lastFrame);
void core_control_queue_ltr_ack(uint32_t frame, bool acknowledge);
void core_control_queue_frame_fec_status(const uint8_t* status);
void core_control_update_connection_status(uint32_t frame);
int sendInputPacketOnControlStream(const uint8_t* data, int16_t length, uint8_t channel, uint32_t flags,
                                   bool moreToCome);
void core_control_flush();
bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance);
uint8_t core_control_hdr_enabled();
bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata);

// ---------------------------------------------------------------------------------------
// Video packet records
// ---------------------------------------------------------------------------------------
#pragma pack(push, 1)
struct CORE_RTP_HEADER {
    uint8_t rtpFlags;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint32_t ssrc;
};
struct CORE_VIDEO_PACKET_HEADER {
    uint32_t streamPacketIndex;
    uint32_t frameIndex;
    uint8_t flags;
    uint8_t extraFlags;
    uint8_t multiFecFlags;
    uint8_t multiFecBlocks;
    uint32_t fecInfo;
};
#pragma pack(pop)

#define CORE_RTP_FLAG_EXTENSION 0x10
#define CORE_RTP_HEADER_LENGTH 12
#define CORE_RTP_EXTENSION_LENGTH 4
#define CORE_VIDEO_HEADER_LENGTH 16
#define CORE_VIDEO_FLAG_PICTURE_DATA 0x01
#define CORE_VIDEO_FLAG_EOF 0x02
#define CORE_VIDEO_FLAG_SOF 0x04
#define CORE_VIDEO_EXTRA_FLAG_LTR_ACK 0x01

struct CORE_VIDEO_PACKET_ENTRY {
    CORE_VIDEO_PACKET_ENTRY* next;
    CORE_VIDEO_PACKET_ENTRY* previous;
    uint8_t* packet;
    uint64_t blockReceiveUs;
    uint64_t presentationUs;
    uint32_t rtpTimestamp;
    int32_t length;
    uint8_t isParity;
};

// The fields of one video datagram as the video path reads them (host byte order).
struct CORE_VIDEO_PACKET_FIELDS {
    int rtpHeaderLength;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t streamPacketIndex;  // 24 bits
    uint32_t frameIndex;
    uint8_t flags;
    uint8_t extraFlags;
    uint8_t fecBlockNumber;
    uint8_t lastFecBlock;
    uint32_t dataShards;
    uint32_t shardIndex;
    uint32_t fecPercentage;
    uint32_t parityShards;
    int payloadOffset;
    int payloadLength;
};

int core_rtp_header_length(const uint8_t* datagram, int length);
bool core_video_read_packet(const uint8_t* datagram, int length, CORE_VIDEO_PACKET_FIELDS* out);
uint32_t core_fec_parity_shards(uint32_t dataShards, uint32_t percentage);
uint64_t core_rtp_timestamp_to_us(uint32_t timestamp);
void core_video_frame_received();
bool core_video_key_frame_received();
void core_video_reset_key_frame_received();

// ---------------------------------------------------------------------------------------
// RTSP messages and transport
// ---------------------------------------------------------------------------------------
#define CORE_RTSP_TYPE_REQUEST 0
#define CORE_RTSP_TYPE_REPLY 1

#define CORE_RTSP_FLAG_OWN_BUFFER 0x2
#define CORE_RTSP_FLAG_OWN_OPTIONS 0x4
#define CORE_RTSP_FLAG_OWN_PAYLOAD 0x8
#define CORE_RTSP_OPTION_OWNS_STRINGS 0x1

#define CORE_RTSP_PARSE_OK 0
#define CORE_RTSP_PARSE_NO_MEMORY (-1)
#define CORE_RTSP_PARSE_MALFORMED (-2)

#define CORE_RTSP_DEFAULT_PORT 48010
#define CORE_RTSP_MAX_REPLY 1048576

struct CORE_RTSP_OPTION {
    uint8_t flags;
    char* name;
    char* value;
    CORE_RTSP_OPTION* next;
};

struct CORE_RTSP_MESSAGE {
    uint8_t kind;
    uint8_t flags;
    int32_t sequenceNumber;
    char* protocol;
    CORE_RTSP_OPTION* options;
    char* payload;
    int32_t payloadLength;
    char* messageBuffer;
    // request
    char* command;
    char* target;
    // reply
    char* statusString;
    int32_t statusCode;
};

enum CORE_RTSP_TRANSPORT_KIND { CORE_RTSP_TRANSPORT_TCP = 0, CORE_RTSP_TRANSPORT_ENCRYPTED_TCP, CORE_RTSP_TRANSPORT_ENET };

void core_rtsp_create_message(CORE_RTSP_MESSAGE* message, char* messageBuffer, uint8_t flags, char* command,
                              char* target, char* protocol, int sequenceNumber, CORE_RTSP_OPTION* options,
                              char* payload, int payloadLength);
bool core_rtsp_add_option(CORE_RTSP_MESSAGE* message, const char* name, const char* value);
void core_rtsp_insert_option(CORE_RTSP_OPTION** head, CORE_RTSP_OPTION* entry);
const char* core_rtsp_get_option(const CORE_RTSP_OPTION* head, const char* name);
int core_rtsp_parse_message(CORE_RTSP_MESSAGE* message, const char* bytes, int length);
char* core_rtsp_serialize_message(const CORE_RTSP_MESSAGE* message, int* length);
void core_rtsp_free_message(CORE_RTSP_MESSAGE* message);
bool core_rtsp_transact(CORE_RTSP_MESSAGE* request, CORE_RTSP_MESSAGE* reply, bool expectingPayload, int* error);

// Encrypted RTSP framing (sessions whose URL contains "rtspenc://").
#define CORE_RTSP_ENCRYPTED_HEADER 24
char* core_rtsp_encrypt_frame(const char* plain, int length, int* frameLength);
bool core_rtsp_decrypt_frame(const char* frame, int length, char** plain, int* plainLength);

// Transport of the running handshake.
void core_rtsp_set_transport(CORE_RTSP_TRANSPORT_KIND kind);
CORE_RTSP_TRANSPORT_KIND core_rtsp_transport();
int core_rtsp_enet_open();
void core_rtsp_enet_close();

// DESCRIBE reply reading and SETUP reply ports.
int core_rtsp_read_describe(const char* payload, int32_t serverCodecModeSupport);
bool core_rtsp_parse_server_port(const CORE_RTSP_OPTION* options, uint16_t* port);

// ---------------------------------------------------------------------------------------
// Session description
// ---------------------------------------------------------------------------------------
#define CORE_SDP_MAX_NAME 128

struct CORE_SDP_ATTRIBUTE {
    char name[CORE_SDP_MAX_NAME + 1];
    char* value;
    int valueLength;
    CORE_SDP_ATTRIBUTE* next;
};

char* core_sdp_build(int clientVersion, int* length);
CORE_SDP_ATTRIBUTE* core_sdp_add_attributes(const char* addressText);
int core_sdp_add_attribute(CORE_SDP_ATTRIBUTE** list, const char* name, const char* value);
void core_sdp_free_attributes(CORE_SDP_ATTRIBUTE* list);
