#!/usr/bin/env python3
"""Writes the seeds of core_fuzz_describe and core_fuzz_video_packet: hand-made host messages.

describe: four bytes (channel count, the client's video formats high and low byte, width bit and
the host's missing codec modes), then a DESCRIBE payload as a host sends it.
video_packet: one video datagram (RTP header, optional extension, video header, payload).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

H264, H264_444 = 0x0001, 0x0004
H265, H265_10, H265_444, H265_10_444 = 0x0100, 0x0200, 0x0400, 0x0800
AV1, AV1_10, AV1_444, AV1_10_444 = 0x1000, 0x2000, 0x4000, 0x8000
ALL = 0xFF05

# Bits of the fourth byte: 1 = wider than 4K; the others take away one host codec mode each.
WIDE = 0x01
NO_AV1_10_444, NO_AV1_10, NO_AV1_444, NO_H265_10_444, NO_H265_10, NO_H265_444, NO_H264_444 = (
    0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80)


def sdp(*lines):
    return "".join(line + "\r\n" for line in lines).encode()


BASE = [
    "v=0",
    "o=android 0 14 IN IPv4 192.168.1.10",
    "s=NVIDIA Streaming Client",
    "a=x-ss-general.featureFlags:0x3",
    "a=x-ss-general.encryptionSupported:0x5",
    "a=x-ss-general.encryptionRequested:1",
    "a=x-nv-video[0].refPicInvalidation:1",
]
H265_FMTP = "a=fmtp:96 sprop-parameter-sets=AAAAAUAB"
AV1_RTPMAP = "a=rtpmap:98 AV1/90000"
SURROUND6 = "a=fmtp:97 surround-params=642012345"
SURROUND6_HQ = "a=fmtp:97 surround-params=660012345"
SURROUND8 = "a=fmtp:97 surround-params=85301234567"
SURROUND8_HQ = "a=fmtp:97 surround-params=88001234567"


def describe(channels, formats, options, *lines):
    return bytes([channels, formats >> 8, formats & 0xFF, options]) + sdp(*lines)


DESCRIBE = {
    "h264_stereo": describe(2, H264, 0, "v=0", "a=rtpmap:96 H264/90000"),
    "h264_444": describe(2, ALL & ~(0xF000 | 0x0F00), 0, *BASE),
    "h264_444_refused_wide": describe(2, H264 | H264_444, WIDE | NO_H264_444, "v=0", "a=x-ss-general.featureFlags:7"),
    "hevc_main": describe(2, H265, 0, *BASE, H265_FMTP),
    "hevc_main10": describe(2, H265 | H265_10, 0, *BASE, H265_FMTP),
    "hevc_rext10_444": describe(2, H265 | H265_10 | H265_444 | H265_10_444, 0, *BASE, H265_FMTP),
    "hevc_rext8_444": describe(2, H265 | H265_444 | H265_10_444, NO_H265_10_444, *BASE, H265_FMTP),
    "hevc_host_plain": describe(2, 0x0F00, NO_H265_10_444 | NO_H265_10 | NO_H265_444, *BASE, H265_FMTP),
    "av1_main8": describe(2, AV1, 0, *BASE, AV1_RTPMAP),
    "av1_high10_444": describe(2, 0xF000 | H265, 0, *BASE, AV1_RTPMAP, H265_FMTP),
    "av1_main10": describe(2, AV1 | AV1_10 | AV1_10_444, NO_AV1_10_444, *BASE, AV1_RTPMAP),
    "av1_high8_444": describe(2, AV1 | AV1_444, 0, *BASE, AV1_RTPMAP),
    "av1_offered_hevc_chosen": describe(2, H265, 0, *BASE, AV1_RTPMAP, H265_FMTP),
    "surround6": describe(6, H265, 0, *BASE, H265_FMTP, SURROUND6),
    "surround6_high_quality": describe(6, H265, 0, *BASE, SURROUND6, SURROUND6_HQ),
    "surround6_fixed_layout": describe(6, H264, 0, *BASE),
    "surround8": describe(8, H264, 0, *BASE, SURROUND8),
    "surround8_high_quality": describe(8, AV1, 0, *BASE, AV1_RTPMAP, SURROUND8, SURROUND8_HQ),
    "surround8_missing": describe(8, H264, 0, *BASE),
    "surround8_bad_hq_mapping": describe(8, H264, 0, *BASE, SURROUND8, "a=fmtp:97 surround-params=8530123456x"),
    "surround_bad_stream_count": describe(6, H264, 0, "a=fmtp:97 surround-params=6x2012345"),
    "surround_zero_streams": describe(6, H264, 0, "a=fmtp:97 surround-params=600012345"),
    "surround_coupled_above_streams": describe(6, H264, 0, "a=fmtp:97 surround-params=645012345"),
    "surround_mapping_out_of_range": describe(6, H264, 0, "a=fmtp:97 surround-params=642012395"),
    "surround_short": describe(6, H264, 0, "a=fmtp:97 surround-params=6420"),
    "mono_no_layout": describe(1, H264, 0, "a=fmtp:97 surround-params=1101"),
    "zero_channels": describe(0, H264, 0, "a=fmtp:97 surround-params=0"),
    "flags_without_colon": describe(2, H264, 0, "a=x-ss-general.featureFlags", "a=x-ss-general.encryptionSupported:-1"),
    "empty": describe(2, ALL, 0x7F),
}


def datagram(sequence, frame, flags, fec_block, last_block, data_shards, shard, percent, payload=b"\x00\x00\x00\x01",
             extension=False, packet_index=0, extra=0):
    rtp = struct.pack(">BBHII", 0x90 if extension else 0x80, 0, sequence, frame * 1500, 0xDEADBEEF)
    if extension:
        rtp += b"\x00\x00\x00\x00"
    fec = (data_shards << 22) | (shard << 12) | (percent << 4)
    video = struct.pack("<IIBBBBI", packet_index << 8, frame, flags, extra, 0, (last_block << 6) | (fec_block << 4),
                        fec)
    return rtp + video + payload


VIDEO_PACKET = {
    "plain_first_shard": datagram(1, 1, 0x05, 0, 0, 4, 0, 20),
    "extension_last_shard": datagram(2, 1, 0x03, 0, 0, 4, 3, 20, extension=True, extra=0x40),
    "parity_shard": datagram(3, 1, 0x00, 0, 0, 4, 5, 20, payload=bytes(range(64))),
    "fec_blocks": datagram(4, 9, 0x01, 2, 3, 1023, 1023, 255, packet_index=0xFFFFFF),
    "no_fec": datagram(5, 2, 0x07, 0, 0, 1, 0, 0, payload=b""),
    "header_only": datagram(6, 3, 0x01, 1, 1, 2, 1, 50, payload=b""),
    "one_short": datagram(7, 3, 0x01, 0, 0, 2, 0, 50, payload=b"")[:-1],
    "extension_one_short": datagram(8, 3, 0x01, 0, 0, 2, 0, 50, payload=b"", extension=True)[:-1],
    "extension_bit_only": b"\x10",
}


def write(folder, seeds):
    path = os.path.join(HERE, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("describe", DESCRIBE)
    write("video_packet", VIDEO_PACKET)
