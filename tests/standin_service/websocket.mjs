// A small WebSocket server side (RFC 6455) for the stand-in service: text
// frames, ping/pong and close frames with a code and a reason.
import { createHash } from "node:crypto";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

export function acceptUpgrade(req, socket, { protocol }) {
  const key = req.headers["sec-websocket-key"];
  const accept = createHash("sha1").update(key + GUID).digest("base64");
  const lines = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade", `Sec-WebSocket-Accept: ${accept}`];
  if (protocol) lines.push(`Sec-WebSocket-Protocol: ${protocol}`);
  socket.write(lines.join("\r\n") + "\r\n\r\n");
  return new WsConnection(socket);
}

function frame(opcode, payload) {
  const len = payload.length;
  let head;
  if (len < 126) head = Buffer.from([0x80 | opcode, len]);
  else if (len < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, payload]);
}

export class WsConnection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.closed = false;
    this.onText = () => {};
    this.onClose = () => {};
    socket.on("data", (d) => this.read(d));
    socket.on("close", () => this.finish());
    socket.on("error", () => this.finish());
  }

  finish() {
    if (this.closed) return;
    this.closed = true;
    this.onClose();
  }

  read(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const opcode = this.buffer[0] & 0x0f;
      const masked = (this.buffer[1] & 0x80) !== 0;
      let len = this.buffer[1] & 0x7f;
      let pos = 2;
      if (len === 126) {
        if (this.buffer.length < 4) return;
        len = this.buffer.readUInt16BE(2);
        pos = 4;
      } else if (len === 127) {
        if (this.buffer.length < 10) return;
        len = Number(this.buffer.readBigUInt64BE(2));
        pos = 10;
      }
      const maskAt = pos;
      if (masked) pos += 4;
      if (this.buffer.length < pos + len) return;
      const payload = Buffer.from(this.buffer.subarray(pos, pos + len));
      if (masked) for (let i = 0; i < len; i++) payload[i] ^= this.buffer[maskAt + (i % 4)];
      this.buffer = this.buffer.subarray(pos + len);
      if (opcode === 1) this.onText(payload.toString("utf8"));
      else if (opcode === 8) {
        if (!this.closed) this.socket.end(frame(8, payload.subarray(0, 2)));
        this.finish();
      } else if (opcode === 9) this.socket.write(frame(10, payload));
    }
  }

  send(text) {
    if (!this.closed) this.socket.write(frame(1, Buffer.from(text, "utf8")));
  }

  close(code = 1000, reason = "") {
    if (this.closed) return;
    const r = Buffer.from(reason, "utf8");
    const p = Buffer.alloc(2 + r.length);
    p.writeUInt16BE(code, 0);
    r.copy(p, 2);
    this.socket.end(frame(8, p));
    this.finish();
  }

  /** Drops the connection without a close frame. */
  kill() {
    this.socket.destroy();
    this.finish();
  }
}
