// Incremental reader of a server-sent-events body. Blocks end at a blank
// line; lines may end in LF or CRLF (or a lone CR).

export interface SseBlock {
  id: string | null;
  event: string | null;
  data: string[];
}

export class SseReader {
  private buffer = "";

  /** Feeds decoded text; returns the blocks completed by it. */
  push(text: string): SseBlock[] {
    this.buffer += text;
    const out: SseBlock[] = [];
    for (;;) {
      const m = /\r\n\r\n|\n\n|\r\r|\r\n\n|\n\r\n/.exec(this.buffer);
      if (!m) break;
      const raw = this.buffer.slice(0, m.index);
      this.buffer = this.buffer.slice(m.index + m[0].length);
      const block = parseBlock(raw);
      if (block) out.push(block);
    }
    return out;
  }
}

function parseBlock(raw: string): SseBlock | null {
  if (raw.startsWith(":")) return null;
  const block: SseBlock = { id: null, event: null, data: [] };
  for (const line of raw.split(/\r\n|\n|\r/)) {
    if (line.startsWith("id:")) block.id = line.slice(3).trim();
    else if (line.startsWith("event:")) block.event = line.slice(6).trim();
    else if (line.startsWith("data:")) block.data.push(line.slice(5).replace(/^ +/, ""));
  }
  return block;
}
